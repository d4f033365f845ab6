#include "functions/segment/RegionGrowKernels.h"

#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace region_grow {
namespace {

// The blocks as the kernels see them: each band's pixels, band 0's validity, the labels.
template <class T>
struct Planes {
    LONG width = 0;
    LONG height = 0;
    std::vector<T*> bands;
    BYTE* valid = nullptr;
    std::int32_t* labels = nullptr;
    BYTE* labelled = nullptr;

    bool IsValid(LONG n) const { return (valid[n >> 3] & (0x80 >> (n & 7))) != 0; }
    bool IsLabelled(LONG n) const { return (labelled[n >> 3] & (0x80 >> (n & 7))) != 0; }
    void Label(LONG n, LONG label)
    {
        labels[n] = label;
        labelled[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
    }
};

// The shape of both blocks: E_POINTER for a NULL one or one without IPixelBlock3, E_NOTIMPL for
// too many bands.
HRESULT Shape(IPixelBlock* frame, IPixelBlock* labels, BlockShape* shape)
{
    if (!frame || !labels || !QueryTo<IPixelBlock3>(labels))
        return E_POINTER;
    ComPtr<IPixelBlock3> planes = QueryTo<IPixelBlock3>(frame);
    if (!planes)
        return E_POINTER;
    ThrowIfFailed(GetBlockShape(planes.Get(), shape));
    return S_OK;
}

template <class T>
Planes<T> PlanesOf(IPixelBlock* frame, IPixelBlock* labels)
{
    Planes<T> planes;
    ComPtr<IPixelBlock3> input = QueryTo<IPixelBlock3>(frame), output = QueryTo<IPixelBlock3>(labels);
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(input.Get(), &shape));
    planes.width = shape.width;
    planes.height = shape.height;
    for (LONG b = 0; b < shape.planes; ++b) {
        PlaneView view;
        ThrowIfFailed(GetPlaneView(input.Get(), b, &view));
        planes.bands.push_back(static_cast<T*>(view.pixels));
        if (b == 0)
            planes.valid = view.mask;
    }
    PlaneView view;
    ThrowIfFailed(GetPlaneView(output.Get(), 0, &view));
    if (view.type != PT_LONG || view.width != shape.width || view.height != shape.height)
        ThrowIfFailed(E_INVALIDARG);
    planes.labels = static_cast<std::int32_t*>(view.pixels);
    planes.labelled = view.mask;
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

// The squared distance of pixel n's band vector from the seed's, over bands held apart from the
// planes so that the loop reads them from registers.
template <class T>
struct SeedDistance {
    std::array<const T*, c_maxBands> bands{};
    std::array<double, c_maxBands> seed{};
    size_t count = 0;

