// Arctangents for the pixel kernels: a polynomial on [0, 1] (absolute error below 1e-7 radians,
// no table, no branch in the polynomial) with the octant reductions of atan and atan2, so that
// loops over whole rows vectorise where the library's calls would not.
#pragma once

#include <cmath>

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

}  // namespace fast_math
