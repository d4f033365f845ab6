#include "platform/raster/Resampling.h"

#include "platform/geometry/SpatialReference.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/PixelTypes.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A frame lies on the grid when its cells are the grid's and its corner is a grid corner, to
// within these fractions of a cell.
constexpr double c_cellSizeTolerance = 1e-9;
constexpr double c_offsetTolerance = 1e-6;
// The most source cells fetched at once for one plane.
constexpr size_t c_maxWindowCells = size_t{1} << 26;

enum class Kernel { Nearest, Bilinear, Cubic };

Kernel KernelOf(rstResamplingTypes method)
{
    if (method == RSP_CubicConvolution)
        return Kernel::Cubic;
    if (method == RSP_BilinearInterpolation || (method >= 3 && method <= 6))
        return Kernel::Bilinear;
    return Kernel::Nearest;
}

// The source cells a kernel reads around a continuous coordinate v (cell i spans [i, i + 1)):
// from floor(v - shift) - before to floor(v - shift) + after.
struct Footprint {
    double shift;
    LONG before;
    LONG after;

    LONG Low(double v) const { return static_cast<LONG>(std::floor(v - shift)) - before; }
    LONG High(double v) const { return static_cast<LONG>(std::floor(v - shift)) + after; }
};

Footprint FootprintOf(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Nearest:
        return {0.0, 0, 0};
    case Kernel::Bilinear:
        return {0.5, 0, 1};
    default:
        return {0.5, 1, 2};
    }
}

// Where the frame's cells fall on the grid. direct: cell for cell, shifted. Otherwise the
// continuous source coordinates of each column and row (separable), or of each cell (NaN where
// the spatial reference would not transform).
struct SamplePlan {
    bool direct = false;
    LONG shiftX = 0;
    LONG shiftY = 0;
    bool separable = false;
    std::vector<double> xs;
    std::vector<double> ys;

    double X(LONG column, LONG row, LONG width) const
    {
        return separable ? xs[column] : xs[static_cast<size_t>(row) * width + column];
    }
    double Y(LONG column, LONG row, LONG width) const
    {
        return separable ? ys[row] : ys[static_cast<size_t>(row) * width + column];
    }
};

bool IsWhole(double value)
{
    return std::abs(value - std::round(value)) <= c_offsetTolerance && std::abs(value) < 2.0e9;
}

const OGRSpatialReference* DefinitionOf(ISpatialReference* reference)
{
    auto definition = QueryTo<ISpatialReferenceDefinition>(reference);
    return definition ? definition->Definition() : nullptr;
}

HRESULT PlanProjected(const FrameRequest& r, SamplePlan* plan)
{
    FrameProjection own;
    FrameProjection& projection = r.projection ? *r.projection : own;
    OGRCoordinateTransformation* transformation =
        projection.Between(r.frame.spatialReference.Get(), r.grid.spatialReference.Get());
    if (!transformation)
        return TOVI_E_FRAME_UNSUPPORTED;
    const size_t count = static_cast<size_t>(r.width) * r.height;
    plan->xs.resize(count);
    plan->ys.resize(count);
    const double cellX = r.frame.cellX, cellY = r.frame.cellY;
    for (LONG row = 0; row < r.height; ++row)
        for (LONG column = 0; column < r.width; ++column) {
            const size_t n = static_cast<size_t>(row) * r.width + column;
            plan->xs[n] = r.frame.extent.XMin + (r.column + column + 0.5) * cellX;
            plan->ys[n] = r.frame.extent.YMax - (r.row + row + 0.5) * cellY;
        }
    std::vector<int> success(count);
    transformation->Transform(count, plan->xs.data(), plan->ys.data(), nullptr, success.data());
    const DataGrid& g = r.grid;
    for (size_t n = 0; n < count; ++n) {
        const bool ok = success[n] && std::isfinite(plan->xs[n]) && std::isfinite(plan->ys[n]);
        plan->xs[n] = ok ? (plan->xs[n] - g.Left()) / g.cellX : std::nan("");
        plan->ys[n] = ok ? (g.Top() - plan->ys[n]) / g.cellY : std::nan("");
    }
    return S_OK;
}

// The frame's cell centres taken back through the transformation into the grid's space.
HRESULT PlanTransformed(const FrameRequest& r, SamplePlan* plan)
{
    const size_t count = static_cast<size_t>(r.width) * r.height;
    std::vector<WKSPoint> centres(count);
    const double cellX = r.frame.cellX, cellY = r.frame.cellY;
    for (LONG row = 0; row < r.height; ++row)
        for (LONG column = 0; column < r.width; ++column)
            centres[static_cast<size_t>(row) * r.width + column] = {
                r.frame.extent.XMin + (r.column + column + 0.5) * cellX,
                r.frame.extent.YMax - (r.row + row + 0.5) * cellY};
    if (FAILED(r.xform->Transform(toviTransformReverse, static_cast<LONG>(count), centres.data())))
        return TOVI_E_FRAME_UNSUPPORTED;
    const DataGrid& g = r.grid;
    plan->xs.resize(count);
    plan->ys.resize(count);
    for (size_t n = 0; n < count; ++n) {
        const bool ok = std::isfinite(centres[n].X) && std::isfinite(centres[n].Y);
        plan->xs[n] = ok ? (centres[n].X - g.Left()) / g.cellX : std::nan("");
        plan->ys[n] = ok ? (g.Top() - centres[n].Y) / g.cellY : std::nan("");
    }
    return S_OK;
}

