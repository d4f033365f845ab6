#include "functions/segment/RegionGrowKernels.h"

#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace region_grow {

void Region::Shift(LONG columns, LONG rows)
{
    for (Run& run : runs) {
        run.row += rows;
        run.first += columns;
        run.last += columns;
    }
}

size_t Region::Bytes() const
{
    return sizeof(Region) + runs.capacity() * sizeof(Run) + colour.capacity() * sizeof(double);
}

namespace {

// A block as the kernels see it: each band's pixels and band 0's validity.
template <class T>
struct Planes {
    LONG width = 0;
    LONG height = 0;
    std::vector<T*> bands;
    BYTE* valid = nullptr;

    bool IsValid(LONG n) const { return (valid[n >> 3] & (0x80 >> (n & 7))) != 0; }
};

template <class T>
Planes<T> PlanesOf(IPixelBlock3* block)
{
    Planes<T> planes;
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(block, &shape));
    planes.width = shape.width;
    planes.height = shape.height;
    for (LONG b = 0; b < shape.planes; ++b) {
        PlaneView view;
        ThrowIfFailed(GetPlaneView(block, b, &view));
        planes.bands.push_back(static_cast<T*>(view.pixels));
        if (b == 0)
            planes.valid = view.mask;
    }
    return planes;
}

// The ring's distance from the seed: at least 1 (the seed alone), at most what reaches past the
// block.
LONG RingDistance(double growthRadius, LONG width, LONG height)
{
    const double r = std::trunc(growthRadius + 0.5);
    if (!(r >= 1.0))
        return 1;
    return static_cast<LONG>(std::min(r, static_cast<double>(std::max(width, height))));
}

// The square whose border is the fence ring, clipped to the block: where it is clipped, the
// block's outermost row or column is the ring.
struct Square {
    LONG left, top, right, bottom;

    Square(LONG column, LONG row, LONG r, LONG width, LONG height)
        : left(std::max(column - r, 0)), top(std::max(row - r, 0)), right(std::min(column + r, width - 1)),
          bottom(std::min(row + r, height - 1))
    {
    }
};

// 1 for each pixel strictly inside the ring that is valid in band 0 and whose band vector lies
// closer than the threshold to the seed's (squared distances summed band by band in double); 0
// elsewhere. Worked out row by row over the bands, so that the loops vectorise.
template <class T>
std::vector<BYTE> OpenPixels(const Planes<T>& planes, const Square& square, const double* seed, double threshold)
{
    const LONG width = planes.width;
    std::vector<BYTE> open(static_cast<size_t>(width) * planes.height, 0);
    const LONG first = square.left + 1, count = square.right - square.left - 1;
    if (count < 1)
        return open;
    std::vector<double> distance(count);
    for (LONG y = square.top + 1; y < square.bottom; ++y) {
        const LONG start = y * width + first;
        std::fill(distance.begin(), distance.end(), 0.0);
        for (size_t b = 0; b < planes.bands.size(); ++b) {
            const T* values = planes.bands[b] + start;
            for (LONG x = 0; x < count; ++x) {
                const double difference = seed[b] - static_cast<double>(values[x]);
                distance[x] += difference * difference;
            }
        }
        for (LONG x = 0; x < count; ++x)
            open[start + x] = planes.IsValid(start + x) && distance[x] < threshold;
    }
    return open;
}

// A scanline fill from the seed: each span of its row taken whole, then the runs of the rows
// above and below that touch it (diagonals included) queued by their first pixel. Whether a pixel
// belongs depends on the seed alone, so the fill order does not change the region.
template <class T>
HRESULT Grow(const SeedPoint& seed, LONG column, LONG row, const Planes<T>& planes, Region* region)
{
    const LONG width = planes.width, height = planes.height;
    const LONG s = row * width + column;
    if (!planes.IsValid(s))
        return S_FALSE;
    std::array<double, c_maxBands> seedValues{};
    for (size_t b = 0; b < planes.bands.size(); ++b) {
        seedValues[b] = static_cast<double>(planes.bands[b][s]);
        region->colour.push_back(seed.fillValue == -1.0 ? seedValues[b] : seed.fillValue);
    }
    const Square square(column, row, RingDistance(seed.growthRadius, width, height), width, height);
    // A pixel taken is closed, so that no pass looks at it again.
    std::vector<BYTE> open = OpenPixels(planes, square, seedValues.data(),
                                        seed.similarityThreshold * seed.similarityThreshold);
    std::vector<LONG> queued;
    // Takes the span through p (p itself taken unconditionally) and queues the runs beside it.
    const auto span = [&](LONG p) {
        const LONG y = p / width, start = y * width;
        LONG left = p - start, right = left;
        open[p] = 0;
        while (left > 0 && open[start + left - 1])
            open[start + --left] = 0;
        while (right + 1 < width && open[start + right + 1])
            open[start + ++right] = 0;
        region->runs.push_back({y, left, right});
        for (const LONG r : {y - 1, y + 1}) {
            if (r < 0 || r >= height)
                continue;
            bool inRun = false;
            for (LONG c = std::max<LONG>(left - 1, 0); c <= std::min(right + 1, width - 1); ++c) {
                const bool in = open[r * width + c] != 0;
                if (in && !inRun)
                    queued.push_back(r * width + c);
                inRun = in;
            }
        }
    };
    span(s);
    while (!queued.empty()) {
        const LONG p = queued.back();
        queued.pop_back();
        if (open[p])
            span(p);
    }
    std::sort(region->runs.begin(), region->runs.end(),
              [](const Run& a, const Run& b) { return a.row != b.row ? a.row < b.row : a.first < b.first; });
    return S_OK;
}

