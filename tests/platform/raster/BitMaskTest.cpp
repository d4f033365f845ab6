// The validity mask: bit layout, 3 x 3 validity, the weighted three-cell sum, rectangles,
// windows copied and intersected, and counting.
#include "platform/raster/BitMask.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A mask with the listed pixels invalid.
BitMask MaskWithInvalid(LONG width, LONG height, std::initializer_list<LONG> invalid)
{
    BitMask mask(width, height);
    mask.SetAllValid();
    // Pixel n is bit n % 8 of byte n / 8, counted from the high end: pixel 11 is in byte 1 under
    // 0x80 >> 3 = 0x10. Every bit was set beforehand, so clearing the listed ones leaves all
    // others valid.
    for (LONG n : invalid)
        mask.bits[n / 8] = static_cast<BYTE>(mask.bits[n / 8] & ~(0x80 >> n % 8));
    return mask;
}

TEST(BitMaskTest, ATenPixelMaskHasTwoBytesAndTheFillsCoverTheSpareBits)
{
    // 5 x 2 pixels need 10 bits, rounded up to 2 bytes, which leaves 6 spare bits. SetAllValid
    // sets all 16, but the count must stay at 10.
    BitMask mask(5, 2);
    ASSERT_EQ(2u, mask.ByteCount());
    EXPECT_EQ(0, mask.CountValidBits()) << "a new mask is all invalid";
    mask.SetAllValid();
    EXPECT_EQ(0xFF, mask.bits[0]);
    EXPECT_EQ(0xFF, mask.bits[1]);
    EXPECT_EQ(10, mask.CountValidBits()) << "spare bits are not counted";
    mask.SetAllInvalid();
    EXPECT_EQ(0, mask.bits[0] | mask.bits[1]);

    BitMask one(1, 1);
    one.SetAllValid();
    EXPECT_EQ(0x80, one.bits[0] & 0x80) << "pixel 0 is the high bit";
    mask.Clear();
    EXPECT_EQ(nullptr, mask.bits);
    EXPECT_EQ(0, mask.width);
    // A mask without pixels has no buffer, so code that reads bits must expect null here.
    EXPECT_EQ(nullptr, BitMask(0, 4).bits);
}

TEST(BitMaskTest, IsValid3x3But1AllowsAtMostOneInvalidNeighbourOfAValidCentre)
{
    struct Case {
        std::initializer_list<LONG> invalid;
        bool expected;
    };
    // Pixel 4 is the centre. {4} fails although only one pixel is invalid, because the centre
    // itself must be valid; {5} is one neighbour and passes, {0, 8} is two and fails.
    const Case cases[] = {{{}, true},     {{0}, true},      {{7}, true},  {{0, 8}, false},
                          {{1, 3}, false}, {{4}, false},    {{5}, true},  {{2, 6}, false}};
    for (const Case& c : cases) {
        const BitMask mask = MaskWithInvalid(3, 3, c.invalid);
        EXPECT_EQ(c.expected, mask.IsValid3x3But1(4)) << "invalid count " << c.invalid.size();
    }
    // The neighbourhood follows the width: in a 5-wide mask pixel 6's rows start at 0 and 10.
    EXPECT_TRUE(MaskWithInvalid(5, 3, {3, 4, 8, 9, 13, 14}).IsValid3x3But1(6));
    // Pixel 6 has the neighbours 0 to 2, 5, 7 and 10 to 12. Pixels 0 and 12 are opposite corners,
    // so two are invalid; the six in the case above all lie in columns 3 and 4, outside the
    // neighbourhood.
    EXPECT_FALSE(MaskWithInvalid(5, 3, {0, 12}).IsValid3x3But1(6));
}

template <class T>
void ExpectAdd3Cells(T a, T b, T c, std::initializer_list<LONG> invalid, double expected)
{
    const T values[] = {a, b, c};
    const BitMask mask = MaskWithInvalid(3, 1, invalid);
    // The centre is cell 1 and its neighbours lie one step to either side. The type name tells the
    // instantiations apart in a failure message.
    EXPECT_DOUBLE_EQ(expected, mask.Add3Cells(values, 1, 1)) << typeid(T).name();
}

TEST(BitMaskTest, Add3CellsWeighsOneTwoOneAndRescalesForMissingCells)
{
    // With all cells valid, 1 + 2 * 2 + 3 = 8. Missing cells are made up for by scaling to the
    // full weight of 4: without cell 0 the sum 7 has weight 3 and becomes 7 * 4 / 3, and without
    // the centre the sum 4 has weight 2 and becomes 8 again.
    ExpectAdd3Cells<std::uint8_t>(1, 2, 3, {}, 8.0);
    ExpectAdd3Cells<std::uint8_t>(1, 2, 3, {0}, (4.0 + 3.0) * 4.0 / 3.0);
    ExpectAdd3Cells<std::uint8_t>(1, 2, 3, {1}, 8.0);
    ExpectAdd3Cells<std::int16_t>(-1, -2, -3, {2}, (-1.0 - 4.0) * 4.0 / 3.0);
    ExpectAdd3Cells<std::uint16_t>(65535, 65535, 65535, {}, 4 * 65535.0);
    ExpectAdd3Cells<float>(0.5f, 1.5f, 2.5f, {}, 6.0);
    // 32-bit values whose doubled centre would wrap in 32 bits.
    ExpectAdd3Cells<std::uint32_t>(4000000000u, 3000000000u, 4000000000u, {}, 14000000000.0);
    // -2000000000 - 4000000000 + 1500000000 = -4500000000, below the 32-bit range, so the sum has
    // to be formed in a wider type.
    ExpectAdd3Cells<std::int32_t>(-2000000000, -2000000000, 1500000000, {}, -4500000000.0);
    ExpectAdd3Cells<std::int32_t>(2000000000, 2000000000, 0, {2}, 6000000000.0 * 4.0 / 3.0);

    // A column: step = width.
    const float column[] = {1, 0, 0, 2, 0, 0, 4, 0, 0};
    // Centre 3 with step 3 takes cells 0, 3 and 6, which hold 1, 2 and 4: 1 + 2 * 2 + 4 = 9.
    EXPECT_DOUBLE_EQ(9.0, MaskWithInvalid(3, 3, {}).Add3Cells(column, 3, 3));
}

