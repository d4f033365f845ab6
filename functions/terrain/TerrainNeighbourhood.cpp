/*
 * Computes the east-west and north-south gradients of elevation planes from 3 x 3 neighbourhoods.
 * A read first fetches a block one cell larger on each side, so that the outermost output cells
 * have neighbours too. Cell sizes, from the raster's frame or from the DEM, become two factors
 * that hold the z-factor and the kernel's divisor. The sweep then walks the grown plane three rows
 * at a time, takes a fast path where all three rows are valid and a masked one elsewhere, and
 * hands each finished row to the caller's sink.
 */
#include "functions/terrain/TerrainNeighbourhood.h"

#include "model/InputBlock.h"
#include "platform/geometry/TerrainScale.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <cstdint>

namespace terrain {

bool IsGeographic(ISpatialReference* spatialReference)
{
    return QueryOptional<IGeographicCoordinateSystem>(spatialReference) != nullptr;
}

GradientFactors ScaledFactors(const ScalingParameters& scaling, double cellX, double cellY,
                              ISpatialReference* reference)
{
    // The reference is asked only where its answer counts, so that a reference whose query fails
    // is reported only by the reads it changes.
    const double z = scaling.zFactor;
    // The divisor 8 is the kernel's weight of 4 per side times the two cells between the sides.
    // With z 1 and 10-unit cells the factor is 1/80; a surface rising 10 per column has an
    // east-west difference of 4 * 20 = 80, hence a gradient of 1.
    GradientFactors factors{z / (cellX * 8.0), z / (cellY * 8.0)};
    // Degree cells are converted to metres only while the z-factor is practically 1; another
    // z-factor is used as given, since it may already hold the conversion.
    if (std::abs(z - 1.0) < 0.0001 && IsGeographic(reference)) {
        factors.fx /= c_metresPerDegree;
        factors.fy /= c_metresPerDegree;
    }
    // For type 3 the factors above are dropped and rebuilt from the cell sizes, so the degree
    // conversion must be applied again, and here it depends on scaledCellsInMetres instead of on
    // the z-factor.
    if (scaling.scalingType != 3)
        return factors;
    if (scaling.scaledCellsInMetres && IsGeographic(reference)) {
        cellX *= c_metresPerDegree;
        cellY *= c_metresPerDegree;
    }
    // With z 1, factor 0.024 and power 0.664, a cell of 10 gives (1 + 0.024 * 4.61) / 80, about
    // 0.0139 instead of 0.0125.
    const auto scaled = [&](double cell) {
        return (z + scaling.pixelSizeFactor * std::pow(cell, scaling.pixelSizePower)) / (cell * 8.0);
    };
    return {scaled(cellX), scaled(cellY)};
}

HRESULT FrameOf(IRaster* raster, IPnt* topLeft, ISpatialReference* demReference, BlockFrame* frame)
{
    ComPtr<IRasterProps> props;
    RasterGrid grid;
    // The order matters: the grid is read only once props is known to be held.
    if (FAILED(RequireInterface(raster, &props)) || !topLeft || FAILED(ReadRasterGrid(props.Get(), &grid)))
        return E_POINTER;
    double cellX = grid.cellX, cellY = grid.cellY, column = 0, row = 0;
    topLeft->QueryCoords(&column, &row);
    // The block's own rows, at their centres: rows counted from the top of the raster's extent
    // would give every block the scale factors of the raster's first rows.
    frame->firstRowY = grid.extent.YMax - cellY * (row + 0.5);
    // Taken before the cell size is projected, because firstRowY and the row step must both stay
    // in the raster's own units.
    frame->rowStepY = cellY;
    ComPtr<ISpatialReference> rasterReference;
    props->get_SpatialReference(rasterReference.Put());
    // Projected where the raster lies: without an extent a geographic cell is measured at the
    // projection's origin, and at 60 degrees north a cell would come out twice as wide as it is.
    const HRESULT hr = ProjectCellSize(cellX, cellY, rasterReference.Get(), demReference, grid.extent);
    if (FAILED(hr))
        return hr;
    // Set only on success; after a failed projection the frame holds new row positions but no new
    // cell size, so callers must not use it.
    frame->cellX = cellX;
    frame->cellY = cellY;
    return S_OK;
}

HRESULT GrownBlock::Read(IRasterFunctionHelper2* helper, IPnt* topLeft, IRaster* raster, LONG bands,
                         rstPixelType inputType, LONG width, LONG height)
{
    double column = 0, row = 0;
    HRESULT hr = topLeft->QueryCoords(&column, &row);
    ComPtr<IPnt> corner;
    if (SUCCEEDED(hr))
        hr = CreateObject(CLSID_Pnt, &corner);
    // The read starts one cell up and left, so a corner at (0, 0) becomes (-1, -1). A separate
    // point is used because the caller's corner must stay unchanged.
    if (SUCCEEDED(hr))
        hr = corner->SetCoords(column - 1.0, row - 1.0);
    // One border cell on both sides: a 256 x 256 request reads 258 x 258.
    if (SUCCEEDED(hr))
        hr = KeepInputBlock(&m_block, bands, width + 2, height + 2, inputType);
    if (FAILED(hr))
        return hr;
    // These sizes describe m_block, and Plane and the sweep index by them, so they change only
    // once the block has been obtained.
    m_width = width + 2;
    m_height = height + 2;
    // The helper's answer goes back as it is, S_FALSE included, which ReadGrown tells apart from
    // S_OK to stop before computing.
    return helper->Read(corner.Get(), nullptr, raster, m_block.Get());
}

HRESULT GrownBlock::Plane(LONG band, const void** values, BitMask* mask) const
{
    InputPlane plane;
    // Before the first Read there is no block, and the answer is E_PENDING.
    const HRESULT hr = m_block ? InputPlaneOf(m_block.Get(), band, &plane) : E_PENDING;
    if (FAILED(hr))
        return hr;
    *values = plane.pixels;
    mask->Clear();
    // The mask borrows the block's bits instead of copying them. ReadGrown sets the pointer back
    // to null before its BitMask goes out of scope, and any other caller has to do the same.
    mask->bits = const_cast<BYTE*>(plane.mask);
    mask->width = m_width;
    mask->height = m_height;
    return S_OK;
}

namespace {

// Whether count bits from bit first on are all set.
bool AllValid(const BYTE* bits, size_t first, size_t count)
{
    // Rows are packed without padding, so a range may start inside a byte. For first 10 and count
    // 20, bits 10 to 15 are tested singly, bits 16 to 23 as one byte, and bits 24 to 29 singly
    // again.
    size_t n = first;
    const size_t end = first + count;
    for (; n < end && (n & 7); ++n)
        if (!(bits[n >> 3] & (0x80 >> (n & 7))))
            return false;
    for (; n + 8 <= end; n += 8)
        if (bits[n >> 3] != 0xFF)
            return false;
    for (; n < end; ++n)
        if (!(bits[n >> 3] & (0x80 >> (n & 7))))
            return false;
    return true;
}

template <class In>
TOVI_KERNEL_TARGETS void ConvertRow(const In* __restrict values, double* __restrict row, LONG width)
{
    for (LONG j = 0; j < width; ++j)
        row[j] = static_cast<double>(values[j]);
}

// Gradients of a row whose neighbourhoods are all valid: the plain 1-2-1 sums.
TOVI_KERNEL_TARGETS void PlainGradients(const double* __restrict up, const double* __restrict mid,
                                        const double* __restrict down, LONG count, GradientFactors factors,
                                        double* __restrict gx, double* __restrict gy)
{
    // Output column c is centred on grown column c + 1, so the input rows must hold count + 2
    // values. The centre cell itself enters neither gradient.
    for (LONG c = 0; c < count; ++c) {
        const double east = up[c + 2] + 2.0 * mid[c + 2] + down[c + 2];
        const double west = up[c] + 2.0 * mid[c] + down[c];
        const double south = down[c] + 2.0 * down[c + 1] + down[c + 2];
        const double north = up[c] + 2.0 * up[c + 1] + up[c + 2];
        gx[c] = (east - west) * factors.fx;
        gy[c] = (south - north) * factors.fy;
    }
}

// Gradients of a row with invalid cells around: the validity rule and the rescaled side sums.
template <class In>
void MaskedGradients(const In* values, const BitMask& mask, LONG grownRow, LONG count, GradientFactors factors,
                     double* gx, double* gy, BYTE* valid)
{
    const LONG stride = mask.width;
    for (LONG c = 0; c < count; ++c) {
        // Skips the border column: in a grown plane 5 wide, output cell 0 of grown row 1 is index
        // 6.
        const LONG k = grownRow * stride + c + 1;
        valid[c] = mask.IsValid3x3But1(k);
        // gx and gy keep whatever an earlier row left here, so the sink must consult valid before
        // using them.
        if (!valid[c])
            continue;
        // The last argument is the step along the side: stride walks down a column, 1 walks along
        // a row.
        const double east = mask.Add3Cells(values, k + 1, stride);
        const double west = mask.Add3Cells(values, k - 1, stride);
        const double south = mask.Add3Cells(values, k + stride, 1);
        const double north = mask.Add3Cells(values, k - stride, 1);
        gx[c] = (east - west) * factors.fx;
        gy[c] = (south - north) * factors.fy;
    }
}

void ClearInvalid(BitMask& outMask, LONG firstBit, const BYTE* valid, LONG count)
{
    for (LONG c = 0; c < count; ++c) {
        const LONG n = firstBit + c;
        // Bits are only ever cleared, highest bit first, which relies on the mask having been set
        // to all valid. Bit 7 is cleared with 0x01 in byte 0.
        if (!valid[c])
            outMask.bits[n >> 3] &= static_cast<BYTE>(~(0x80 >> (n & 7)));
    }
}

template <class In>
void SweepGradients(const In* values, const BitMask& mask, LONG width, LONG height, GradientFactors factors,
                    BitMask& outMask, GradientRowSink& sink)
{
    outMask.SetAllValid();
    if (width < 3 || height < 3)
        return;
    const LONG count = width - 2;
    std::vector<double> rows(3 * static_cast<size_t>(width));
    std::vector<double> gx(count), gy(count);
    std::vector<BYTE> valid(count);
    // Each grown row is converted once and serves as down, mid and up in turn. At r = 0 the slots
    // 0, 1, 2 are up, mid, down; at r = 1 grown row 3 overwrites slot 0, which is no longer
    // needed, and slot 1 becomes up.
    double* ring[3] = {rows.data(), rows.data() + width, rows.data() + 2 * static_cast<size_t>(width)};
    ConvertRow(values, ring[0], width);
    ConvertRow(values + width, ring[1], width);
    for (LONG r = 0; r < height - 2; ++r) {
        double* down = ring[(r + 2) % 3];
        ConvertRow(values + static_cast<size_t>(r + 2) * width, down, width);
        const double* up = ring[r % 3];
        const double* mid = ring[(r + 1) % 3];
        // The test spans the full grown width of three rows, so one invalid cell, even in the
        // border, sends the whole output row down the masked path.
        if (AllValid(mask.bits, static_cast<size_t>(r) * width, 3 * static_cast<size_t>(width))) {
            PlainGradients(up, mid, down, count, factors, gx.data(), gy.data());
            sink.Row(r, gx.data(), gy.data(), nullptr, count);
        } else {
            MaskedGradients(values, mask, r + 1, count, factors, gx.data(), gy.data(), valid.data());
            // The output mask has no border, so its rows are count bits apart, not width.
            ClearInvalid(outMask, r * count, valid.data(), count);
            sink.Row(r, gx.data(), gy.data(), valid.data(), count);
        }
    }
}

}  // namespace

// Picks the sweep for the input's pixel type. The cast takes inputType at its word: values must
// hold width * height cells of that type, border included, and mask must have the same dimensions.
HRESULT SweepPlane(rstPixelType inputType, const void* values, const BitMask& mask, LONG width, LONG height,
                   GradientFactors factors, BitMask& outMask, GradientRowSink& sink)
{
    return VisitElevationType(inputType, [&](auto tag) {
        using In = typename decltype(tag)::Value;
        SweepGradients(static_cast<const In*>(values), mask, width, height, factors, outMask, sink);
        return S_OK;
    });
}

}  // namespace terrain