    SeedDistance(const Planes<T>& planes, LONG s) : count(planes.bands.size())
    {
        for (size_t b = 0; b < count; ++b) {
            bands[b] = planes.bands[b];
            seed[b] = static_cast<double>(bands[b][s]);
        }
    }
    double operator()(LONG n) const
    {
        double sum = 0.0;
        for (size_t b = 0; b < count; ++b) {
            const double difference = seed[b] - static_cast<double>(bands[b][n]);
            sum += difference * difference;
        }
        return sum;
    }
};

// A scanline fill from the seed: each span of its row taken whole, then the runs of the rows
// above and below that touch it (diagonals included) queued by their first pixel. Whether a pixel
// belongs depends on the seed alone, so the fill order does not change the region.
template <class T>
HRESULT Grow(const SeedPoint& seed, LONG column, LONG row, LONG label, BitMask& visited, Planes<T> planes)
{
    const LONG width = planes.width, height = planes.height;
    const LONG s = row * width + column;
    if (!planes.IsValid(s))
        return S_FALSE;
    const SeedDistance<T> distance(planes, s);
    const double threshold = seed.similarityThreshold * seed.similarityThreshold;
    const auto belongs = [&](LONG n) { return planes.IsValid(n) && !visited.IsValid(n) && distance(n) < threshold; };
    const auto take = [&](LONG n) {
        visited.bits[n >> 3] |= static_cast<BYTE>(0x80 >> (n & 7));
        planes.Label(n, label);
    };
    std::vector<LONG> queued;
    // Takes the span through p (p itself taken unconditionally) and queues the runs beside it.
    const auto span = [&](LONG p) {
        const LONG y = p / width, start = y * width;
        LONG left = p - start, right = left;
        take(p);
        while (left > 0 && belongs(start + left - 1))
            take(start + --left);
        while (right + 1 < width && belongs(start + right + 1))
            take(start + ++right);
        for (const LONG r : {y - 1, y + 1}) {
            if (r < 0 || r >= height)
                continue;
            bool inRun = false;
            for (LONG c = std::max<LONG>(left - 1, 0); c <= std::min(right + 1, width - 1); ++c) {
                const bool in = belongs(r * width + c);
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
        if (belongs(p))
            span(p);
    }
    return S_OK;
}

template <class T>
HRESULT Paint(const std::vector<SeedPoint>& seeds, const Frame& frame, Planes<T> planes)
{
    const LONG count = planes.width * planes.height;
    // Each seed's own values as read, so that a seed pixel another region painted over still
    // gives its region the input's values.
    std::vector<std::vector<T>> sources(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (seeds[i].fillValue != -1.0)
            continue;
        const double column = std::floor(seeds[i].column - frame.xMin + 0.5);
        const double row = std::floor(seeds[i].row - frame.yMin + 0.5);
        if (!(column >= 0 && column < planes.width && row >= 0 && row < planes.height))
            continue;
        const LONG m = static_cast<LONG>(row) * planes.width + static_cast<LONG>(column);
        for (const T* band : planes.bands)
            sources[i].push_back(band[m]);
    }
    for (LONG n = 0; n < count; ++n) {
        // Eight unlabelled pixels at once.
        if ((n & 7) == 0 && planes.labelled[n >> 3] == 0) {
            n += 7;
            continue;
        }
        if (!planes.IsLabelled(n))
            continue;
        const std::int32_t label = planes.labels[n];
        if (label < 0 || static_cast<size_t>(label) >= seeds.size())
            return E_INVALIDARG;
        const SeedPoint& seed = seeds[label];
        if (seed.fillValue == -1.0 && sources[label].empty())
            return E_INVALIDARG;
        for (size_t b = 0; b < planes.bands.size(); ++b)
            planes.bands[b][n] = seed.fillValue == -1.0 ? sources[label][b]
                                                        : integer_store::StoreTruncated<T>(seed.fillValue);
    }
    return S_OK;
}

// Runs kernel on the blocks' planes of the frame block's pixel type.
template <class Kernel>
HRESULT Dispatch(IPixelBlock* frame, IPixelBlock* labels, Kernel&& kernel)
{
    return GuardedCall([&] {
        BlockShape shape;
        HRESULT hr = Shape(frame, labels, &shape);
        if (hr != S_OK)
            return hr;
        if (shape.planes > c_maxBands)
            return E_NOTIMPL;
        return VisitRealPixelType(shape.type, [&](auto tag) -> HRESULT {
            using T = typename decltype(tag)::Value;
            return kernel(PlanesOf<T>(frame, labels));
        });
    });
}

}  // namespace

HRESULT GrowRegion(const SeedPoint& seed, LONG column, LONG row, LONG label, BitMask& visited, IPixelBlock* frame,
                   IPixelBlock* labels)
{
    return GuardedCall([&] {
        BlockShape shape;
        HRESULT hr = Shape(frame, labels, &shape);
        if (hr != S_OK)
            return hr;
        if (column < 0 || row < 0 || column >= shape.width || row >= shape.height)
            return E_FAIL;
        visited.SetAllInvalid();
        const LONG r = RingDistance(seed.growthRadius, shape.width, shape.height);
        const LONG top = std::max(row - r, 0), left = std::max(column - r, 0);
        const LONG bottom = std::min(row + r, shape.height - 1), right = std::min(column + r, shape.width - 1);
        visited.SetValid(left, top, right - left + 1, 1);
        visited.SetValid(left, bottom, right - left + 1, 1);
        visited.SetValid(left, top, 1, bottom - top + 1);
        visited.SetValid(right, top, 1, bottom - top + 1);
        return Dispatch(frame, labels, [&](auto planes) { return Grow(seed, column, row, label, visited, planes); });
    });
}

HRESULT UpdatePixels(const std::vector<SeedPoint>& seeds, const Frame& frame, IPixelBlock* frameBlock,
                     IPixelBlock* labels)
{
    return Dispatch(frameBlock, labels, [&](auto planes) { return Paint(seeds, frame, planes); });
}

}  // namespace region_grow
