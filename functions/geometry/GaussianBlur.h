// Separable Gaussian blur of pixel planes with validity masks, over the whole interior of a plane
// or only at chosen cells (the cells around sample points of a coarser grid). The kernels are not
// normalised: every result divides by the sum of the weights it used, so a constant plane blurs to
// itself and invalid pixels drop out of their neighbours' means. Only the interior (the cells whose
// whole kernel footprint lies in the plane) is computed; every other destination cell is invalid.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/raster.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/IntegerStore.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gauss_blur {

using Kernel = std::vector<double>;

// Sigma per unit of scale factor, and the weight, relative to the centre, at which the kernel
// is cut off.
inline constexpr double SigmaPerScale = 0.25;
inline constexpr double KernelTailWeight = 0.05;

// Sigma grows with the scale factor; the radius reaches out to where the curve has fallen to
// KernelTailWeight of its centre, truncated to whole cells.
void ComputeGaussKernelParams(double scale, double& sigma, LONG& radius);

// kernel resized to 2·radius+1 weights exp(-i²/2σ²), centre weight 1.
void ComputeGaussKernel(double sigma, LONG radius, Kernel& kernel);

// The cells to compute in a plane of width × height: one byte per cell, one per row telling the
// row holds any. Marks outside the plane are dropped.
class CellSelection {
public:
    CellSelection(LONG width, LONG height)
        : m_width(width), m_height(height),
          m_cells(static_cast<size_t>(width) * static_cast<size_t>(height), 0), m_rows(height, 0)
    {
    }

    void Select(LONG row, LONG column)
    {
        if (row < 0 || row >= m_height || column < 0 || column >= m_width)
            return;
        m_cells[static_cast<size_t>(row) * m_width + column] = 1;
        m_rows[row] = 1;
    }
    // The four cells whose centres surround the point (column + 0.5, row + 0.5 in cells from
    // the upper-left corner).
    void SelectAround(double column, double row);

    bool RowSelected(LONG row) const { return m_rows[row] != 0; }
    const std::uint8_t* Row(LONG row) const { return m_cells.data() + static_cast<size_t>(row) * m_width; }

private:
    LONG m_width;
    LONG m_height;
    std::vector<std::uint8_t> m_cells;
    std::vector<std::uint8_t> m_rows;
};

// Blurs the interior of every plane of source into the same plane of destination. E_POINTER for a
// NULL block; E_FAIL for blocks of other sizes or plane counts; S_OK for blocks without planes,
// which are not asked for any; E_POINTER for a block without IPixelBlock3; E_FAIL for planes of
// other pixel types; E_NOTIMPL for complex planes.
HRESULT Blur(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal, const Kernel& vertical);

// Blurs the cells around each point (map units of a block whose upper-left corner is
// (xMin, yMax) and whose cells are cellWidth × cellHeight). E_POINTER for a NULL block or NULL
// points with a positive count; E_FAIL for blocks of other sizes or plane counts, then for cell
// sizes that are not positive, before any block is asked for its planes; then as Blur.
HRESULT BlurPixelAroundPoints(IPixelBlock* source, IPixelBlock* destination, const Kernel& horizontal,
                              const Kernel& vertical, LONG count, const WKSPoint* points, double xMin, double yMax,
                              double cellWidth, double cellHeight);

namespace detail {

inline bool MaskBit(const BYTE* mask, size_t n) { return (mask[n >> 3] & (0x80 >> (n & 7))) != 0; }
inline void SetMaskBit(BYTE* mask, size_t n) { mask[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7)); }

// Rounding stores v + 0.5 truncated toward zero; without it v is truncated (integer types) or
// stored as it is (float types).
template <class T>
T StoreBlurred(double v, bool rounding)
{
    return integer_store::StoreTruncated<T>(rounding ? v + 0.5 : v);
}

inline double Sum(const Kernel& kernel)
{
    double sum = 0.0;
    for (double w : kernel)
        sum += w;
    return sum;
}

// Columns whose vertical sums a row needs: those within r of a cell to compute. Empty spans mean
// the whole row is cheaper than testing (at least 95 % of it is needed).
struct ColumnSpan {
    std::vector<std::uint8_t> needed;
    LONG count = 0;
    bool whole = false;
};

