// The fast arctangents against the library's over sweeps of slopes and of angles round the circle.
#include "platform/raster/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FastMath, AtanStaysWithinATenthOfAMicroradian)
{
    double worst = 0;
    for (double x = -50; x <= 50; x += 0.00137)
        worst = std::max(worst, std::abs(fast_math::Atan(x) - std::atan(x)));
    EXPECT_LT(worst, 1e-7);
    EXPECT_DOUBLE_EQ(fast_math::c_halfPi, fast_math::Atan(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(std::isnan(fast_math::Atan(NAN)));
}

TEST(FastMath, Atan2CoversEveryOctant)
{
    double worst = 0;
    for (double angle = -3.14159; angle <= 3.14159; angle += 0.0007)
        for (double radius : {1e-3, 1.0, 250.0}) {
            const double y = radius * std::sin(angle), x = radius * std::cos(angle);
            worst = std::max(worst, std::abs(fast_math::Atan2(y, x) - std::atan2(y, x)));
        }
    EXPECT_LT(worst, 1e-7);
    EXPECT_EQ(0.0, fast_math::Atan2(0.0, 0.0));
    EXPECT_DOUBLE_EQ(fast_math::c_pi, fast_math::Atan2(0.0, -1.0));
    EXPECT_DOUBLE_EQ(-fast_math::c_halfPi, fast_math::Atan2(-2.0, 0.0));
    EXPECT_TRUE(std::isnan(fast_math::Atan2(NAN, 1.0)));
}