HRESULT MakePlan(const FrameRequest& r, SamplePlan* plan)
{
    const DataGrid& g = r.grid;
    const DataGrid& f = r.frame;
    if (r.xform)
        return PlanTransformed(r, plan);
    if (NeedsProjection(f.spatialReference.Get(), g.spatialReference.Get()))
        return PlanProjected(r, plan);
    const double cellX = f.cellX, cellY = f.cellY;
    const double offsetX = (f.extent.XMin - g.Left()) / g.cellX;
    const double offsetY = (g.Top() - f.extent.YMax) / g.cellY;
    if (std::abs(cellX / g.cellX - 1.0) <= c_cellSizeTolerance && std::abs(cellY / g.cellY - 1.0) <= c_cellSizeTolerance &&
        IsWhole(offsetX) && IsWhole(offsetY)) {
        plan->direct = true;
        plan->shiftX = static_cast<LONG>(std::lround(offsetX));
        plan->shiftY = static_cast<LONG>(std::lround(offsetY));
        return S_OK;
    }
    plan->separable = true;
    plan->xs.resize(r.width);
    plan->ys.resize(r.height);
    for (LONG column = 0; column < r.width; ++column)
        plan->xs[column] = (f.extent.XMin + (r.column + column + 0.5) * cellX - g.Left()) / g.cellX;
    for (LONG row = 0; row < r.height; ++row)
        plan->ys[row] = (g.Top() - (f.extent.YMax - (r.row + row + 0.5) * cellY)) / g.cellY;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Validity of fetched source values
// ---------------------------------------------------------------------------------------------

// Whether a value of the tag's type can hold noData: an integer type holds no fractional or
// out-of-range value, and complex values are never matched.
template <class Tag>
bool CanHold(double noData)
{
    if constexpr (Tag::isComplex)
        return false;
    else if constexpr (Tag::isInteger)
        return noData == std::floor(noData) && noData >= Tag::lowest && noData <= Tag::highest;
    else
        return true;
}

// Whether the band's values need a NoData scan: one of noData can be one of them.
bool NeedsNoDataScan(BandData& band, const CellNoData& noData)
{
    const std::optional<double>& own = noData.own;
    const std::optional<double>& raster = noData.raster;
    if (!own && !raster)
        return false;
    return VisitPixelType(band.PixelType(), [&](auto tag) {
               using Tag = decltype(tag);
               return (own && CanHold<Tag>(*own)) || (raster && CanHold<Tag>(*raster)) ? S_OK : S_FALSE;
           }) == S_OK;
}

// The NoData values that make the cells read into target invalid.
CellNoData NoDataOf(const PlaneTarget& target)
{
    return {target.ownNoData ? target.band->NoData() : std::nullopt, target.noData};
}

// Clears valid[i] where values[i] holds noData, compared in the values' own type (so a float
// band's NoData matches as the band stores it).
template <class Tag>
TOVI_KERNEL_TARGETS void MarkNoData(const typename Tag::Value* values, size_t count, double noData, BYTE* valid)
{
    using Value = typename Tag::Value;
    if constexpr (!Tag::isComplex) {
        if (!CanHold<Tag>(noData))
            return;
        if (std::isnan(noData)) {
            for (size_t i = 0; i < count; ++i)
                valid[i] &= values[i] == values[i] ? 0xFF : 0;
            return;
        }
        const auto match = static_cast<Value>(noData);
        for (size_t i = 0; i < count; ++i)
            valid[i] &= values[i] != match ? 0xFF : 0;
    }
}

// Clears valid[i] for the cells of a row of the band's values that hold one of noData.
void ClearNoDataCells(BandData& band, const CellNoData& noData, const void* values, size_t count, BYTE* valid)
{
    const auto& [own, raster] = noData;
    for (const std::optional<double>& match : {own, raster == own ? std::nullopt : raster}) {
        if (!match)
            continue;
        VisitPixelType(band.PixelType(), [&](auto tag) {
            MarkNoData<decltype(tag)>(static_cast<const typename decltype(tag)::Value*>(values), count, *match, valid);
            return S_OK;
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Writing into the target plane
// ---------------------------------------------------------------------------------------------

void WriteMaskCell(BYTE* mask, size_t n, bool valid)
{
    const BYTE bit = static_cast<BYTE>(0x80 >> (n & 7));
    mask[n >> 3] = valid ? (mask[n >> 3] | bit) : (mask[n >> 3] & ~bit);
}

// Writes the validity of count cells from start into the mask: whole bytes at a time between
// the ragged ends.
TOVI_KERNEL_TARGETS void WriteMaskCells(BYTE* mask, size_t start, const BYTE* valid, size_t count)
{
    size_t i = 0;
    for (; i < count && ((start + i) & 7) != 0; ++i)
        WriteMaskCell(mask, start + i, valid[i]);
    // Counted from zero through pointers that do not alias, the whole bytes vectorise.
    BYTE* __restrict bytes = mask + ((start + i) >> 3);
    const BYTE* __restrict cells = valid + i;
    const size_t whole = (count - i) / 8;
    for (size_t j = 0; j < whole; ++j)
        bytes[j] = PackEightCells(cells + 8 * j);
    for (i += whole * 8; i < count; ++i)
        WriteMaskCell(mask, start + i, valid[i]);
}

// The value invalid cells of the plane receive, in its type.
template <class Tag>
typename Tag::Value FillValue(const PlaneTarget& target)
{
    return target.noData ? StorePixel<Tag>(*target.noData) : typename Tag::Value{};
}

// Fills count pixels from start with the plane's fill value.
void FillPixels(const PlaneTarget& target, size_t start, size_t count)
{
    VisitPixelType(target.pixelType, [&](auto tag) {
        using Tag = decltype(tag);
        auto* pixels = static_cast<typename Tag::Value*>(target.pixels) + start * Tag::components;
        const auto fill = FillValue<Tag>(target);
        std::fill(pixels, pixels + count * Tag::components, fill);
        return S_OK;
    });
}

void MarkInvalid(const PlaneTarget& target, size_t start, size_t count)
{
    FillPixels(target, start, count);
    SetMaskRange(target.mask, start, count, false);
}

// Whether the cells a NoData scan finds invalid hold the fill value already, once read in the
// plane's own type: they match the raster's NoData, or the band's own when that is the same.
bool ScannedCellsHoldFill(BandData& band, const std::optional<double>& noData)
{
    const std::optional<double> own = band.NoData();
    return noData && !std::isnan(*noData) && (!own || *own == *noData);
}

// Selects the fill value in place of every invalid cell from the first; a loop that vectorises,
// where finding runs of invalid cells would cost a call or two for each one when they are common.
template <class Tag>
TOVI_KERNEL_TARGETS void SelectFill(typename Tag::Value* __restrict pixels, const BYTE* __restrict valid,
                                    typename Tag::Value fill, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < Tag::components; ++k)
            pixels[i * Tag::components + k] = valid[i] ? pixels[i * Tag::components + k] : fill;
}

// Puts the fill value into the invalid cells of one row.
void FillInvalidCells(const PlaneTarget& target, size_t start, const BYTE* valid, size_t count)
{
    // A row without invalid cells, the usual one, is passed over by memchr's wide compares.
    const void* invalid = std::memchr(valid, 0, count);
    if (!invalid)
        return;
    const size_t first = static_cast<size_t>(static_cast<const BYTE*>(invalid) - valid);
    VisitPixelType(target.pixelType, [&](auto tag) {
        using Tag = decltype(tag);
        const auto fill = FillValue<Tag>(target);
        auto* pixels = static_cast<typename Tag::Value*>(target.pixels) + (start + first) * Tag::components;
        SelectFill<Tag>(pixels, valid + first, fill, count - first);
        return S_OK;
    });
}

// The plane's writable pixels, asked of the block when the target does not hold them yet.
HRESULT TakePixels(PlaneTarget& target)
{
    if (target.pixels)
        return S_OK;
    if (!target.writable)
        return E_POINTER;
    HRESULT hr = target.writable->QueryPlane(target.plane, &target.pixels, nullptr);
    return SUCCEEDED(hr) && !target.pixels ? E_POINTER : hr;
}

// Converts one row of source values into the plane's type.
HRESULT ConvertRow(rstPixelType from, const void* source, const PlaneTarget& target, size_t start, size_t count)
{
    return VisitPixelType(from, [&](auto fromTag) {
        return VisitPixelType(target.pixelType, [&](auto toTag) -> HRESULT {
            using From = decltype(fromTag);
            using To = decltype(toTag);
            ConvertPixels<To, From>(static_cast<const typename From::Value*>(source),
                                    static_cast<typename To::Value*>(target.pixels) + start * To::components, count);
            return S_OK;
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The frame on the grid: cell for cell
// ---------------------------------------------------------------------------------------------

HRESULT ReadDirect(const FrameRequest& r, const SamplePlan& plan, PlaneTarget& target)
{
    BandData& band = *target.band;
    const GridWindow wanted{plan.shiftX + r.column, plan.shiftY + r.row, r.width, r.height};
    const GridWindow inside = r.grid.Clip(wanted);
    const size_t blockCells = static_cast<size_t>(r.width) * r.height;
    const bool whole = inside.width == r.width && inside.height == r.height;
    const rstPixelType sourceType = band.PixelType();
    const bool inPlace = sourceType == target.pixelType;
    // A whole block of stored values in the plane's type may be shared instead of copied.
    ComPtr<IUnknown> owner;
    const void* stored = inPlace && whole && target.sharing ? band.StoredRun(inside, owner.Put()) : nullptr;
    HRESULT hr = stored ? S_OK : TakePixels(target);
    if (FAILED(hr))
        return hr;
    if (inside.IsEmpty()) {
        MarkInvalid(target, 0, blockCells);
        return S_OK;
    }
    if (!whole)
        MarkInvalid(target, 0, blockCells);
    const size_t first = static_cast<size_t>(inside.y - wanted.y) * r.width + (inside.x - wanted.x);
    const LONG targetSize = PixelSize(target.pixelType);

    // Source values land in the plane itself when the types agree, else in a buffer first, not
    // zeroed since the read fills all of it.
    std::unique_ptr<BYTE[]> buffer;
    void* values = stored ? nullptr : static_cast<BYTE*>(target.pixels) + first * targetSize;
    size_t stride = r.width;
    if (!inPlace) {
        buffer = std::make_unique_for_overwrite<BYTE[]>(inside.CellCount() * PixelSize(sourceType));
        values = buffer.get();
        stride = inside.width;
    }
    hr = stored ? S_OK : band.ReadValues(inside, values, stride * PixelSize(sourceType));
    if (FAILED(hr))
        return hr;

    // Validity comes from NoData matches alone unless the band keeps a mask or the values are
    // shared (whether they can be depends on every cell being valid): then it is computed for the
    // whole window first, else a row at a time, while the row is in cache.
    const bool byRow = !stored && !band.HasMask();
    std::vector<BYTE> valid;
    const CellNoData noData = NoDataOf(target);
    hr = byRow ? (NeedsNoDataScan(band, noData) ? S_OK : S_FALSE)
               : ComputeCellValidity(band, noData, inside, stored ? stored : values, stride, &valid);
    if (FAILED(hr))
        return hr;
    const bool allValid = hr == S_FALSE;
    if (stored && (!allValid || target.sharing->SharePlane(target.plane, stored, owner.Get()) != S_OK)) {
        hr = TakePixels(target);
        if (FAILED(hr))
            return hr;
        values = target.pixels;
        std::memcpy(values, stored, blockCells * targetSize);
    }
    if (allValid && whole && inPlace) {
        SetMaskRange(target.mask, 0, blockCells, true);
        return S_OK;
    }
    if (byRow && !allValid)
        valid.resize(inside.width);
    const bool filled = byRow && inPlace && ScannedCellsHoldFill(band, target.noData);
    for (LONG row = 0; row < inside.height; ++row) {
        const size_t start = first + static_cast<size_t>(row) * r.width;
        const BYTE* sourceRow = static_cast<const BYTE*>(values) + static_cast<size_t>(row) * stride * PixelSize(sourceType);
        if (!inPlace) {
            hr = ConvertRow(sourceType, sourceRow, target, start, inside.width);
            if (FAILED(hr))
                return hr;
        }
        if (allValid) {
            if (!whole)
                SetMaskRange(target.mask, start, inside.width, true);
            continue;
        }
        const BYTE* validRow = valid.data() + (byRow ? 0 : static_cast<size_t>(row) * inside.width);
        if (byRow)
            RowValidity(band, noData, sourceRow, inside.width, valid.data());
        WriteMaskCells(target.mask, start, validRow, inside.width);
        if (!filled)
            FillInvalidCells(target, start, validRow, inside.width);
    }
    if (allValid && whole)
        SetMaskRange(target.mask, 0, blockCells, true);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The frame off the grid: sampled
// ---------------------------------------------------------------------------------------------

// Fetched source cells of one window, with their validity.
template <class Tag>
struct SourceWindow {
    using Value = typename Tag::Value;
    GridWindow window;
    LONG gridWidth = 0;
    LONG gridHeight = 0;
    std::unique_ptr<Value[]> values;  // not zeroed first: the read fills every cell
    std::vector<BYTE> valid;
    bool allValid = false;  // no cell of the window is invalid

    // Index of grid cell (x, y) clamped into the grid (and so into the window, which holds every
    // clamped cell a kernel reaches).
    size_t Index(LONG x, LONG y) const
    {
        x = std::clamp(x, window.x, window.x + window.width - 1);
        y = std::clamp(y, window.y, window.y + window.height - 1);
        return static_cast<size_t>(y - window.y) * window.width + (x - window.x);
    }
    bool Inside(double x, double y) const { return x >= 0.0 && y >= 0.0 && x < gridWidth && y < gridHeight; }
};

struct Sample {
    double value;
    bool valid;
};

template <class Tag>
Sample Nearest(const SourceWindow<Tag>& w, double x, double y)
{
    if (!w.Inside(x, y))
        return {0.0, false};
    const size_t n = w.Index(static_cast<LONG>(x), static_cast<LONG>(y));
    return {static_cast<double>(w.values[n]), w.valid[n] != 0};
}

// The mean of the four cells (top left, top right, bottom left, bottom right) around a sample at
// fractions (tx, ty) between their centres, weighted bilinearly over the valid ones (all of them
// when AllValid), without branches: a corner left out adds an exact 0. None when the sample is
// not inside or no weight is left.
template <class Tag, bool AllValid = false>
Sample BlendCorners(const SourceWindow<Tag>& w, bool inside, double tx, double ty, const size_t (&cells)[4])
{
    const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    double sum = 0.0, weight = 0.0;
    for (int k = 0; k < 4; ++k) {
        const bool used = inside && weights[k] > 0.0 && (AllValid || w.valid[cells[k]]);
        sum += used ? weights[k] * static_cast<double>(w.values[cells[k]]) : 0.0;
        weight += used ? weights[k] : 0.0;
    }
    const bool valid = weight > 0.0;
    return {valid ? sum / weight : 0.0, valid};
}

template <class Tag>
Sample Bilinear(const SourceWindow<Tag>& w, double x, double y)
{
    if (!w.Inside(x, y))
        return {0.0, false};
    const double fx = x - 0.5, fy = y - 0.5;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const LONG ix = static_cast<LONG>(x0), iy = static_cast<LONG>(y0);
    const size_t cells[4] = {w.Index(ix, iy), w.Index(ix + 1, iy), w.Index(ix, iy + 1), w.Index(ix + 1, iy + 1)};
    return BlendCorners(w, true, fx - x0, fy - y0, cells);
}

// Cubic convolution (a = -0.5) weights of the four cells around a fraction t.
void CubicWeights(double t, double weights[4])
{
    weights[0] = ((-0.5 * t + 1.0) * t - 0.5) * t;
    weights[1] = (1.5 * t - 2.5) * t * t + 1.0;
    weights[2] = ((-1.5 * t + 2.0) * t + 0.5) * t;
    weights[3] = (0.5 * t - 0.5) * t * t;
}

// Cubic convolution over the 4 x 4 cells around (x, y); where any of them is invalid the cell
// is interpolated bilinearly instead.
template <class Tag>
Sample Cubic(const SourceWindow<Tag>& w, double x, double y)
{
    if (!w.Inside(x, y))
        return {0.0, false};
    const double fx = x - 0.5, fy = y - 0.5;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    const LONG ix = static_cast<LONG>(x0), iy = static_cast<LONG>(y0);
    double wx[4], wy[4];
    CubicWeights(fx - x0, wx);
    CubicWeights(fy - y0, wy);
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        double rowSum = 0.0;
        for (int i = 0; i < 4; ++i) {
            const size_t n = w.Index(ix - 1 + i, iy - 1 + j);
            if (!w.valid[n])
                return Bilinear(w, x, y);
            rowSum += wx[i] * static_cast<double>(w.values[n]);
        }
        sum += wy[j] * rowSum;
    }
    return {sum, true};
}

template <class Tag>
Sample SampleAt(Kernel kernel, const SourceWindow<Tag>& w, double x, double y)
{
    switch (kernel) {
    case Kernel::Bilinear:
        return Bilinear(w, x, y);
    case Kernel::Cubic:
        return Cubic(w, x, y);
    default:
        return Nearest(w, x, y);
    }
}

// The smallest and largest of the coordinates that fall inside [0, limit).
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void Add(double v, LONG limit)
    {
        if (v >= 0.0 && v < limit)
            low = std::min(low, v), high = std::max(high, v);
    }
    bool IsEmpty() const { return !(low <= high); }
};

// The grid cells the kernel reaches for the frame rows [rowBegin, rowEnd), clipped to the grid.
GridWindow WindowOf(const FrameRequest& r, const SamplePlan& plan, Footprint footprint, LONG rowBegin, LONG rowEnd)
{
    Range xs, ys;
    if (plan.separable) {
        for (double x : plan.xs)
            xs.Add(x, r.grid.width);
        for (LONG row = rowBegin; row < rowEnd; ++row)
            ys.Add(plan.ys[row], r.grid.height);
    } else {
        for (LONG row = rowBegin; row < rowEnd; ++row)
            for (LONG column = 0; column < r.width; ++column) {
                const double x = plan.X(column, row, r.width), y = plan.Y(column, row, r.width);
                if (x >= 0.0 && y >= 0.0 && x < r.grid.width && y < r.grid.height)
                    xs.Add(x, r.grid.width), ys.Add(y, r.grid.height);
            }
    }
    if (xs.IsEmpty() || ys.IsEmpty())
        return {};
    const LONG x0 = footprint.Low(xs.low), y0 = footprint.Low(ys.low);
    return r.grid.Clip({x0, y0, footprint.High(xs.high) - x0 + 1, footprint.High(ys.high) - y0 + 1});
}

template <class SourceTag>
HRESULT FetchWindow(BandData& band, const PlaneTarget& target, const GridWindow& window, SourceWindow<SourceTag>* w)
{
    w->window = window;
    w->values = std::make_unique_for_overwrite<typename SourceTag::Value[]>(window.CellCount() * SourceTag::components);
    HRESULT hr = band.ReadValues(window, w->values.get(), window.width * SourceTag::size);
    if (FAILED(hr))
        return hr;
    hr = ComputeCellValidity(band, NoDataOf(target), window, w->values.get(), window.width, &w->valid);
    w->allValid = hr == S_FALSE;
    if (w->allValid)
        w->valid.assign(window.CellCount(), 0xFF);
    return FAILED(hr) ? hr : S_OK;
}

// The bilinear samples of a separable plan, row by row: the positions and clamped cells of every
// column are worked out once for all rows, and each sample takes the arithmetic of Bilinear.
struct AxisSample {
    bool inside;
    double t;
    LONG low, high;  // offsets of the two cells in the window, clamped as Index clamps them
};

AxisSample AxisSampleAt(double v, LONG gridSize, LONG windowStart, LONG windowSize)
{
    const double f = v - 0.5, v0 = std::floor(f);
    const LONG i = static_cast<LONG>(v0);
    auto offset = [&](LONG cell) { return std::clamp(cell, windowStart, windowStart + windowSize - 1) - windowStart; };
    const bool inside = v >= 0.0 && v < gridSize;
    return {inside, f - v0, inside ? offset(i) : 0, inside ? offset(i + 1) : 0};
}

// The valid samples of a row stored into pixels of an integer type as StorePixel stores them, the
// others as fill: NaN gives 0, halves round away from zero and the type's range bounds the rest
// (rounding commutes with bounding to whole numbers), in selects that vectorise where the
// branches of StorePixel would keep the loop scalar.
template <class Tag>
TOVI_KERNEL_INLINE void StoreIntegerRow(const double* __restrict samples, const BYTE* __restrict valid,
                                        typename Tag::Value fill, typename Tag::Value* __restrict pixels, LONG count)
{
    for (LONG c = 0; c < count; ++c) {
        const double value = samples[c] == samples[c] ? samples[c] : 0.0;
        const double whole = std::trunc(value);
        const double remainder = value - whole;
        double rounded = whole + (remainder >= 0.5 ? 1.0 : 0.0) - (remainder <= -0.5 ? 1.0 : 0.0);
        rounded = rounded < Tag::lowest ? Tag::lowest : rounded;
        rounded = rounded > Tag::highest ? Tag::highest : rounded;
        pixels[c] = valid[c] ? static_cast<typename Tag::Value>(rounded) : fill;
    }
}

// The bilinear samples of one frame row from a window without invalid cells, by the arithmetic
// of BlendCorners, without looking at validity so that the loops vectorise: corners holds the
// four corner values of every column (top left, top right, bottom left, bottom right, count
// each), xs the columns' fractions and xInside whether they fall inside; ty the row's fraction.
// A cell is valid where some weight is left, and takes its sample stored into pixels; another
// takes fill. samples is scratch of count values. The sums are of doubles, which 512-bit
// vectors take eight at a time. Corners of whole numbers need no select: a weight of 0 then
// adds a product of 0 (and nothing to the weights), which leaves every sum as it was, where a
// NaN or infinite corner would make it NaN.
template <class TargetTag, bool WholeCorners>
TOVI_WIDE_KERNEL_TARGETS void BlendAllValidRow(const double* __restrict corners, const double* __restrict xs,
                                               const BYTE* __restrict xInside, double ty, double* __restrict samples,
                                               BYTE* __restrict valid, typename TargetTag::Value fill,
                                               typename TargetTag::Value* __restrict pixels, LONG count)
{
    const double* topLeft = corners;
    const double* topRight = corners + count;
    const double* bottomLeft = corners + 2 * static_cast<size_t>(count);
    const double* bottomRight = corners + 3 * static_cast<size_t>(count);
    for (LONG c = 0; c < count; ++c) {
        const double tx = xs[c];
        const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
        const double values[4] = {topLeft[c], topRight[c], bottomLeft[c], bottomRight[c]};
        double sum = 0.0, weight = 0.0;
        for (int k = 0; k < 4; ++k) {
            const bool used = WholeCorners || weights[k] > 0.0;
            sum += used ? weights[k] * values[k] : 0.0;
            weight += used ? weights[k] : 0.0;
        }
        valid[c] = (xInside[c] != 0) & (weight > 0.0);
        samples[c] = sum / weight;
    }
    if constexpr (TargetTag::isInteger) {
        StoreIntegerRow<TargetTag>(samples, valid, fill, pixels, count);
    } else {
        for (LONG c = 0; c < count; ++c)
            pixels[c] = valid[c] ? StorePixel<TargetTag>(samples[c]) : fill;
    }
}

// The corner values of every column's sample between window rows top and bottom (pointers to
// their first cells), laid out as BlendAllValidRow takes them: lows and highs are the offsets of
// each column's left and right cells.
template <class Value>
TOVI_KERNEL_TARGETS void GatherCorners(const Value* __restrict top, const Value* __restrict bottom,
                                       const LONG* __restrict lows, const LONG* __restrict highs,
                                       double* __restrict corners, size_t count)
{
    for (size_t column = 0; column < count; ++column) {
        corners[column] = static_cast<double>(top[lows[column]]);
        corners[count + column] = static_cast<double>(top[highs[column]]);
        corners[2 * count + column] = static_cast<double>(bottom[lows[column]]);
        corners[3 * count + column] = static_cast<double>(bottom[highs[column]]);
    }
}

// SampleSeparableBilinearRows for a window without invalid cells: the corners are gathered once
// for every run of frame rows between the same two grid rows.
template <class SourceTag, class TargetTag>
void SampleSeparableAllValidRows(const FrameRequest& r, const SamplePlan& plan, const SourceWindow<SourceTag>& w,
                                 const std::vector<AxisSample>& columns, const PlaneTarget& target, LONG rowBegin,
                                 LONG rowEnd, typename TargetTag::Value fill)
{
    const size_t count = columns.size();
    std::vector<double> xs(count), corners(4 * count), samples(count);
    std::vector<BYTE> xInside(count), valid(count);
    std::vector<LONG> lows(count), highs(count);
    for (size_t column = 0; column < count; ++column) {
        xs[column] = columns[column].t;
        xInside[column] = columns[column].inside;
        lows[column] = columns[column].low;
        highs[column] = columns[column].high;
    }
    auto* pixels = static_cast<typename TargetTag::Value*>(target.pixels);
    size_t gatheredTop = SIZE_MAX, gatheredBottom = SIZE_MAX;
    for (LONG row = rowBegin; row < rowEnd; ++row) {
        const AxisSample y = AxisSampleAt(plan.ys[row], r.grid.height, w.window.y, w.window.height);
        const size_t start = static_cast<size_t>(row) * r.width;
        if (!y.inside) {
            MarkInvalid(target, start, r.width);
            continue;
        }
        const size_t top = static_cast<size_t>(y.low) * w.window.width, bottom = static_cast<size_t>(y.high) * w.window.width;
        if (top != gatheredTop || bottom != gatheredBottom) {
            GatherCorners(w.values.get() + top, w.values.get() + bottom, lows.data(), highs.data(), corners.data(),
                          count);
            gatheredTop = top;
            gatheredBottom = bottom;
        }
        BlendAllValidRow<TargetTag, SourceTag::isInteger>(corners.data(), xs.data(), xInside.data(), y.t,
                                                          samples.data(), valid.data(), fill, pixels + start, r.width);
        WriteMaskCells(target.mask, start, valid.data(), r.width);
    }
}

template <class SourceTag, class TargetTag>
void SampleSeparableBilinearRows(const FrameRequest& r, const SamplePlan& plan, const SourceWindow<SourceTag>& w,
                                 const PlaneTarget& target, LONG rowBegin, LONG rowEnd,
                                 typename TargetTag::Value fill)
{
    std::vector<AxisSample> columns(static_cast<size_t>(r.width));
    for (LONG column = 0; column < r.width; ++column)
        columns[column] = AxisSampleAt(plan.xs[column], r.grid.width, w.window.x, w.window.width);
    if (w.allValid)
        return SampleSeparableAllValidRows<SourceTag, TargetTag>(r, plan, w, columns, target, rowBegin, rowEnd, fill);
    auto* pixels = static_cast<typename TargetTag::Value*>(target.pixels);
    std::vector<BYTE> valid(r.width);
    for (LONG row = rowBegin; row < rowEnd; ++row) {
        const AxisSample y = AxisSampleAt(plan.ys[row], r.grid.height, w.window.y, w.window.height);
        const size_t start = static_cast<size_t>(row) * r.width;
        const size_t top = static_cast<size_t>(y.low) * w.window.width, bottom = static_cast<size_t>(y.high) * w.window.width;
        for (LONG column = 0; column < r.width; ++column) {
            const AxisSample& x = columns[column];
            const size_t cells[4] = {top + x.low, top + x.high, bottom + x.low, bottom + x.high};
            const Sample sample = BlendCorners(w, x.inside && y.inside, x.t, y.t, cells);
            valid[column] = sample.valid;
            pixels[start + column] = sample.valid ? StorePixel<TargetTag>(sample.value) : fill;
        }
        WriteMaskCells(target.mask, start, valid.data(), r.width);
    }
}

// The bilinear samples of a plan of single cells, row by row; a window without invalid cells is
// sampled without looking at their validity.
template <class SourceTag, class TargetTag, bool AllValid>
void SampleBilinearRows(const FrameRequest& r, const SamplePlan& plan, const SourceWindow<SourceTag>& w,
                        const PlaneTarget& target, LONG rowBegin, LONG rowEnd, typename TargetTag::Value fill)
{
    auto* pixels = static_cast<typename TargetTag::Value*>(target.pixels);
    std::vector<BYTE> valid(r.width);
    const LONG xLast = w.window.x + w.window.width - 1, yLast = w.window.y + w.window.height - 1;
    for (LONG row = rowBegin; row < rowEnd; ++row) {
        const size_t start = static_cast<size_t>(row) * r.width;
        for (LONG column = 0; column < r.width; ++column) {
            const bool inside = w.Inside(plan.xs[start + column], plan.ys[start + column]);
            // A sample outside (NaN among them) is taken at the window's corner and weighs nothing.
            const double x = inside ? plan.xs[start + column] : 0.5, y = inside ? plan.ys[start + column] : 0.5;
            const double fx = x - 0.5, fy = y - 0.5;
            const double x0 = std::floor(fx), y0 = std::floor(fy);
            const LONG ix = static_cast<LONG>(x0), iy = static_cast<LONG>(y0);
            const LONG left = std::clamp(ix, w.window.x, xLast) - w.window.x;
            const LONG right = std::clamp(ix + 1, w.window.x, xLast) - w.window.x;
            const size_t top = static_cast<size_t>(std::clamp(iy, w.window.y, yLast) - w.window.y) * w.window.width;
            const size_t bottom = static_cast<size_t>(std::clamp(iy + 1, w.window.y, yLast) - w.window.y) * w.window.width;
            const size_t cells[4] = {top + left, top + right, bottom + left, bottom + right};
            const Sample sample = BlendCorners<SourceTag, AllValid>(w, inside, fx - x0, fy - y0, cells);
            valid[column] = sample.valid;
            pixels[start + column] = sample.valid ? StorePixel<TargetTag>(sample.value) : fill;
        }
        WriteMaskCells(target.mask, start, valid.data(), r.width);
    }
}

template <class SourceTag, class TargetTag>
HRESULT SampleRows(const FrameRequest& r, const SamplePlan& plan, Kernel kernel, const PlaneTarget& target,
                   LONG rowBegin, LONG rowEnd)
{
    SourceWindow<SourceTag> w;
    w.gridWidth = r.grid.width;
    w.gridHeight = r.grid.height;
    const GridWindow window = WindowOf(r, plan, FootprintOf(kernel), rowBegin, rowEnd);
    if (window.IsEmpty()) {
        MarkInvalid(target, static_cast<size_t>(rowBegin) * r.width, static_cast<size_t>(rowEnd - rowBegin) * r.width);
        return S_OK;
    }
    if (window.CellCount() > c_maxWindowCells)
        return TOVI_E_FRAME_UNSUPPORTED;
    HRESULT hr = FetchWindow(*target.band, target, window, &w);
    if (FAILED(hr))
        return hr;
    auto* pixels = static_cast<typename TargetTag::Value*>(target.pixels);
    const auto fill = FillValue<TargetTag>(target);
    if (kernel == Kernel::Bilinear && plan.separable) {
        SampleSeparableBilinearRows<SourceTag, TargetTag>(r, plan, w, target, rowBegin, rowEnd, fill);
        return S_OK;
    }
    if (kernel == Kernel::Bilinear) {
        if (w.allValid)
            SampleBilinearRows<SourceTag, TargetTag, true>(r, plan, w, target, rowBegin, rowEnd, fill);
        else
            SampleBilinearRows<SourceTag, TargetTag, false>(r, plan, w, target, rowBegin, rowEnd, fill);
        return S_OK;
    }
    std::vector<BYTE> valid(r.width);
    for (LONG row = rowBegin; row < rowEnd; ++row) {
        const size_t start = static_cast<size_t>(row) * r.width;
        for (LONG column = 0; column < r.width; ++column) {
            const Sample s = SampleAt(kernel, w, plan.X(column, row, r.width), plan.Y(column, row, r.width));
            valid[column] = s.valid;
            pixels[start + column] = s.valid ? StorePixel<TargetTag>(s.value) : fill;
        }
        WriteMaskCells(target.mask, start, valid.data(), r.width);
    }
    return S_OK;
}

// Complex data are sampled by nearest neighbour only, and only into planes of their own type.
template <class Tag>
HRESULT SampleComplexRows(const FrameRequest& r, const SamplePlan& plan, const PlaneTarget& target, LONG rowBegin,
                          LONG rowEnd)
{
    // A target of another type takes each pixel converted: a real one its real part.
    if (!IsValidPixelType(target.pixelType))
        return E_NOTIMPL;
    SourceWindow<Tag> w;
    w.gridWidth = r.grid.width;
    w.gridHeight = r.grid.height;
    const GridWindow window = WindowOf(r, plan, FootprintOf(Kernel::Nearest), rowBegin, rowEnd);
    if (window.IsEmpty()) {
        MarkInvalid(target, static_cast<size_t>(rowBegin) * r.width, static_cast<size_t>(rowEnd - rowBegin) * r.width);
        return S_OK;
    }
    if (window.CellCount() > c_maxWindowCells)
        return TOVI_E_FRAME_UNSUPPORTED;
    HRESULT hr = FetchWindow(*target.band, target, window, &w);
    if (FAILED(hr))
        return hr;
    std::vector<typename Tag::Value> row(2 * static_cast<size_t>(r.width));
    for (LONG line = rowBegin; line < rowEnd; ++line) {
        const size_t first = static_cast<size_t>(line) * r.width;
        for (LONG column = 0; column < r.width; ++column) {
            const double x = plan.X(column, line, r.width), y = plan.Y(column, line, r.width);
            const bool inside = w.Inside(x, y);
            const size_t cell = inside ? w.Index(static_cast<LONG>(x), static_cast<LONG>(y)) : 0;
            const bool ok = inside && w.valid[cell];
            row[2 * column] = ok ? w.values[2 * cell] : 0;
            row[2 * column + 1] = ok ? w.values[2 * cell + 1] : 0;
            const BYTE validity = ok ? 0xFF : 0x00;
            WriteMaskCells(target.mask, first + column, &validity, 1);
        }
        const HRESULT hr = ConvertRow(Tag::code, row.data(), target, first, static_cast<size_t>(r.width));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Rows of the frame per fetched window: as many as keep the window within bounds.
LONG RowsPerStrip(const FrameRequest& r, const SamplePlan& plan)
{
    if (!plan.separable || r.height <= 1)
        return r.height;
    const double sourceRowsPerRow = std::max(1.0, std::abs(plan.ys.back() - plan.ys.front()) / (r.height - 1));
    const double sourceColumns = std::abs(plan.xs.back() - plan.xs.front()) + 8.0;
    const double rows = static_cast<double>(c_maxWindowCells) / (sourceColumns * sourceRowsPerRow) - 8.0;
    return static_cast<LONG>(std::clamp(rows, 1.0, static_cast<double>(r.height)));
}

HRESULT ReadSampled(const FrameRequest& r, const SamplePlan& plan, const PlaneTarget& target)
{
    const Kernel kernel = KernelOf(r.method);
    const LONG strip = RowsPerStrip(r, plan);
    for (LONG rowBegin = 0; rowBegin < r.height; rowBegin += strip) {
        const LONG rowEnd = std::min(r.height, rowBegin + strip);
        HRESULT hr = VisitPixelType(target.band->PixelType(), [&](auto sourceTag) {
            using Source = decltype(sourceTag);
            if constexpr (Source::isComplex) {
                return SampleComplexRows<Source>(r, plan, target, rowBegin, rowEnd);
            } else {
                return VisitRealPixelType(target.pixelType, [&](auto targetTag) {
                    return SampleRows<Source, decltype(targetTag)>(r, plan, kernel, target, rowBegin, rowEnd);
                });
            }
        });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace

FrameProjection::FrameProjection() = default;
FrameProjection::~FrameProjection() = default;

OGRCoordinateTransformation* FrameProjection::Between(ISpatialReference* from, ISpatialReference* to)
{
    if (m_from.Get() == from && m_to.Get() == to)
        return m_transformation.get();
    m_transformation.reset();
    m_from = ComPtr<ISpatialReference>(from);
    m_to = ComPtr<ISpatialReference>(to);
    const OGRSpatialReference* source = DefinitionOf(from);
    const OGRSpatialReference* target = DefinitionOf(to);
    if (source && target)
        m_transformation.reset(OGRCreateCoordinateTransformation(source, target));
    return m_transformation.get();
}

const void* BandData::StoredRun(const GridWindow&, IUnknown** owner)
{
    *owner = nullptr;
    return nullptr;
}

void RowValidity(BandData& band, const CellNoData& noData, const void* values, size_t count, BYTE* valid)
{
    std::memset(valid, 0xFF, count);
    ClearNoDataCells(band, noData, values, count, valid);
}

HRESULT ComputeCellValidity(BandData& band, const CellNoData& noData, const GridWindow& window,
                            const void* values, size_t stride, std::vector<BYTE>* valid)
{
    const bool masked = band.HasMask();
    if (!masked && !NeedsNoDataScan(band, noData))
        return S_FALSE;
    valid->assign(window.CellCount(), 0xFF);
    if (masked) {
        HRESULT hr = band.ReadMask(window, valid->data(), window.width);
        if (FAILED(hr))
            return hr;
    }
    const size_t rowBytes = stride * PixelSize(band.PixelType());
    for (LONG row = 0; row < window.height; ++row)
        ClearNoDataCells(band, noData, static_cast<const BYTE*>(values) + row * rowBytes, window.width,
                         valid->data() + static_cast<size_t>(row) * window.width);
    return S_OK;
}

bool NeedsProjection(ISpatialReference* from, ISpatialReference* to)
{
    if (from == to || !from || !to || QueryTo<IUnknownCoordinateSystem>(from) || QueryTo<IUnknownCoordinateSystem>(to))
        return false;
    return !IsSameSpatialReference(from, to);
}

void SetMaskRange(BYTE* mask, size_t start, size_t count, bool valid)
{
    const size_t end = start + count;
    for (; start < end && (start & 7) != 0; ++start)
        WriteMaskCell(mask, start, valid);
    const size_t wholeBytes = (end - start) / 8;
    std::memset(mask + (start >> 3), valid ? 0xFF : 0x00, wholeBytes);
    for (start += wholeBytes * 8; start < end; ++start)
        WriteMaskCell(mask, start, valid);
}

bool MaskRangeAllValid(const BYTE* mask, size_t start, size_t count)
{
    const size_t end = start + count;
    for (; start < end && (start & 7) != 0; ++start)
        if (!(mask[start >> 3] & (0x80 >> (start & 7))))
            return false;
    BYTE all = 0xFF;
    for (; start + 8 <= end; start += 8)
        all &= mask[start >> 3];
    for (; start < end; ++start)
        all &= (mask[start >> 3] & (0x80 >> (start & 7))) ? 0xFF : 0;
    return all == 0xFF;
}

void UnpackMaskRange(const BYTE* mask, size_t start, size_t count, BYTE* cells)
{
    size_t i = 0;
    for (; i < count && ((start + i) & 7) != 0; ++i)
        cells[i] = (mask[(start + i) >> 3] & (0x80 >> ((start + i) & 7))) ? 0xFF : 0;
    for (; i + 8 <= count; i += 8)
        UnpackEightCells(mask[(start + i) >> 3], cells + i);
    for (; i < count; ++i)
        cells[i] = (mask[(start + i) >> 3] & (0x80 >> ((start + i) & 7))) ? 0xFF : 0;
}

void PackMaskRange(const BYTE* cells, size_t start, size_t count, BYTE* mask)
{
    WriteMaskCells(mask, start, cells, count);
}

HRESULT ReadOntoFrame(const FrameRequest& request, std::span<PlaneTarget> planes)
{
    if (request.width < 1 || request.height < 1 || request.frame.width < 1 || request.frame.height < 1 ||
        request.grid.width < 1 || request.grid.height < 1)
        return E_INVALIDARG;
    SamplePlan plan;
    HRESULT hr = MakePlan(request, &plan);
    if (FAILED(hr))
        return hr;
    for (PlaneTarget& target : planes) {
        hr = plan.direct ? ReadDirect(request, plan, target) : TakePixels(target);
        if (SUCCEEDED(hr) && !plan.direct)
            hr = ReadSampled(request, plan, target);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
