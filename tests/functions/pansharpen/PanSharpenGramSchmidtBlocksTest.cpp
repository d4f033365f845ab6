// The engine's block copies, band fill and per-band statistics: the windows the crop and paste move (and what
// they leave), the band-0 validity every copied band takes, the refusals, and Calc against a plain
// double-precision loop for every pixel type it serves.
#include "functions/pansharpen/PanSharpenGramSchmidt.h"

#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using PS = PanSharpenGramSchmidt;

// A block whose plane b holds 1000 * b + its pixel index (wrapped into the type's range).
ComPtr<IPixelBlock3> Numbered(LONG planes, LONG width, LONG height, rstPixelType type)
{
    ComPtr<IPixelBlock3> block = MakeBlock(planes, width, height, type);
    for (LONG b = 0; b < planes; ++b) {
        // Plane 1 of a 100 x 100 block runs from 1000 to 10999. Types other than unsigned 8-bit
        // wrap at 60000, which is past the signed 16-bit range, so a PT_SHORT block has to be
        // small enough never to get there: three planes of eight pixels end at 2007.
        std::vector<double> values(static_cast<size_t>(width) * height);
        for (size_t n = 0; n < values.size(); ++n)
            values[n] = std::fmod(1000.0 * b + static_cast<double>(n), type == PT_UCHAR ? 256.0 : 60000.0);
        Fill(block.Get(), b, values);
    }
    return block;
}

TEST(PanSharpenGramSchmidtCopy, CropPastBottomOfSourceLeavesTheRestInvalidInEveryBand)
{
    const PS engine;
    auto source = Numbered(2, 100, 100, PT_USHORT);
    auto target = MakeBlock(2, 10, 10, PT_USHORT);
    // The arguments after the source are row 95 and column 0. Source rows 95 to 99 land in target
    // rows 0 to 4, and target rows 5 to 9 have nothing to take. A window that is partly outside
    // still returns true. The last 0 is the band count, which requires both blocks to have the
    // same number of bands.
    ASSERT_TRUE(engine.CropBlock(source.Get(), 95, 0, target.Get(), 0));
    for (LONG b = 0; b < 2; ++b) {
        const auto values = Read(target.Get(), b, 100);
        const auto valid = Validity(target.Get(), b, 100);
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c) {
                const size_t n = static_cast<size_t>(r * 10 + c);
                EXPECT_EQ(r < 5, valid[n] == 1) << "band " << b << " row " << r;
                if (r < 5) {
                    // For example, band 1, row 2, column 3 must hold 1000 + 97 * 100 + 3 = 10703.
                    // Values are compared in the valid rows alone; what happens to the others is
                    // checked in WindowsBeyondTheBlocksWriteNothingOutside.
                    EXPECT_EQ(1000.0 * b + (95 + r) * 100 + c, values[n]);
                }
            }
    }
}

TEST(PanSharpenGramSchmidtCopy, PasteClipsToTargetAndLeavesTheRestAlone)
{
    const PS engine;
    auto source = Numbered(1, 64, 64, PT_UCHAR);
    auto target = MakeBlock(1, 128, 128, PT_UCHAR);
    Fill(target.Get(), 0, std::vector<double>(128 * 128, 7.0));
    std::vector<int> validity(128 * 128, 1);
    validity[5] = 0;  // a target pixel outside the window keeps its invalid state
    SetValidity(target.Get(), 0, validity);
    // The list covers just the first three source pixels, and the expectations below take all
    // later ones as valid. The single invalid pixel, source column 1 of row 0, must arrive at
    // target column 101.
    SetValidity(source.Get(), 0, {1, 0, 1});

    // The 64 source columns start at target column 100, so columns 0 to 27 fit and the other 36
    // are cut off. Without the clip a row would run on into the start of the next one.
    ASSERT_TRUE(engine.PasteBlock(source.Get(), target.Get(), 0, 100, 0));
    const auto values = Read(target.Get(), 0, 128 * 128);
    const auto valid = Validity(target.Get(), 0, 128 * 128);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) {
            const size_t n = static_cast<size_t>(r * 128 + c);
            const bool inside = r < 64 && c >= 100;
            // The source index is rebuilt with the source's own width of 64. Row 5, column 110
            // takes source pixel 5 * 64 + 10 = 330, which wraps to 74.
            const double expected = inside ? std::fmod(r * 64.0 + (c - 100), 256.0) : 7.0;
            ASSERT_EQ(expected, values[n]) << r << "," << c;
            const int expectedValid = inside ? (r == 0 && c == 101 ? 0 : 1) : (n == 5 ? 0 : 1);
            ASSERT_EQ(expectedValid, valid[n]) << r << "," << c;
        }
}