template <class T>
HRESULT Paint(const std::vector<const Region*>& regions, LONG left, LONG top, const Planes<T>& planes)
{
    const size_t bands = planes.bands.size();
    for (const Region* region : regions) {
        if (!region || region->runs.empty())
            continue;
        if (region->colour.size() < bands)
            return E_INVALIDARG;
        std::array<T, c_maxBands> colour{};
        for (size_t b = 0; b < bands; ++b)
            colour[b] = integer_store::StoreTruncated<T>(region->colour[b]);
        // The runs from the block's first row on.
        auto run = std::lower_bound(region->runs.begin(), region->runs.end(), top,
                                    [](const Run& r, LONG row) { return r.row < row; });
        for (; run != region->runs.end() && run->row - top < planes.height; ++run) {
            const LONG first = std::max(run->first - left, 0), last = std::min(run->last - left, planes.width - 1);
            if (first > last)
                continue;
            const size_t start = static_cast<size_t>(run->row - top) * planes.width;
            for (size_t b = 0; b < bands; ++b)
                std::fill(planes.bands[b] + start + first, planes.bands[b] + start + last + 1, colour[b]);
        }
    }
    return S_OK;
}

// The size and band count that IPixelBlock alone tells: the checks made before the planes are
// asked for need no more.
BlockShape SizeOf(IPixelBlock* block)
{
    BlockShape shape;
    ThrowIfFailed(block->get_Planes(&shape.planes));
    ThrowIfFailed(block->get_Width(&shape.width));
    ThrowIfFailed(block->get_Height(&shape.height));
    return shape;
}

// Runs kernel on the planes of the block's pixel type. In this order: the failure of check on the
// block's size, E_NOTIMPL for too many bands, E_POINTER for a block without IPixelBlock3,
// E_NOTIMPL for a pixel type without a kernel.
template <class Kernel, class Check>
HRESULT Dispatch(IPixelBlock* block, Kernel&& kernel, Check&& check)
{
    return GuardedCall([&] {
        BlockShape shape = SizeOf(block);
        if (const HRESULT checked = check(shape); FAILED(checked))
            return checked;
        if (shape.planes > c_maxBands)
            return E_NOTIMPL;
        ComPtr<IPixelBlock3> planes;
        const HRESULT queried = block->QueryInterface(IID_IPixelBlock3, planes.PutVoid());
        if (!planes) {
            DebugQueryInterfaceFailed(IID_IPixelBlock3, FAILED(queried) && queried != E_NOINTERFACE ? queried : E_POINTER);
            return E_POINTER;
        }
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        return VisitRealPixelType(shape.type, [&](auto tag) -> HRESULT {
            using T = typename decltype(tag)::Value;
            return kernel(PlanesOf<T>(planes.Get()));
        });
    });
}

}  // namespace

HRESULT GrowRegion(const SeedPoint& seed, LONG column, LONG row, IPixelBlock* block, Region* region)
{
    if (!block || !region)
        return E_POINTER;
    *region = Region{};
    // A seed outside the block is refused before the block's bands, planes and pixel type are
    // looked at.
    return Dispatch(
        block, [&](const auto& planes) { return Grow(seed, column, row, planes, region); },
        [&](const BlockShape& shape) {
            return column < 0 || row < 0 || column >= shape.width || row >= shape.height ? E_FAIL : S_OK;
        });
}

HRESULT UpdatePixels(const std::vector<const Region*>& regions, LONG left, LONG top, IPixelBlock* block)
{
    if (!block)
        return E_POINTER;
    return Dispatch(
        block, [&](const auto& planes) { return Paint(regions, left, top, planes); },
        [](const BlockShape&) { return S_OK; });
}

}  // namespace region_grow
