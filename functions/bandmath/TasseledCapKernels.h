// The tasselled-cap (Kauth-Thomas) transformation: the coefficient table of the nine sensors and
// the kernel that computes every component of a block in one pass over the input planes.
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
using Table = std::array<std::array<Row, 8>, c_sensorCount>;

// coefficient[sensor][component][band]; entries not listed are 0.
inline constexpr Table c_coefficients = {{
    // 0 Landsat-7-ETM+
    {{{0.3561, 0.3972, 0.3904, 0.6966, 0.2286, 0.1596, 0},
      {-0.3344, -0.3544, -0.4556, 0.6966, -0.0242, -0.263, 0},
      {0.2626, 0.2141, 0.0926, 0.0656, -0.7629, -0.5388, 0},
      {0.0805, -0.0498, 0.195, -0.1327, 0.5752, -0.7775, 0},
      {-0.7252, -0.0202, 0.6683, 0.0631, -0.1494, -0.0274, 0},
      {0.4, -0.8172, 0.3832, 0.0602, -0.1095, 0.0985, 0}}},
    // 1 Landsat-5-TM, with constants
    {{{0.2909, 0.2493, 0.4806, 0.5568, 0.4438, 0.1706, 10.3695},
      {-0.2728, -0.2174, -0.5508, 0.722, 0.0733, -0.1648, -0.731},
      {0.1446, 0.1761, 0.3322, 0.3396, -0.621, 0.4186, -3.3828},
      {0.8461, -0.0731, -0.464, -0.0032, -0.0492, 0.0119, 0.7879},
      {0.0549, -0.0232, 0.0339, -0.1937, 0.4162, -0.7823, -2.475},
      {0.1186, -0.8069, 0.4094, 0.0571, -0.0228, 0.022, -0.0336}}},
    // 2 Landsat-4-TM
    {{{0.3037, 0.2793, 0.4743, 0.5585, 0.5082, 0.1863, 0},
      {-0.2848, -0.2435, -0.5436, 0.7243, 0.084, -0.18, 0},
      {0.1509, 0.1973, 0.3279, 0.3406, -0.7112, -0.4572, 0},
      {0.8832, -0.0819, -0.458, -0.0032, -0.0563, 0.013, 0},
      {0.0573, -0.026, 0.0335, -0.1943, 0.4766, -0.8545, 0},
      {0.1238, -0.9038, 0.4041, 0.0573, -0.0261, 0.024, 0}}},
    // 3 Landsat MSS
    {{{0.433, 0.632, 0.586, 0.264},
      {-0.29, -0.562, 0.6, 0.491},
      {-0.829, 0.522, -0.039, 0.194},
      {0.223, 0.012, -0.543, 0.81}}},
    // 4 IKONOS-2
    {{{0.326, 0.509, 0.56, 0.567},
      {-0.311, -0.356, -0.325, 0.819},
      {-0.612, -0.312, 0.722, -0.081},
      {-0.65, 0.719, -0.243, -0.031}}},
    // 5 QuickBird
    {{{0.319, 0.542, 0.49, 0.604},
      {-0.121, -0.331, -0.517, 0.78},
      {0.652, 0.375, -0.639, -0.163},
      {0.677, -0.675, 0.292, 0.011}}},
    // 6 Landsat 8
    {{{0.3029, 0.2786, 0.4733, 0.5599, 0.508, 0.1872, 0},
      {-0.2941, -0.243, -0.5424, 0.7276, 0.0713, -0.1608, 0},
      {0.1511, 0.1973, 0.3283, 0.3407, -0.7117, -0.4559, 0},
      {0.8239, 0.0849, 0.4396, -0.058, 0.2013, -0.2773, 0},
      {-0.3294, -0.0557, 0.1056, 0.1855, -0.4349, 0.8085, 0},
      {0.1079, -0.9023, 0.4119, 0.0575, -0.0259, 0.0252, 0}}},
    // 7 WorldView-2
    {{{-0.060436, 0.012147, 0.125846, 0.313039, 0.412175, 0.482758, -0.160654, 0.67351},
      {-0.140191, -0.206224, -0.215854, -0.314441, -0.410892, 0.095786, 0.600549, 0.503672},
      {-0.270951, -0.315708, -0.317263, -0.242544, -0.256463, -0.09655, -0.742535, 0.20243},
      {0.546979, 0.392244, 0.232894, -0.151027, -0.540102, 0.327952, -0.24374, 0.10601},
      {0.267866, 0.308146, 0.000612, -0.067485, 0.166343, -0.754436, -0.035407, 0.480251},
      {0.514241, -0.023394, -0.8018751, 0.069436, 0.206846, 0.164753, 0.032835, -0.071435},
      {0.117733, -0.293298, -0.008261, 0.808922, -0.445007, -0.206894, 0.019853, 0.06679},
      {0.504021, -0.722684, 0.358508, -0.240345, 0.187906, -0.042093, -0.006202, 0.01668}}},
    // 8 RapidEye
    {{{0.2435, 0.3448, 0.4881, 0.493, 0.5835},
      {-0.2216, -0.2319, -0.4622, -0.2154, 0.7981},
      {-0.7564, -0.3916, 0.5049, 0.14, 0.0064}}},
}};

// One block: bands input planes (4 to 8) of count pixels, components output planes.
struct Block {
    LONG sensor = -1;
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
    const auto& rows = c_coefficients[block.sensor];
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
// other than unsigned 8-bit and 16-bit, E_INVALIDARG for a sensor outside 0 to 8, band counts
// outside 4 to 8 or more components than the sensor has rows; nothing is written then.
inline HRESULT Compute(const Block& block)
{
    if (block.sensor < 0 || block.sensor >= c_sensorCount || block.bands < 4 || block.bands > 8 ||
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