TEST(PanSharpenGramSchmidtCopy, EveryCopiedBandTakesSourceBandZeroValidity)
{
    const PS engine;
    auto source = Numbered(3, 4, 2, PT_SHORT);
    SetValidity(source.Get(), 0, {1, 0, 1, 1, 1, 1, 0, 1});
    // Band 1 gets a mask that disagrees with band 0's, so a copy that carried each band's own mask
    // would fail here. Band 2 is given none at all and must still end up with band 0's.
    SetValidity(source.Get(), 1, {0, 0, 0, 0, 1, 1, 1, 1});
    auto target = MakeBlock(3, 4, 2, PT_SHORT);
    ASSERT_TRUE(engine.CropBlock(source.Get(), 0, 0, target.Get(), 0));
    for (LONG b = 0; b < 3; ++b) {
        EXPECT_EQ((std::vector<int>{1, 0, 1, 1, 1, 1, 0, 1}), Validity(target.Get(), b, 8)) << b;
        EXPECT_EQ(Read(source.Get(), b, 8), Read(target.Get(), b, 8)) << "values are copied whatever the mask";
    }
}

TEST(PanSharpenGramSchmidtCopy, BandCountsPixelSizesAndOperations)
{
    // The operation is a plain number so that a value which is neither crop nor paste can be
    // passed through the cast below. bandsCopied says how many leading target bands must hold
    // source values; the rest must still be zero.
    struct Case {
        const char* what;
        LONG sourceBands, targetBands;
        rstPixelType sourceType, targetType;
        LONG row, column, op, bandCount;
        bool done;
        LONG bandsCopied;
    } cases[] = {
        {"band count 0 needs equal counts", 4, 3, PT_UCHAR, PT_UCHAR, 0, 0, PS::CopyCrop, 0, false, 0},
        {"band count 3 copies bands 0 to 2", 4, 3, PT_UCHAR, PT_UCHAR, 0, 0, PS::CopyCrop, 3, true, 3},
        {"band count 4 needs 4 bands in both", 4, 3, PT_UCHAR, PT_UCHAR, 0, 0, PS::CopyCrop, 4, false, 0},
        {"band count -1 copies the smaller count", 4, 3, PT_UCHAR, PT_UCHAR, 0, 0, PS::CopyCrop, -1, true, 3},
        {"16-bit into 8-bit", 1, 1, PT_USHORT, PT_UCHAR, 0, 0, PS::CopyCrop, 0, false, 0},
        {"equal sizes copy as raw bytes", 1, 1, PT_USHORT, PT_SHORT, 0, 0, PS::CopyPaste, 0, true, 1},
        {"operation 2", 1, 1, PT_UCHAR, PT_UCHAR, 0, 0, 2, 0, false, 0},
        {"negative row", 1, 1, PT_UCHAR, PT_UCHAR, -1, 0, PS::CopyCrop, 0, false, 0},
        {"negative column", 1, 1, PT_UCHAR, PT_UCHAR, 0, -1, PS::CopyPaste, 0, false, 0},
    };
    const PS engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = Numbered(c.sourceBands, 3, 3, c.sourceType);
        auto target = MakeBlock(c.targetBands, 3, 3, c.targetType);
        EXPECT_EQ(c.done, engine.CopyBlock(source.Get(), target.Get(), c.row, c.column,
                                           static_cast<PS::BlockCopyOp>(c.op), c.bandCount));
        for (LONG b = 0; b < c.targetBands; ++b) {
            // Pixel 8 is the last of the 3 x 3 block and is nonzero in the copied bands: in 8
            // bits, bands 0, 1 and 2 hold 8, 240 and 216 there. A band that was copied can
            // therefore not be mistaken for one left at zero.
            const double copied = b < c.bandsCopied ? Read(source.Get(), b, 9)[8] : 0.0;
            EXPECT_EQ(copied, Read(target.Get(), b, 9)[8]) << "band " << b;
        }
    }
    EXPECT_FALSE(engine.CropBlock(nullptr, 0, 0, MakeBlock(1, 2, 2, PT_UCHAR).Get(), 0));
    EXPECT_FALSE(engine.PasteBlock(MakeBlock(1, 2, 2, PT_UCHAR).Get(), nullptr, 0, 0, 0));
    // A block whose later plane is narrower than its first (a caller's block may be one) would be
    // written, or read, past that plane's end: refused before any band is copied.
    auto pair = Numbered(2, 3, 3, PT_USHORT);
    // The first planes of both blocks agree in pixel size and the second ones do not. A check made
    // band by band would copy band 0 before it met the mismatch, which is why band 0 is compared
    // as well after the refusals.
    auto mixed = MakeBlockOfPlaneTypes(3, 3, {PT_USHORT, PT_UCHAR});
    const std::vector<double> held(9, 5.0);
    for (LONG b = 0; b < 2; ++b)
        Fill(mixed.Get(), b, held);
    EXPECT_FALSE(engine.PasteBlock(pair.Get(), mixed.Get(), 0, 0, 0));
    EXPECT_FALSE(engine.CropBlock(mixed.Get(), 0, 0, pair.Get(), 0));
    for (LONG b = 0; b < 2; ++b) {
        EXPECT_EQ(held, Read(mixed.Get(), b, 9)) << b;
        EXPECT_EQ(Read(Numbered(2, 3, 3, PT_USHORT).Get(), b, 9), Read(pair.Get(), b, 9)) << b;
    }
}

