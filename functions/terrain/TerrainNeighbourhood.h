// What the terrain functions (slope, aspect, curvature, SAI, hillshade) share: each output cell
// is computed from the 3 x 3 elevations centred on it, so a requested block of W x H cells is
// computed from a grown block of (W + 2) x (H + 2) cells, read one row above and one column left
// of it in the grid of the raster being read (cells beyond the input's data come back invalid).
//
// Grown cell (i, j) is element i * (W + 2) + j of the grown plane and bit i * (W + 2) + j of its
// mask; output cell (r, c) is centred on grown cell (r + 1, c + 1). Rows run north to south,
// columns west to east.
//
// The Horn gradients: an output cell is valid when its centre and at least 7 of its 8 neighbours
// are valid. Its four side sums (east NE-E-SE, west NW-W-SW, south SW-S-SE, north NW-N-NE) weigh
// their cells 1-2-1 over the valid ones only, rescaled to a total weight of 4, in double (exact
// for every integer elevation); gx = (east - west) * fx rises eastward and gy = (south - north)
// * fy southward.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/raster.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <cmath>
#include <type_traits>
#include <vector>

namespace terrain {

// The per-axis factors that turn side-sum differences into gradients.
struct GradientFactors {
    double fx = 0.0;
    double fy = 0.0;
};

// A spatial reference in degrees (NULL counts as not).
bool IsGeographic(ISpatialReference* spatialReference);

// Degrees of latitude to metres for the geographic rule of the slope factors.
constexpr double c_metresPerDegree = 111000.0;

// How the z-factor and the cell size make the factors of slope and hillshade.
struct ScalingParameters {
    double zFactor = 1.0;
    LONG scalingType = 1;  // toviSlopeType; only 3 (scaled) changes the factors
    double pixelSizeFactor = 0.024;
    double pixelSizePower = 0.664;
    // Under the scaled type, a geographic DEM's cell sizes count in metres (hillshade).
    bool scaledCellsInMetres = false;
};

// fx = z / (8 cell x), fy = z / (8 cell y); a geographic DEM reference (NULL counts as not) with a
// z-factor within 0.0001 of 1 divides both by 111000. The scaled type instead grows z by
// PixelSizeFactor * cell^PixelSizePower per axis, without that division.
GradientFactors ScaledFactors(const ScalingParameters& scaling, double cellX, double cellY,
                              ISpatialReference* reference);

// The frame a block is computed in: the cell size of the raster being read, in the DEM's units,
// and the northing of the centre of the block's first row (for the Mercator row factor).
struct BlockFrame {
    double cellX = 0.0;
    double cellY = 0.0;
    double firstRowY = 0.0;
    // The northing from one row to the next, in the raster's own units.
    double rowStepY = 0.0;
};

// The frame of the block at topLeft of raster for a DEM in demReference. E_POINTER for a raster
// without properties, cell size or extent; the failure of the cell-size projection.
HRESULT FrameOf(IRaster* raster, IPnt* topLeft, ISpatialReference* demReference, BlockFrame* frame);

// The grown block of one read, kept by the function from one read to the next.
class GrownBlock {
public:
    // Reads bands x (width + 2) x (height + 2) cells of inputType through helper (its bound
    // input in the grid of raster) for the requested block at topLeft.
    HRESULT Read(IRasterFunctionHelper2* helper, IPnt* topLeft, IRaster* raster, LONG bands, rstPixelType inputType,
                 LONG width, LONG height);

    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }
    // The values and the mask of one band (a view, valid until the next Read).
    HRESULT Plane(LONG band, const void** values, BitMask* mask) const;

private:
    ComPtr<IPixelBlock3> m_block;
    LONG m_width = 0;
    LONG m_height = 0;
};

// Receives the gradients of one output row: count cells; valid is NULL when every cell of the
// row is valid, else valid[c] tells whether cell c is (an invalid cell's value is not written).
class GradientRowSink {
public:
    virtual void Row(LONG row, const double* gx, const double* gy, const BYTE* valid, LONG count) = 0;

protected:
    ~GradientRowSink() = default;
};

// The Horn sweep over a grown plane of width x height values of inputType (served by
// VisitElevationType, else E_NOTIMPL): the output mask (of the requested block) is set valid
// except at the cells the rule leaves invalid, and every row's gradients go to sink. Rows whose
// 3 x 3 neighbourhoods are all valid take a vectorised path. A grown block less than 3 cells wide
// or high gives no row.
HRESULT SweepPlane(rstPixelType inputType, const void* values, const BitMask& mask, LONG width, LONG height,
                   GradientFactors factors, BitMask& outMask, GradientRowSink& sink);

