// The tasselled-cap (Kauth-Thomas) transformation: the shape of the coefficient table of the nine
// sensors (the function object holds the values) and the kernel that computes every component of a
// block in one pass over the input planes with the rows it is handed.
//
// Component c of a pixel is the sum of coefficient[c][b] * band b over the sensor's bands; the
// six-band sensors add column 6 as a constant. An output pixel is valid where every input band is
// valid, and holds 0 where it is not. Integer outputs are bounded to their type's range (signed
// 8-bit to -127 .. 127) before rounding half up (floor(v + 0.5)); float outputs take v.
#pragma once

#include "model/ValidPixels.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelTypes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tasseledcap {

constexpr LONG c_sensorCount = 9;
using Row = std::array<double, 8>;
using Rows = std::array<Row, 8>;  // one sensor's rows, indexed by component
using Table = std::array<Rows, c_sensorCount>;

// One block: bands input planes (4 to 8) of count pixels, components output planes.
struct Block {
    const Rows* rows = nullptr;  // the sensor's coefficient rows
    LONG bands = 0;
    LONG components = 0;
    rstPixelType inputType = PT_UNKNOWN;
    rstPixelType outputType = PT_UNKNOWN;
    std::array<const void*, 8> in{};
    std::array<void*, 8> out{};
    const BYTE* mask = nullptr;  // valid where every input band is valid
    LONG count = 0;
};

namespace detail {

// The bounds of an output type before rounding; signed 8-bit stops at -127.
template <class TOut>
constexpr double Lowest()
{
    return std::is_same_v<TOut, std::int8_t> ? -127.0 : static_cast<double>(std::numeric_limits<TOut>::lowest());
}

template <class TOut>
inline TOut Store(double v)
{
    if constexpr (std::is_floating_point_v<TOut>) {
        return static_cast<TOut>(v);
    } else {
        constexpr double low = Lowest<TOut>(), high = static_cast<double>(std::numeric_limits<TOut>::max());
        v = v < low ? low : (v > high ? high : v);
        return static_cast<TOut>(std::floor(v + 0.5 > high ? high : v + 0.5));
    }
}

// Component c of a pixel: the weighted bands of the sensor, in band order, then the constant of
// the six-band sensors.
template <class TIn>
inline double Component(const Row& row, const std::array<const TIn*, 8>& in, LONG bands, LONG n)
{
    double v = 0.0;
    for (LONG b = 0; b < bands; ++b)
        v += row[b] * static_cast<double>(in[b][n]);
    return bands == 6 ? v + row[6] : v;
}

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void KT_TasselCap2(const Block& block)
{
    const Rows& rows = *block.rows;
    std::array<const TIn*, 8> in{};
    for (LONG b = 0; b < block.bands; ++b)
        in[b] = static_cast<const TIn*>(block.in[b]);
    for (LONG c = 0; c < block.components; ++c) {
        TOut* out = static_cast<TOut*>(block.out[c]);
        std::memset(out, 0, sizeof(TOut) * static_cast<size_t>(block.count));
        const Row row = rows[c];
        valid_pixels::ForValid(block.mask, block.count,
                               [&](LONG n) { out[n] = Store<TOut>(Component(row, in, block.bands, n)); });
    }
}

}  // namespace detail

// Computes every component plane. E_NOTIMPL for an output type outside 3 to 10 or an input type
// other than unsigned 8-bit and 16-bit, E_INVALIDARG without rows, for band counts outside 4 to 8
// or more components than the sensor has rows; nothing is written then.
inline HRESULT Compute(const Block& block)
{
    if (!block.rows || block.bands < 4 || block.bands > 8 ||
        block.components < 1 || block.components > 8)
        return E_INVALIDARG;
    if (block.outputType < PT_UCHAR || block.outputType > PT_DOUBLE ||
        (block.inputType != PT_UCHAR && block.inputType != PT_USHORT))
        return E_NOTIMPL;
    return VisitRealPixelType(block.outputType, [&](auto out) {
        using Out = decltype(out);
        return VisitRealPixelType(block.inputType, [&](auto in) -> HRESULT {
            using In = decltype(in);
            if constexpr (Out::code >= PT_UCHAR && (In::code == PT_UCHAR || In::code == PT_USHORT)) {
                detail::KT_TasselCap2<typename Out::Value, typename In::Value>(block);
                return S_OK;
            } else {
                return E_NOTIMPL;  // never reached: refused above
            }
        });
    });
}

}  // namespace tasseledcap