TEST(PanSharpenGramSchmidtCopy, WindowsBeyondTheBlocksWriteNothingOutside)
{
    const PS engine;
    auto source = Numbered(1, 4, 4, PT_UCHAR);
    auto target = MakeBlock(1, 4, 4, PT_UCHAR);
    Fill(target.Get(), 0, std::vector<double>(16, 9.0));
    // A crop starting beyond the source leaves the whole target invalid, values untouched.
    ASSERT_TRUE(engine.CropBlock(source.Get(), 4, 0, target.Get(), 0));
    EXPECT_EQ(std::vector<int>(16, 0), Validity(target.Get(), 0, 16));
    EXPECT_EQ(std::vector<double>(16, 9.0), Read(target.Get(), 0, 16));
    // A paste beyond the target changes nothing.
    ASSERT_TRUE(engine.PasteBlock(source.Get(), target.Get(), 0, 2147483647, 0));
    // The column was the largest 32-bit value, so column plus source width cannot be formed in 32
    // bits, and the clipping has to cope with that. As with the crop, an empty window returns true
    // and is not a refusal.
    EXPECT_EQ(std::vector<double>(16, 9.0), Read(target.Get(), 0, 16));
}

TEST(PanSharpenGramSchmidtFill, IntegerBandsTakeRoundedValueWhereBandZeroIsValid)
{
    const PS engine;
    // Band 1 starts as 1000, 1001, 1002. After the fill its middle pixel is 0 and not 1001: where
    // band 0 is invalid the band is cleared, not left as it was. 2.6 becomes 3, so the value is
    // rounded, unlike the truncated operands of Calc's integer updates.
    auto block = Numbered(2, 3, 1, PT_USHORT);
    SetValidity(block.Get(), 0, {1, 0, 1});
    ASSERT_TRUE(engine.FillBand(block.Get(), 1, 2.6));
    EXPECT_EQ((std::vector<double>{3, 0, 3}), Read(block.Get(), 1, 3));

    auto bytes = MakeBlock(1, 3, 1, PT_UCHAR);
    SetValidity(bytes.Get(), 0, {0, 1, 1});
    ASSERT_TRUE(engine.FillBand(bytes.Get(), 0, 1.0));
    EXPECT_EQ((std::vector<double>{0, 1, 1}), Read(bytes.Get(), 0, 3));

    // Floating-point and PT_CHAR blocks, a band index past the last band and a null block are all
    // refused.
    EXPECT_FALSE(engine.FillBand(MakeBlock(1, 3, 1, PT_FLOAT).Get(), 0, 1.0));
    EXPECT_FALSE(engine.FillBand(MakeBlock(1, 3, 1, PT_CHAR).Get(), 0, 1.0));
    EXPECT_FALSE(engine.FillBand(bytes.Get(), 1, 1.0));
    EXPECT_FALSE(engine.FillBand(nullptr, 0, 1.0));
}

