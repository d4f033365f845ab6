/*
 * Pins the exact bytes of the NaN and infinity constants, and the order that s_CompareNaNAware
 * gives when NaN must come first or last.
 */
#include "runtime/NumericConstants.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::array<unsigned char, 8> BytesOf(double value)
{
    std::array<unsigned char, 8> bytes;
    // Comparing bytes is needed because NaN is unequal even to itself. The bytes come lowest
    // address first, so the expected patterns assume a little-endian machine.
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

TEST(NumericConstants, ConstantsHaveTheirBitPatterns)
{
    EXPECT_EQ(BytesOf(NumericConstants::TheNaN), (std::array<unsigned char, 8>{0x01, 0, 0, 0, 0, 0, 0xF8, 0x7F}));
    EXPECT_EQ(BytesOf(NumericConstants::TheInfinity), (std::array<unsigned char, 8>{0, 0, 0, 0, 0, 0, 0xF0, 0x7F}));
}

TEST(NumericConstants, CompareNaNAwarePlacesNaN)
{
    const double nan = NumericConstants::TheNaN;
    const double otherNaN = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double a;
        double b;
        bool nanLast;
        int expected;
    };
    // Two NaNs compare equal whatever their bits. Against 3.0, NaN gives 1 with nanLast and -1
    // without; between ordinary numbers the flag changes nothing.
    const Row rows[] = {
        {nan, 3.0, true, 1},    {nan, 3.0, false, -1},      {3.0, nan, true, -1},     {3.0, nan, false, 1},
        {nan, otherNaN, false, 0}, {nan, nan, true, 0},     {2.0, 1.0, true, 1},      {2.0, 1.0, false, 1},
        {1.0, 2.0, true, -1},   {0.0, -0.0, true, 0},       {-INFINITY, nan, true, -1}, {INFINITY, nan, false, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NumericConstants::NaN::s_CompareNaNAware(row.a, row.b, row.nanLast), row.expected)
            << row.a << " vs " << row.b << (row.nanLast ? ", NaN last" : ", NaN first");
}

}  // namespace