template <class Computes>
void NeededColumns(LONG width, LONG r, Computes&& computes, ColumnSpan& span)
{
    span.needed.assign(width, 0);
    for (LONG j = 0; j < width; ++j)
        if (computes(j))
            for (LONG x = std::max<LONG>(0, j - r); x <= std::min<LONG>(width - 1, j + r); ++x)
                span.needed[x] = 1;
    span.count = 0;
    for (std::uint8_t n : span.needed)
        span.count += n;
    span.whole = width * 0.95 <= span.count;
}

// A plane of the masks' size, only the selected cells (a selection of the masks' size), or every
// interior cell without a selection; false, nothing touched, for masks of other sizes (which the
// pass would read past the end of the shorter) or without bits.
template <class T>
bool BlurPixelByMask(const T* source, const BitMask& sourceMask, T* destination, BitMask& destinationMask,
                     const Kernel& horizontal, const Kernel& vertical, bool rounding, const CellSelection* selection)
{
    const LONG width = sourceMask.width, height = sourceMask.height;
    if (!sourceMask.bits || !destinationMask.bits || destinationMask.width != width ||
        destinationMask.height != height)
        return false;
    const BYTE* sourceBits = sourceMask.bits;
    BYTE* destinationBits = destinationMask.bits;
    destinationMask.SetAllInvalid();
    const LONG r = static_cast<LONG>(horizontal.size() / 2);
    const LONG s = static_cast<LONG>(vertical.size() / 2);
    if (height <= 2 * s || width <= 2 * r)
        return true;
    const bool allValid = sourceMask.CountValidBits() == width * height;

    const double hScale = 1.0 / Sum(horizontal), vScale = 1.0 / Sum(vertical);
    // The per-column accumulator of the masked pass (elem): the weighted sum of the valid values and
    // the sum of their weights, held as two arrays so that the full-validity pass, which needs no
    // weights, runs over one contiguous array.
    std::vector<double> values(width), weights(width);
    ColumnSpan span;
    for (LONG y = s; y < height - s; ++y) {
        if (selection && !selection->RowSelected(y))
            continue;
        const size_t rowStart = static_cast<size_t>(y) * width;
        const std::uint8_t* chosen = selection ? selection->Row(y) : nullptr;
        auto computes = [&](LONG x) {
            return (!chosen || chosen[x]) && (allValid || MaskBit(sourceBits, rowStart + x));
        };
        if (selection) {
            NeededColumns(width, r, computes, span);
            if (span.count == 0)
                continue;
        }
        const bool whole = !selection || span.whole;
        std::fill(values.begin(), values.end(), 0.0);
        std::fill(weights.begin(), weights.end(), 0.0);
        for (LONG k = 0; k <= 2 * s; ++k) {
            const size_t start = static_cast<size_t>(y - s + k) * width;
            const T* row = source + start;
            const double w = vertical[k];
            if (allValid && whole) {
                for (LONG x = 0; x < width; ++x)
                    values[x] += w * static_cast<double>(row[x]);
                continue;
            }
            for (LONG x = 0; x < width; ++x) {
                if ((!whole && !span.needed[x]) || !(allValid || MaskBit(sourceBits, start + x)))
                    continue;
                values[x] += w * static_cast<double>(row[x]);
                weights[x] += w;
            }
        }
        if (allValid) {
            for (LONG x = 0; x < width; ++x)
                values[x] *= vScale;
        } else {
            for (LONG x = 0; x < width; ++x)
                if (weights[x] > 0.0)
                    values[x] /= weights[x];
        }
        for (LONG x = r; x < width - r; ++x) {
            if (!computes(x))
                continue;
            double sum = 0.0, total = 0.0;
            for (LONG k = 0; k <= 2 * r; ++k) {
                const LONG c = x - r + k;
                if (allValid || weights[c] > 0.0) {
                    sum += horizontal[k] * values[c];
                    total += horizontal[k];
                }
            }
            destination[rowStart + x] = StoreBlurred<T>(allValid ? sum * hScale : sum / total, rounding);
            SetMaskBit(destinationBits, rowStart + x);
        }
    }
    return true;
}

}  // namespace detail

// One plane of the masks' size: every interior cell. False, nothing touched, for masks of other
// sizes or without bits.
template <class T>
bool Blur(const T* source, const BitMask& sourceMask, T* destination, BitMask& destinationMask,
          const Kernel& horizontal, const Kernel& vertical, bool rounding)
{
    return detail::BlurPixelByMask(source, sourceMask, destination, destinationMask, horizontal, vertical,
                                   rounding, nullptr);
}

}  // namespace gauss_blur
