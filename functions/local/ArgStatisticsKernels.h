// The pixel kernels of the arg-statistics function: one output band of one block computed from an
// ordered list of planes (every band of every input, in order, numbered from 0). Per pixel:
//   argmax / argmin  the plane of the largest / smallest value; where that value lies in more than
//                    one plane, UndefinedClass (or NoData when it is negative). A NaN in plane 0
//                    stays the extreme; a later NaN never wins and never ties;
//   argmedian        the plane of the value at position n / 2 of the sorted values (the upper
//                    middle for an even n); NaNs sort after every number;
//   duration         the length of the longest run of consecutive planes whose values lie in
//                    [MinValue, MaxValue]; on integer planes the range shrinks to the whole values
//                    inside it (MinValue rounded up, MaxValue down), so that 2 is not within
//                    [2.5, 5]; on 32-bit float planes both ends are taken at float precision
//                    (0.3 stands for the float nearest to it); a NaN is never within it.
// Every pixel of the output is written: 0 where the mask marks it invalid, the statistic elsewhere.
// Plane numbers, run lengths and UndefinedClass are stored by plain conversion, so the caller
// picks an output type that holds them.
//
// The input and output types and the statistic are resolved once per block. Argmax, argmin and
// duration walk the planes in the outer loop over a chunk of pixels whose running state stays in
// the cache, so every plane streams once and the inner loops are branch-free; argmedian counts
// ranks the same way over few planes, and over many selects (nth_element) in one scratch list
// reused for every pixel.
#pragma once

#include "interfaces/local.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace argstatistics {

struct Parameters {
    LONG statistic = toviArgStatisticsMaximum;
    // The pixel type of every plane.
    rstPixelType inputType = PT_UNKNOWN;
    double minValue = 0.0;
    double maxValue = 0.0;
    LONG undefinedClass = 100;
};

// One block: each plane and the output hold count pixels in one layout; mask is the output's
// packed validity (pixel p at bit 0x80 >> (p % 8) of byte p / 8), on entry the AND of every
// plane's.
struct Block {
    std::span<const void* const> planes;
    rstPixelType outputType = PT_UNKNOWN;
    void* out = nullptr;
    BYTE* mask = nullptr;
    LONG count = 0;
};

