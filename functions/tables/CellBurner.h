// Burning values into the cells of one band of a pixel block: single cells (points), the cells a
// straight segment visits, and runs of cells (filled polygons). A burnt cell is marked valid; a
// cell burnt before in the same block keeps or takes the new value by the overlap method.
//
// Positions turn into cells by truncation toward zero, not by flooring: a point less than a cell
// to the left of or above the block lands in column or row 0.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/rasterize.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/PolygonRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace cell_burning {

// A position in cells (from the block's left or top edge) as a column or row: truncated toward
// zero; -1 for one at or beyond a cell before the edge, and for NaN; LONG's highest value for one
// past its range (both lie outside every block).
inline LONG CellOf(double cells)
{
    if (!(cells > -1.0))
        return -1;
    if (cells >= 2147483647.0)
        return 2147483647;
    return static_cast<LONG>(cells);
}

// A position in cells truncated toward zero, kept as a double so that a far end outside LONG's
// range still orders the stepping.
inline double Truncated(double cells) { return std::trunc(cells); }

// Calls burn(column, row) for the cells a straight segment from a to b visits: one cell per
// column between its end columns when it is at least as wide as it is high (shallow), else one
// cell per row between its end rows (steep); in each column the row where the segment's line
// crosses the column's centre line, in each row the column where it crosses the row's centre
// line. An end column equal to the other (row, when steep) visits the one cell of the segment's
// midpoint. Only the columns (rows) of the block are stepped; the cells visited there are those
// of the whole segment, the position carried forward by one step per column (row). Visited cells
// outside the block are passed to burn as they are.
template <class Burn>
void ForEachSegmentCell(const RasterGrid& grid, WKSPoint a, WKSPoint b, Burn&& burn)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    if (std::isnan(dx) || std::isnan(dy))
        return;
    if (std::fabs(dx) >= std::fabs(dy)) {
        if (a.X > b.X)
            std::swap(a, b);
        const double first = Truncated((a.X - grid.Left()) / grid.cellX);
        const double last = Truncated((b.X - grid.Left()) / grid.cellX);
        if (first == last) {
            burn(CellOf(first), CellOf((grid.Top() - (a.Y + b.Y) / 2) / grid.cellY));
            return;
        }
        const double slope = dy / dx;
        const double step = grid.cellX * slope;
        const double from = std::max(first, 0.0), to = std::min(last, static_cast<double>(grid.width) - 1);
        double y = a.Y + slope * (grid.Left() + (first + 0.5) * grid.cellX - a.X) + (from - first) * step;
        for (double column = from; column <= to; column += 1.0, y += step)
            burn(static_cast<LONG>(column), CellOf((grid.Top() - y) / grid.cellY));
        return;
    }
    if (a.Y > b.Y)
        std::swap(a, b);
    const double lowRow = Truncated((grid.Top() - a.Y) / grid.cellY);
    const double highRow = Truncated((grid.Top() - b.Y) / grid.cellY);
    if (lowRow == highRow) {
        burn(CellOf(((a.X + b.X) / 2 - grid.Left()) / grid.cellX), CellOf(highRow));
        return;
    }
    const double inverse = dx / dy;
    const double step = grid.cellY * inverse;
    const double from = std::max(highRow, 0.0), to = std::min(lowRow, static_cast<double>(grid.height) - 1);
    double x = a.X + inverse * (grid.Top() - (highRow + 0.5) * grid.cellY - a.Y) - (from - highRow) * step;
    for (double row = from; row <= to; row += 1.0, x -= step)
        burn(CellOf((x - grid.Left()) / grid.cellX), static_cast<LONG>(row));
}

// Sets the mask bits of cells first to last (inclusive), the bytes between the two ends whole.
inline void SetMaskBits(BYTE* mask, size_t first, size_t last)
{
    const size_t firstByte = first >> 3, lastByte = last >> 3;
    const auto from = static_cast<BYTE>(0xFFu >> (first & 7));
    const auto to = static_cast<BYTE>(0xFF00u >> ((last & 7) + 1));
    if (firstByte == lastByte) {
        mask[firstByte] |= static_cast<BYTE>(from & to);
        return;
    }
    mask[firstByte] |= from;
    std::memset(mask + firstByte + 1, 0xFF, lastByte - firstByte - 1);
    mask[lastByte] |= to;
}

}  // namespace cell_burning

// The burning primitives over one band of a block, made once per block for its pixel type.
class CellBurner {
public:
    virtual ~CellBurner() = default;