// Two bands of eleven pixels (a full mask byte and a tail) with a mixed band-0 mask.
struct CalcFixture {
    // The values fit unsigned 8 bits, so every tested type holds them exactly. Pixels 2, 5 and 9
    // are invalid, which leaves eight: p sums to 275 with mean 34.375, q to 47 with mean 5.875.
    // Counting the invalid pixels too would give 293 for p.
    std::vector<double> p{4, 250, 7, 1, 0, 9, 3, 3, 8, 2, 6};
    std::vector<double> q{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<int> valid{1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1};

    // Calc's updates change the block in place, so each use needs a new block from here.
    ComPtr<IPixelBlock3> Block(rstPixelType type) const
    {
        auto block = MakeBlock(2, 11, 1, type);
        Fill(block.Get(), 0, p);
        Fill(block.Get(), 1, q);
        SetValidity(block.Get(), 0, valid);
        SetValidity(block.Get(), 1, std::vector<int>(11, 0));  // band 1's own mask is not looked at
        return block;
    }

    template <class F>
    double Sum(F f) const
    {
        double s = 0;
        for (size_t n = 0; n < p.size(); ++n)
            if (valid[n])
                s += f(p[n], q[n]);
        return s;
    }
    // The 0.0 start value makes the sum a double, so dividing by it is never an integer division.
    double Count() const { return std::accumulate(valid.begin(), valid.end(), 0.0); }
};

TEST(PanSharpenGramSchmidtCalc, StatisticsMatchAPlainLoopForEveryType)
{
    const CalcFixture f;
    const double n = f.Count();
    const double meanP = f.Sum([](double p, double) { return p; }) / n;
    const double meanQ = f.Sum([](double, double q) { return q; }) / n;
    // A mean of -1 asks Calc to work the mean out itself; another value is used as given. With 2
    // the deviation is the root of 61567 / 8, about 87.73. Deviations divide by the valid count,
    // while covariance sums are not divided: about means 1 and 2 the sum is 691 - 550 - 47 + 16 =
    // 110. An update and an unknown operation both return 0.
    struct Case {
        PS::Operation op;
        double mean1, mean2;
        LONG target, source;
        double expected;
    } cases[] = {
        {PS::OpSum, -1, -1, 0, 0, f.Sum([](double p, double) { return p; })},
        {PS::OpMean, -1, -1, 0, 0, meanP},
        {PS::OpMax, -1, -1, 0, 0, 250},
        {PS::OpStdDev, -1, -1, 0, 0, std::sqrt(f.Sum([&](double p, double) { return (p - meanP) * (p - meanP); }) / n)},
        {PS::OpStdDev, 2, -1, 0, 0, std::sqrt(f.Sum([](double p, double) { return (p - 2) * (p - 2); }) / n)},
        {PS::OpCount, -1, -1, 0, 0, n},
        {PS::OpSumOfProducts, -1, -1, 0, 1, f.Sum([](double p, double q) { return p * q; })},
        {PS::OpCovarianceSum, -1, -1, 0, 1, f.Sum([&](double p, double q) { return (p - meanP) * (q - meanQ); })},
        {PS::OpCovarianceSum, -1, -1, 0, 0, f.Sum([&](double p, double) { return (p - meanP) * (p - meanP); })},
        {PS::OpCovarianceSum, 1, 2, 0, 1, f.Sum([](double p, double q) { return (p - 1) * (q - 2); })},
        {PS::OpAddScaled, -1, -1, 0, 1, 0},
        {static_cast<PS::Operation>(9), -1, -1, 0, 0, 0},
    };
    const PS engine;
    for (rstPixelType type : {PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE}) {
        for (const Case& c : cases) {
            auto block = f.Block(type);
            EXPECT_DOUBLE_EQ(c.expected, engine.Calc(block.Get(), c.target, c.source, 0.0, c.op, c.mean1, c.mean2))
                << "type " << type << " op " << c.op;
        }
    }
}

TEST(PanSharpenGramSchmidtCalc, UpdatesTouchValidPixelsOnlyAndWrapIntegers)
{
    const CalcFixture f;
    const PS engine;
    // Float: p + value * q formed in double and stored as float.
    auto floats = f.Block(PT_FLOAT);
    EXPECT_EQ(0.0, engine.Calc(floats.Get(), 0, 1, 0.1, PS::OpAddScaled, -1, -1));
    // Pixel 1 becomes 250 + 0.1 * 2 = 250.2, rounded once to float. The comparison is exact, so
    // arithmetic done in float throughout could differ in the last digit. Invalid pixel 2 keeps
    // its 7.
    const auto updated = Read(floats.Get(), 0, 11);
    for (size_t n = 0; n < 11; ++n)
        EXPECT_EQ(f.valid[n] ? static_cast<float>(f.p[n] + 0.1 * f.q[n]) : f.p[n], updated[n]) << n;

    // Unsigned 8-bit: the factor truncated to 2, then 250 + 2 * 2 = 254 and 250 + 3 wraps below.
    auto bytes = f.Block(PT_UCHAR);
    engine.Calc(bytes.Get(), 0, 1, 2.9, PS::OpAddScaled, -1, -1);
    EXPECT_EQ(254.0, Read(bytes.Get(), 0, 11)[1]);
    // This works on what the scaled update left: 254 + 3 = 257, which is 1 in 8 bits.
    engine.Calc(bytes.Get(), 0, 0, 3.0, PS::OpAddConstant, -1, -1);
    EXPECT_EQ(1.0, Read(bytes.Get(), 0, 11)[1]);
    EXPECT_EQ(7.0, Read(bytes.Get(), 0, 11)[2]) << "invalid in band 0";

    // Signed 32-bit wraps around instead of overflowing.
    auto longs = MakeBlock(1, 1, 1, PT_LONG);
    Fill(longs.Get(), 0, {2147483647.0});
    engine.Calc(longs.Get(), 0, 0, 1.0, PS::OpAddConstant, -1, -1);
    EXPECT_EQ(-2147483648.0, Read(longs.Get(), 0, 1)[0]);
    // Subtracting through a negative constant on an unsigned type.
    auto words = MakeBlock(1, 1, 1, PT_USHORT);
    Fill(words.Get(), 0, {10.0});
    // -3.7 is truncated toward zero to -3, which gives 7; rounding it, or taking the floor, would
    // give 6.
    engine.Calc(words.Get(), 0, 0, -3.7, PS::OpAddConstant, -1, -1);
    EXPECT_EQ(7.0, Read(words.Get(), 0, 1)[0]);
}

TEST(PanSharpenGramSchmidtCalc, EdgeCasesAndRefusals)
{
    const PS engine;
    auto none = MakeBlock(1, 5, 1, PT_SHORT);
    Fill(none.Get(), 0, {-1, -2, -3, -4, -5});
    // The maximum does not fall below 0, so a band whose largest value is -1 answers 0. That also
    // keeps it apart from the -1 that marks a refusal.
    EXPECT_EQ(0.0, engine.Calc(none.Get(), 0, 0, 0, PS::OpMax, -1, -1)) << "all negative";
    // With a valid count of zero, the mean and deviation answer 0 instead of dividing by it.
    SetValidity(none.Get(), 0, {0, 0, 0, 0, 0});
    EXPECT_EQ(0.0, engine.Calc(none.Get(), 0, 0, 0, PS::OpMean, -1, -1)) << "no valid pixel";
    EXPECT_EQ(0.0, engine.Calc(none.Get(), 0, 0, 0, PS::OpStdDev, -1, -1));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto withNaN = MakeBlock(2, 2, 1, PT_DOUBLE);
    Fill(withNaN.Get(), 0, {1, 2});
    Fill(withNaN.Get(), 1, {nan, 4});
    // 0 * NaN is NaN, so adding the scaled band without first testing for a zero factor would
    // spoil pixel 0.
    engine.Calc(withNaN.Get(), 0, 1, 0.0, PS::OpAddScaled, -1, -1);
    EXPECT_EQ((std::vector<double>{1, 2}), Read(withNaN.Get(), 0, 2)) << "value 0 leaves the band alone";
    EXPECT_TRUE(std::isnan(engine.Calc(withNaN.Get(), 0, 0, 0, PS::OpStdDev, nan, -1))) << "NaN is a mean";

    EXPECT_EQ(-1.0, engine.Calc(nullptr, 0, 0, 0, PS::OpSum, -1, -1));
    EXPECT_EQ(-1.0, engine.Calc(MakeBlock(1, 2, 1, PT_CHAR).Get(), 0, 0, 0, PS::OpSum, -1, -1));
    EXPECT_EQ(-1.0, engine.Calc(MakeBlock(1, 2, 1, PT_COMPLEX).Get(), 0, 0, 0, PS::OpSum, -1, -1));
    // A source band outside the block is refused even for a sum, whose result involves one band.
    EXPECT_EQ(-1.0, engine.Calc(MakeBlock(1, 2, 1, PT_UCHAR).Get(), 0, 1, 0, PS::OpSum, -1, -1));
}

TEST(PanSharpenGramSchmidtEngine, ClampValueIsTheNextAllOnesValue)
{
    // A maximum from 1 up to the largest signed 32-bit value goes to the smallest 2^k - 1 not
    // below it: 255 stays, 256 needs nine bits and gives 511. -3 gives -1, which is all ones in
    // two's complement. NaN and 1e12, which no 32-bit integer can hold, give 0.
    const struct {
        double maximum, clamp;
    } cases[] = {{-3, -1},   {0.2, 0},   {std::nan(""), 0}, {1e12, 0},    {1, 1},       {200, 255},
                 {255, 255}, {256, 511}, {1000, 1023},      {4095, 4095}, {4096, 8191}, {2147483647, 2147483647}};
    PS engine;
    for (const auto& c : cases) {
        engine.SetClampValue(c.maximum);
        EXPECT_EQ(c.clamp, engine.clampValue) << c.maximum;
    }
    EXPECT_TRUE(PS(true).doNotPanSharpenLastBand);
    EXPECT_FALSE(PS().doNotPanSharpenLastBand);
}

}  // namespace
