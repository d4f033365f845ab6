// The window statistics of the resample function: each output pixel is the mean, the smallest or
// the largest valid input cell of the window it covers, or the mean vector of a magnitude and a
// direction band. Windows of neighbouring pixels share an input row or column when their exact
// border falls well inside a cell (fraction in [0.2, 0.8)), and never leave a cell out between
// them.
#pragma once

#include "interfaces/resampling.h"
#include "platform/raster/IntegerStore.h"
#include "platform/win/wintypes.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace resample_kernels {

// Input cells [begin, end) of one output row or column.
struct Span {
    LONG begin = 0;
    LONG end = 0;
};

// The windows of outputs pixels over inputs cells. Products in 64 bits: a wide block at a large
// ratio overflows 32.
inline std::vector<Span> Windows(LONG inputs, LONG outputs)
{
    std::vector<Span> spans(static_cast<size_t>(outputs));
    for (LONG i = 0; i < outputs; ++i) {
        const double low = static_cast<double>(std::int64_t{inputs} * i) / outputs + 0.2;
        const double high = static_cast<double>(std::int64_t{inputs} * (i + 1)) / outputs + 0.8;
        spans[static_cast<size_t>(i)] = {static_cast<LONG>(low), std::min(inputs, static_cast<LONG>(high))};
    }
    return spans;
}

inline bool IsValid(const BYTE* mask, size_t n) { return (mask[n >> 3] & (0x80 >> (n & 7))) != 0; }
inline void ClearValid(BYTE* mask, size_t n) { mask[n >> 3] &= static_cast<BYTE>(~(0x80 >> (n & 7))); }

// A result stored the pixel type's way: integers truncated through their intermediate (keeping
// its low bits), floats rounded, beyond float's range to the infinity of that side.
template <class T>
T Store(double v)
{
    if constexpr (std::is_same_v<T, float>)
        return std::abs(v) > FLT_MAX && std::isfinite(v) ? static_cast<float>(v > 0 ? INFINITY : -INFINITY)
                                                          : static_cast<float>(v);
    else
        return integer_store::StoreTruncated<T>(v);
}

// The statistic of one output pixel, fed the input cells of its window one by one.
template <class T>
struct Average {
    const T* in;
    T* out;
    double sum = 0.0;
    void Reset() { sum = 0.0; }
    void Add(size_t cell) { sum += static_cast<double>(in[cell]); }
    void Put(size_t pixel, LONG count) { out[pixel] = Store<T>(sum / count); }
};

template <class T>
struct Minimum {
    const T* in;
    T* out;
    double least = DBL_MAX;
    void Reset() { least = DBL_MAX; }
    void Add(size_t cell)
    {
        const double v = static_cast<double>(in[cell]);
        if (least > v)
            least = v;
    }
    void Put(size_t pixel, LONG) { out[pixel] = Store<T>(least); }
};

template <class T>
struct Maximum {
    const T* in;
    T* out;
    double most = -DBL_MAX;
    void Reset() { most = -DBL_MAX; }
    void Add(size_t cell)
    {
        const double v = static_cast<double>(in[cell]);
        if (v > most)
            most = v;
    }
    void Put(size_t pixel, LONG) { out[pixel] = Store<T>(most); }
};

// Magnitude in plane 0, direction in degrees (0 along the cosine axis) in plane 1.
template <class T>
struct VectorMean {
    static constexpr double c_pi = 3.141592653589793;
    const T* magnitude;
    const T* direction;
    T* outMagnitude;
    T* outDirection;
    double x = 0.0;
    double y = 0.0;
    void Reset() { x = y = 0.0; }
    void Add(size_t cell)
    {
        const double v = static_cast<double>(magnitude[cell]);
        const double angle = static_cast<double>(direction[cell]) * c_pi / 180.0;
        x += v * std::cos(angle);
        y += v * std::sin(angle);
    }
    void Put(size_t pixel, LONG count)
    {
        const double mx = x / count, my = y / count;
        outMagnitude[pixel] = Store<T>(std::sqrt(mx * mx + my * my));
        outDirection[pixel] = Store<T>(std::atan2(my, mx) * 180.0 / c_pi);
    }
};

// Input a x b cells, output width x height pixels.
struct WindowGrid {
    LONG a = 0;
    LONG b = 0;
    LONG width = 0;
    LONG height = 0;
};

// Runs statistic over every output pixel's window: a pixel without valid input cells is made
// invalid and keeps its value; the others stay valid (the caller sets the output mask first).
template <class Statistic>
void Resample(const WindowGrid& g, const BYTE* inMask, BYTE* outMask, Statistic statistic)
{
    const std::vector<Span> rows = Windows(g.b, g.height);
    const std::vector<Span> columns = Windows(g.a, g.width);
    for (LONG i = 0; i < g.height; ++i) {
        const Span r = rows[static_cast<size_t>(i)];
        for (LONG c = 0; c < g.width; ++c) {
            const size_t pixel = static_cast<size_t>(i) * g.width + c;
            const Span s = columns[static_cast<size_t>(c)];
            statistic.Reset();
            LONG count = 0;
            for (LONG y = r.begin; y < r.end; ++y) {
                const size_t row = static_cast<size_t>(y) * g.a;
                for (LONG x = s.begin; x < s.end; ++x)
                    if (IsValid(inMask, row + x)) {
                        ++count;
                        statistic.Add(row + x);
                    }
            }
            if (count == 0)
                ClearValid(outMask, pixel);
            else
                statistic.Put(pixel, count);
        }
    }
}

}  // namespace resample_kernels