namespace detail {

// Pixels whose running state is kept at once; a multiple of 8, so that chunks start on mask bytes.
constexpr LONG c_chunk = 1024;

inline bool IsValid(const BYTE* mask, LONG p) { return (mask[p >> 3] & (0x80 >> (p & 7))) != 0; }
inline void SetInvalid(BYTE* mask, LONG p) { mask[p >> 3] &= static_cast<BYTE>(~(0x80 >> (p & 7))); }

template <class In, class Out>
struct Target {
    const In* const* planes;
    LONG n;
    Out* out;
    BYTE* mask;
    LONG count;
};

// One plane more for the running extremes of m pixels: a strictly better value takes over, an
// equal one marks a tie (-1).
template <bool Max, class In>
void Step(const In* __restrict values, LONG m, std::int32_t j, In* __restrict best, std::int32_t* __restrict index)
{
    for (LONG p = 0; p < m; ++p) {
        const In x = values[p];
        const In b = best[p];
        const bool better = Max ? x > b : x < b;
        const std::int32_t kept = x == b ? -1 : index[p];
        index[p] = better ? j : kept;
        best[p] = better ? x : b;
    }
}

template <bool Max, class In, class Out>
void Extreme(const Target<In, Out>& t, LONG undefinedClass)
{
    In best[c_chunk];
    std::int32_t index[c_chunk];
    for (LONG start = 0; start < t.count; start += c_chunk) {
        const LONG m = std::min(c_chunk, t.count - start);
        // Without planes there is no answer: every pixel takes the UndefinedClass.
        std::fill_n(index, m, t.n > 0 ? 0 : -1);
        if (t.n > 0)
            std::copy_n(t.planes[0] + start, m, best);
        for (LONG j = 1; j < t.n; ++j)
            Step<Max>(t.planes[j] + start, m, j, best, index);
        Out* const out = t.out + start;
        const BYTE* const mask = t.mask + start / 8;
        for (LONG p = 0; p < m; ++p) {
            const LONG answer = index[p] >= 0 ? index[p] : undefinedClass;
            out[p] = IsValid(mask, p) ? static_cast<Out>(answer) : Out{0};
        }
        if (undefinedClass >= 0)
            continue;
        for (LONG p = 0; p < m; ++p)
            if (index[p] < 0) {
                t.out[start + p] = 0;
                SetInvalid(t.mask, start + p);
            }
    }
}

// a sorts before b: numbers in their order, NaNs after every number and equal among themselves.
template <class In>
inline bool Less(In a, In b)
{
    if constexpr (std::is_floating_point_v<In>)
        return (a < b) | ((b != b) & (a == a));
    else
        return a < b;
}

// (value, plane) pairs ordered by value alone; NaNs after every number and equal among
// themselves, so that the order stays a strict weak ordering for the selection.
template <class In>
struct ArgPairCompare {
    bool operator()(const std::pair<In, std::int32_t>& a, const std::pair<In, std::int32_t>& b) const
    {
        return Less(a.first, b.first);
    }
};

// Up to this many planes the median counts ranks: each plane's rank among the pixel's values (ties
// broken by plane order, so that exactly one plane holds rank n / 2) is summed over branch-free
// passes along a chunk of pixels, n * n passes that beat a selection per pixel while n is small.
constexpr LONG c_rankedMedianPlanes = 16;

// rank[p] += 1 where other's value sorts before mine; an equal value sorts before when its plane
// comes first.
template <class In>
void CountBefore(const In* __restrict mine, const In* __restrict other, bool otherFirst, LONG m,
                 std::int32_t* __restrict rank)
{
    if (otherFirst)
        for (LONG p = 0; p < m; ++p)
            rank[p] += !Less(mine[p], other[p]);
    else
        for (LONG p = 0; p < m; ++p)
            rank[p] += Less(other[p], mine[p]);
}

template <class In, class Out>
void RankedMedian(const Target<In, Out>& t)
{
    std::int32_t rank[c_chunk], answer[c_chunk];
    for (LONG start = 0; start < t.count; start += c_chunk) {
        const LONG m = std::min(c_chunk, t.count - start);
        // Every pixel's answer is set by the one plane of its middle rank; the planes before it
        // keep a value that must already be one.
        std::fill_n(answer, m, 0);
        for (LONG j = 0; j < t.n; ++j) {
            const In* mine = t.planes[j] + start;
            std::fill_n(rank, m, 0);
            for (LONG k = 0; k < t.n; ++k)
                if (k != j)
                    CountBefore(mine, t.planes[k] + start, k < j, m, rank);
            for (LONG p = 0; p < m; ++p)
                answer[p] = rank[p] == t.n / 2 ? j : answer[p];
        }
        Out* const out = t.out + start;
        const BYTE* const mask = t.mask + start / 8;
        for (LONG p = 0; p < m; ++p)
            out[p] = IsValid(mask, p) ? static_cast<Out>(answer[p]) : Out{0};
    }
}

// Without planes a pixel has no median: it becomes NoData.
template <class In, class Out>
void ComputeMedian(const Target<In, Out>& t)
{
    if (t.n > 0 && t.n <= c_rankedMedianPlanes)
        return RankedMedian(t);
    std::vector<std::pair<In, std::int32_t>> pairs(static_cast<size_t>(t.n));
    const auto middle = pairs.begin() + t.n / 2;
    for (LONG pixel = 0; pixel < t.count; ++pixel) {
        t.out[pixel] = 0;
        if (!IsValid(t.mask, pixel))
            continue;
        if (t.n == 0) {
            SetInvalid(t.mask, pixel);
            continue;
        }
        for (LONG j = 0; j < t.n; ++j)
            pairs[static_cast<size_t>(j)] = {t.planes[j][pixel], static_cast<std::int32_t>(j)};
        std::nth_element(pairs.begin(), middle, pairs.end(), ArgPairCompare<In>());
        t.out[pixel] = static_cast<Out>(middle->second);
    }
}

// The duration range in the plane type: integer planes take exactly the whole values within
// [minValue, maxValue], float planes the bounds rounded to float. False when no value of In lies
// in it (a NaN bound included). Integer bounds are rounded inward, not truncated toward zero:
// truncation counted values outside the range (2 within [2.5, 5], -2 within [-5, -2.5]). Bounds
// beyond the type are held at its ends, where a cast has no defined result.
template <class In>
bool DurationRange(double minValue, double maxValue, In* lo, In* hi)
{
    if (std::isnan(minValue) || std::isnan(maxValue))
        return false;
    if constexpr (std::is_integral_v<In>) {
        const double low = std::max(std::ceil(minValue), static_cast<double>(std::numeric_limits<In>::lowest()));
        const double high = std::min(std::floor(maxValue), static_cast<double>(std::numeric_limits<In>::max()));
        if (!(low <= high))
            return false;
        *lo = static_cast<In>(low);
        *hi = static_cast<In>(high);
        return true;
    } else if constexpr (std::is_same_v<In, float>) {
        *lo = NearestFloat(minValue);
        *hi = NearestFloat(maxValue);
        return *lo <= *hi;
    } else {
        *lo = minValue;
        *hi = maxValue;
        return minValue <= maxValue;
    }
}

template <class In, class Out>
void Duration(const Target<In, Out>& t, double minValue, double maxValue)
{
    In lo{}, hi{};
    const bool anyInRange = DurationRange(minValue, maxValue, &lo, &hi);
    // Runs are counted in 32 bits and only the longest is converted to the output type: a
    // counter of the output type would wrap within a run longer than it holds, and the longest
    // run would be chosen among wrapped lengths (a signed counter would overflow).
    std::int32_t run[c_chunk], longest[c_chunk];
    for (LONG start = 0; start < t.count; start += c_chunk) {
        const LONG m = std::min(c_chunk, t.count - start);
        std::fill_n(run, m, 0);
        std::fill_n(longest, m, 0);
        for (LONG j = 0; anyInRange && j < t.n; ++j) {
            const In* values = t.planes[j] + start;
            for (LONG p = 0; p < m; ++p) {
                const In x = values[p];
                const bool inside = (lo <= x) & (x <= hi);
                run[p] = inside ? run[p] + 1 : 0;
                longest[p] = std::max(longest[p], run[p]);
            }
        }
        Out* const out = t.out + start;
        const BYTE* const mask = t.mask + start / 8;
        for (LONG p = 0; p < m; ++p)
            out[p] = IsValid(mask, p) ? static_cast<Out>(longest[p]) : Out{0};
    }
}

template <class In, class Out>
void Run(const Parameters& parameters, const Block& block)
{
    std::vector<const In*> planes(block.planes.size());
    for (size_t j = 0; j < planes.size(); ++j)
        planes[j] = static_cast<const In*>(block.planes[j]);
    const Target<In, Out> target{planes.data(), static_cast<LONG>(planes.size()), static_cast<Out*>(block.out),
                                 block.mask, block.count};
    switch (parameters.statistic) {
    case toviArgStatisticsMaximum: Extreme<true>(target, parameters.undefinedClass); break;
    case toviArgStatisticsMinimum: Extreme<false>(target, parameters.undefinedClass); break;
    case toviArgStatisticsMedian: ComputeMedian(target); break;
    default: Duration(target, parameters.minValue, parameters.maxValue); break;
    }
}

}  // namespace detail

// Fills block.out (and clears mask bits of argmax/argmin pixels without an answer when
// UndefinedClass is negative, of argmedian pixels without planes). E_NOTIMPL, with nothing
// written, for an input or output type outside 0 .. 10; S_OK with nothing written for a
// statistic outside 0 .. 3.
HRESULT Compute(const Parameters& parameters, const Block& block);

}  // namespace argstatistics