// The precision of the arctangents of a measure stored as OutTag: single, since such an output
// holds no more (double only for double outputs); the single-precision functions are about twice
// as fast.
template <class OutTag>
using AngleReal = std::conditional_t<std::is_same_v<typename OutTag::Value, double>, double, float>;

// A measure that does not depend on the row.
struct RowIndependent {
    void StartRow(LONG) {}
};

// A terrain measure as an output pixel of OutTag holds it: an integer takes the value plus 0.5
// truncated toward zero (halves go up: 2.5 -> 3, -2.5 -> -2, -2.7 -> -2), held within the type's
// range, and NaN the type's lowest value (0 when unsigned); a 32-bit float takes the nearest float,
// so a measure beyond the float range (a percent slope of a near-vertical step) is an infinity
// rather than the largest float, which would pass for a measured value; a double takes it as is.
// Holding the range mends the wrap-around of the plain conversion, which would store the low bits
// of a value beyond it: a negative curvature as 254 in an unsigned 8-bit output, a percent slope
// of 32768 as -32768 in a signed 16-bit one.
template <class OutTag>
TOVI_KERNEL_INLINE typename OutTag::Value StoreMeasure(double value)
{
    if constexpr (OutTag::isInteger) {
        if (value != value)
            return static_cast<typename OutTag::Value>(OutTag::lowest);
        return StorePixel<OutTag>(std::trunc(value + 0.5));
    } else if constexpr (std::is_same_v<typename OutTag::Value, float>) {
        return NearestFloat(value);
    } else {
        return StorePixel<OutTag>(value);
    }
}

// The rows of one output plane of OutTag: measure(gx, gy) of every valid cell, stored by
// StoreMeasure. measure.StartRow(row) runs before each row's cells. A measure that has
// StoreRow<OutTag>(gx, gy, out, count) stores whole rows itself, in one pass, with the same
// results; in a row with invalid cells it stores a copy, of which the valid cells are kept.
template <class OutTag, class Measure>
class MeasureRows final : public GradientRowSink {
public:
    MeasureRows(void* out, Measure measure) : m_out(static_cast<typename OutTag::Value*>(out)), m_measure(measure) {}

    void Row(LONG row, const double* gx, const double* gy, const BYTE* valid, LONG count) override
    {
        m_measure.StartRow(row);
        typename OutTag::Value* out = m_out + static_cast<size_t>(row) * count;
        const Measure measure = m_measure;
        if constexpr (requires { measure.template StoreRow<OutTag>(gx, gy, out, count); }) {
            if (!valid)
                return measure.template StoreRow<OutTag>(gx, gy, out, count);
            m_masked.resize(static_cast<size_t>(count));
            measure.template StoreRow<OutTag>(gx, gy, m_masked.data(), count);
            for (LONG c = 0; c < count; ++c)
                if (valid[c])
                    out[c] = m_masked[c];
            return;
        }
        if (!valid) {
            for (LONG c = 0; c < count; ++c)
                out[c] = StoreMeasure<OutTag>(measure(gx[c], gy[c]));
            return;
        }
        for (LONG c = 0; c < count; ++c)
            if (valid[c])
                out[c] = StoreMeasure<OutTag>(measure(gx[c], gy[c]));
    }

private:
    typename OutTag::Value* m_out;
    Measure m_measure;
    std::vector<typename OutTag::Value> m_masked;
};

// Input pixel types every terrain kernel reads: the sub-byte types as unsigned 8-bit; signed
// 8-bit, complex and undecided types E_NOTIMPL. f(tag).
template <class F>
HRESULT VisitElevationType(rstPixelType type, F&& f)
{
    if (type == PT_CHAR || type < PT_U1 || type > PT_DOUBLE)
        return E_NOTIMPL;
    return VisitRealPixelType(type <= PT_U4 ? PT_UCHAR : type, std::forward<F>(f));
}

// Output pixel types the terrain kernels write: 3 and 5 to 10; others E_NOTIMPL. f(tag).
template <class F>
HRESULT VisitTerrainOutputType(rstPixelType type, F&& f)
{
    if (type != PT_UCHAR && (type < PT_USHORT || type > PT_DOUBLE))
        return E_NOTIMPL;
    return VisitRealPixelType(type, std::forward<F>(f));
}

}  // namespace terrain