TEST(BitMaskTest, SetValidMarksTheRectangleClippedToTheMask)
{
    BitMask mask(10, 3);
    // Columns 8 to 12 and rows 1 to 5 are cut to columns 8 and 9 and rows 1 and 2: four pixels.
    mask.SetValid(8, 1, 5, 5);
    EXPECT_EQ(4, mask.CountValidBits());
    for (LONG n : {18, 19, 28, 29})
        EXPECT_TRUE(mask.IsValid(n)) << n;
    // Starting at -3 with width 4, only column 0 lies inside. The cut-off part has to shorten the
    // width; moving the rectangle to 0 instead would mark four pixels.
    mask.SetValid(-3, 0, 4, 1);
    EXPECT_EQ(5, mask.CountValidBits());
    EXPECT_TRUE(mask.IsValid(0));
    mask.SetValid(0, 0, 10, 3);
    EXPECT_EQ(30, mask.CountValidBits());
}

// The window operation done one bit at a time, as the reference.
std::vector<bool> Bits(const BitMask& mask)
{
    std::vector<bool> bits;
    for (LONG n = 0; n < mask.width * mask.height; ++n)
        bits.push_back(mask.IsValid(n));
    return bits;
}

TEST(BitMaskTest, CopyAndIntersectOfWindowsMatchABitByBitReference)
{
    // The fixed seed gives the same masks on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto fillRandomly = [&](BitMask& mask) {
        for (size_t i = 0; i < mask.ByteCount(); ++i)
            mask.bits[i] = static_cast<BYTE>(random());
    };
    struct Window {
        LONG tx, ty, sx, sy, w, h;
    };
    const Window windows[] = {{0, 0, 0, 0, 0, 0}, {3, 1, 5, 2, 9, 4},  {0, 2, 0, 0, 13, 3}, {1, 0, 0, 0, 0, 0},
                              {7, 3, 2, 1, 40, 40}, {0, 0, 0, 0, 16, 1}, {12, 6, 0, 0, 5, 5}};
    for (const Window& window : windows) {
        for (bool intersect : {false, true}) {
            // Neither 19 nor 17 is a multiple of 8, so rows begin at changing bit positions, and
            // source and target bits seldom line up within a byte.
            BitMask source(19, 9), target(17, 7);
            fillRandomly(source);
            fillRandomly(target);
            std::vector<bool> expected = Bits(target);
            const bool whole = window.w == 0 && window.h == 0;
            // A zero width and height mean as far as both masks reach; 1000 merely exceeds either
            // mask, so the other limits decide. Window {1, 0, 0, 0, 0, 0} gives min(1000, 16, 19)
            // = 16 columns, and {7, 3, 2, 1, 40, 40} is cut to 10 by 4.
            const LONG w = std::min({whole ? 1000 : window.w, 17 - window.tx, 19 - window.sx});
            const LONG h = std::min({whole ? 1000 : window.h, 7 - window.ty, 9 - window.sy});
            for (LONG row = 0; row < h; ++row)
                for (LONG column = 0; column < w; ++column) {
                    const size_t to = static_cast<size_t>((window.ty + row) * 17 + window.tx + column);
                    const bool in = source.IsValid((window.sy + row) * 19 + window.sx + column);
                    // Pixels outside the window keep the value taken before the call, so the
                    // comparison also catches writes beyond its edges.
                    expected[to] = intersect ? expected[to] && in : in;
                }
            const HRESULT hr = intersect
                                   ? target.Intersect(source, window.tx, window.ty, window.sx, window.sy, window.w,
                                                      window.h)
                                   : target.Copy(source, window.tx, window.ty, window.sx, window.sy, window.w, window.h);
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(expected, Bits(target)) << "window at " << window.tx << "," << window.ty << (intersect ? " and" : " copy");
        }
    }
}

TEST(BitMaskTest, SixZerosActOnTheWholeMaskAndACopyIsIndependent)
{
    BitMask a = MaskWithInvalid(4, 3, {0, 5, 11});
    BitMask b = MaskWithInvalid(4, 3, {1, 5});
    BitMask copy(a);
    ASSERT_NE(a.bits, copy.bits);
    ASSERT_EQ(S_OK, copy.Intersect(b, 0, 0, 0, 0, 0, 0));
    // Invalid in either mask are 0, 1, 5 and 11, which leaves 12 - 4 = 8 valid. The original still
    // has 9, so the copy has its own buffer.
    EXPECT_EQ(8, copy.CountValidBits());
    EXPECT_EQ(9, a.CountValidBits());
    ASSERT_EQ(S_OK, copy.Copy(b, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(Bits(b), Bits(copy));
    ASSERT_EQ(S_OK, copy.Copy(copy, 1, 0, 0, 0, 0, 0)) << "a mask copied onto itself, shifted";
    // A negative target offset is refused, whereas SetValid clips one.
    EXPECT_EQ(E_INVALIDARG, copy.Copy(b, -1, 0, 0, 0, 0, 0));
}

}  // namespace
