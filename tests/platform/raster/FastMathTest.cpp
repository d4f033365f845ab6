// The fast arctangents against the library's over sweeps of slopes and of angles round the circle, and
// the single-precision one bit for bit.
#include "platform/raster/FastMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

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

// Bit for bit the library's single-precision atan2 wherever it claims to be: every octant, sides
// from a thousandth to thousands, ratios by the million near each interval bound of its reduction.
TEST(FastMath, Atan2SingleIsTheLibrarysWhereSure)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> side(-4096.0f, 4096.0f);
    std::uniform_int_distribution<int> exponent(-12, 12);
    long mismatches = 0, sure = 0;
    const auto check = [&](float y, float x) {
        std::uint8_t unsure = 0;
        const float angle = fast_math::Atan2Single(y, x, &unsure);
        if (unsure)
            return;
        ++sure;
        mismatches += std::bit_cast<std::uint32_t>(angle) != std::bit_cast<std::uint32_t>(std::atan2(y, x));
    };
    for (int i = 0; i < 2000000; ++i)
        check(std::ldexp(side(generator), exponent(generator)), std::ldexp(side(generator), exponent(generator)));
    for (float bound : {0.4375f, 0.6875f, 1.1875f, 2.4375f, 1.0f})
        for (float r = bound * 0.999f; r < bound * 1.001f; r = std::nextafter(r, 2.0f * r))
            for (float x : {1.5f, -3.0f})
                check(r * x, x), check(-r * x, x);
    EXPECT_EQ(0, mismatches);
    EXPECT_GT(sure, 2000000);

    std::uint8_t unsure = 0;
    const std::pair<float, float> ownPaths[] = {{0.0f, -1.0f}, {1.0f, 0.0f}, {1.0f, INFINITY}, {NAN, 1.0f}, {1e30f, 1e-10f}};
    for (const auto& side : ownPaths) {
        fast_math::Atan2Single(side.first, side.second, &unsure);
        EXPECT_TRUE(unsure) << side.first << ", " << side.second;
    }
}
