// Arctangents for the pixel kernels: a polynomial on [0, 1] (absolute error below 1e-7 radians,
// no table, no branch in the polynomial) with the octant reductions of atan and atan2, so that
// loops over whole rows vectorise where the library's calls would not.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace fast_math {

inline constexpr double c_pi = 3.14159265358979323846;
inline constexpr double c_halfPi = c_pi / 2;

// atan(r) for 0 <= r <= 1.
inline double AtanUnit(double r)
{
    const double s = r * r;
    return r * (1.0 + s * (-0.3333314528 + s * (0.1999355085 + s * (-0.1420889944 + s * (0.1065626393 +
                s * (-0.0752896400 + s * (0.0429096138 + s * (-0.0161657367 + s * 0.0028662257))))))));
}

// atan(x); NaN gives NaN, the infinities +-pi/2.
inline double Atan(double x)
{
    const double a = std::fabs(x);
    const double angle = a <= 1.0 ? AtanUnit(a) : c_halfPi - AtanUnit(1.0 / a);
    return std::copysign(angle, x);
}

// atan2(y, x) in [-pi, pi]; 0 for (0, 0); NaN when either is NaN.
inline double Atan2(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double high = ax > ay ? ax : ay, low = ax > ay ? ay : ax;
    double angle = high == 0.0 ? 0.0 : AtanUnit(low / high);
    if (ay > ax)
        angle = c_halfPi - angle;
    if (x < 0.0)
        angle = c_pi - angle;
    return std::isnan(x) || std::isnan(y) ? x + y : std::copysign(angle, y);
}

// atan2f(y, x) as the C library computes it, rounding for rounding (fdlibm's reduction of the
// ratio to five intervals, its polynomial in single precision, pi added back in two parts), but
// with every interval computed and one selected, so that loops over whole rows vectorise. *unsure
// is set where the library takes a path of its own: a side zero, infinite or NaN, or a ratio
// beyond 2^25 or below 2^-100; the answer there is not the library's. The arithmetic must not be
// contracted into fused multiply-adds (no -ffp-contract=fast with FMA enabled).
[[gnu::always_inline]] inline float Atan2Single(float y, float x, std::uint8_t* unsure)
{
    // Per interval of the ratio r: t = (scale r - shift) / (base + slope r), which is r itself
    // below 0.4375 and, above, the library's reduction with the same roundings, and atan(r) =
    // high - ((t p(t) - low) - t), which below 0.4375 is its t - t p(t).
    constexpr float c[] = {3.3333334327e-01f, -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
                           9.0908870101e-02f, -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
                           4.9768779427e-02f, -3.6531571299e-02f, 1.6285819933e-02f};
    constexpr float pi = 3.1415927410e+00f, piLow = -8.7422776573e-08f;
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float r = ay / ax;
    // The value of r's interval, selected through bit masks: the compiler turns conditional
    // expressions here into branches that keep the loop from vectorising.
    const std::uint32_t masks[] = {-std::uint32_t{r >= 0.4375f}, -std::uint32_t{r >= 0.6875f},
                                   -std::uint32_t{r >= 1.1875f}, -std::uint32_t{r >= 2.4375f}};
    const auto pick = [&masks](float below, float first, float second, float third, float beyond) {
        std::uint32_t value = std::bit_cast<std::uint32_t>(below);
        const float above[] = {first, second, third, beyond};
        for (int i = 0; i < 4; ++i)
            value = (std::bit_cast<std::uint32_t>(above[i]) & masks[i]) | (value & ~masks[i]);
        return std::bit_cast<float>(value);
    };
    const float t = (pick(1.0f, 2.0f, 1.0f, 1.0f, 0.0f) * r - pick(0.0f, 1.0f, 1.0f, 1.5f, 1.0f)) /
                    (pick(1.0f, 2.0f, 1.0f, 1.0f, 0.0f) + pick(0.0f, 1.0f, 1.0f, 1.5f, 1.0f) * r);
    const float z = t * t, w = z * z;
    const float odd = z * (c[0] + w * (c[2] + w * (c[4] + w * (c[6] + w * (c[8] + w * c[10])))));
    const float even = w * (c[1] + w * (c[3] + w * (c[5] + w * (c[7] + w * c[9]))));
    const float high = pick(0.0f, 4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f);
    const float low = pick(0.0f, 5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f);
    const float atanR = high - ((t * (odd + even) - low) - t);
    const float angle = x < 0.0f ? pi - (atanR - piLow) : atanR;
    *unsure = static_cast<std::uint8_t>(!(ax > 0.0f) | !(ay > 0.0f) | !(ax < INFINITY) | !(ay < INFINITY) |
                                        !(r < 33554432.0f) | !(r > 0x1p-100f));
    return y < 0.0f ? -angle : angle;
}

}  // namespace fast_math