    // The value burnt from now on (converted once to the band's type: truncated toward zero and
    // held to the type's range for integers, NaN as 0; rounded to the nearest float for 32-bit
    // floats).
    virtual void SetValue(double value) = 0;
    // The cell a point lies in, when it lies in the block.
    virtual void SetPoint(WKSPoint point) = 0;
    // The cells a segment visits (cell_burning::ForEachSegmentCell) that lie in the block. A
    // segment comes as its two vertices, taken from the polyline's points, not as a line object:
    // a straight segment loses nothing that way, and no line object is made per segment of a
    // feature.
    virtual void DrawLineSegment(WKSPoint from, WKSPoint to) = 0;
    // The cells of the rasterizer's runs (on the block's grid) that lie in the block.
    virtual void FillRuns(PolygonRasterizer& rasterizer) = 0;

    // A burner over pixels (width x height elements of the element type of pixelType, row-major)
    // and mask (the band's validity bits, row-major from the high bit of byte 0); NULL for a
    // complex or unknown pixel type.
    static std::unique_ptr<CellBurner> Make(rstPixelType pixelType, void* pixels, BYTE* mask, const RasterGrid& grid,
                                            LONG overlapMethod);
};

template <class T>
class TypedCellBurner final : public CellBurner {
public:
    TypedCellBurner(T* pixels, BYTE* mask, const RasterGrid& grid, LONG overlapMethod)
        : m_pixels(pixels), m_mask(mask), m_grid(grid), m_method(overlapMethod)
    {
    }

    void SetValue(double value) override { m_value = Converted(value); }

    void SetPoint(WKSPoint point) override
    {
        Burn(cell_burning::CellOf((point.X - m_grid.Left()) / m_grid.cellX),
             cell_burning::CellOf((m_grid.Top() - point.Y) / m_grid.cellY));
    }

    void DrawLineSegment(WKSPoint from, WKSPoint to) override
    {
        cell_burning::ForEachSegmentCell(m_grid, from, to, [this](LONG column, LONG row) { Burn(column, row); });
    }

    void FillRuns(PolygonRasterizer& rasterizer) override
    {
        PolygonRasterizer::Run run{};
        while (rasterizer.Next(&run) == 0) {
            if (run.row < 0 || run.row >= m_grid.height)
                continue;
            const LONG last = std::min(std::max(run.last, run.first), m_grid.width - 1);
            const LONG first = std::max(run.first, 0);
            if (last < first)
                continue;
            const size_t start = static_cast<size_t>(run.row) * static_cast<size_t>(m_grid.width);
            if (m_method == toviRasterizeLast) {
                std::fill(m_pixels + start + first, m_pixels + start + last + 1, m_value);
                cell_burning::SetMaskBits(m_mask, start + first, start + last);
            } else {
                for (size_t n = start + first; n <= start + last; ++n)
                    Store(n);
            }
        }
    }

    // The stored form of a burn value.
    static T Converted(double value)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return std::is_same_v<T, double> ? static_cast<T>(value) : StorePixel<PixelTag<PT_FLOAT>>(value);
        } else {
            if (value != value)
                return 0;
            const double low = static_cast<double>(std::numeric_limits<T>::lowest());
            const double high = static_cast<double>(std::numeric_limits<T>::max());
            return static_cast<T>(std::trunc(std::clamp(value, low, high)));
        }
    }

private:
    void Burn(LONG column, LONG row)
    {
        if (column < 0 || column >= m_grid.width || row < 0 || row >= m_grid.height)
            return;
        Store(static_cast<size_t>(row) * static_cast<size_t>(m_grid.width) + static_cast<size_t>(column));
    }

    // The overlap rule of one cell: a cell not burnt yet takes the value; a burnt one keeps its
    // value (first), takes the new one (last) or the smaller (minimum) or larger (maximum) of the
    // two. A NaN never replaces a value by comparison.
    void Store(size_t n)
    {
        BYTE& bits = m_mask[n >> 3];
        const auto bit = static_cast<BYTE>(0x80u >> (n & 7));
        T& cell = m_pixels[n];
        if (m_method == toviRasterizeLast || !(bits & bit)) {
            cell = m_value;
            bits |= bit;
        } else if ((m_method == toviRasterizeMinimum && m_value < cell) ||
                   (m_method == toviRasterizeMaximum && m_value > cell)) {
            cell = m_value;
        }
    }

    T* m_pixels;
    BYTE* m_mask;
    RasterGrid m_grid;
    LONG m_method;
    T m_value{};
};

inline std::unique_ptr<CellBurner> CellBurner::Make(rstPixelType pixelType, void* pixels, BYTE* mask,
                                                    const RasterGrid& grid, LONG overlapMethod)
{
    std::unique_ptr<CellBurner> burner;
    VisitRealPixelType(ElementType(pixelType), [&](auto tag) {
        using Value = typename decltype(tag)::Value;
        burner = std::make_unique<TypedCellBurner<Value>>(static_cast<Value*>(pixels), mask, grid, overlapMethod);
        return S_OK;
    });
    return burner;
}
