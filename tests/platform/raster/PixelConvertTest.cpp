// Converting pixel blocks between pixel types: clamping, rounding, NaN and masks.
#include "platform/raster/PixelConvert.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <cfloat>
#include <cmath>

namespace {

// Runs Convert over small pixel blocks and compares the stored values, validity bits and return
// codes with hand-worked ones. Each row of a table becomes one parameterized test: it fills a
// single-plane source block, converts it into a target of another type or the same one, and reads
// the target back as doubles. Two further tests leave the table, one sending planes through a band
// map and one passing arguments that must be refused. Blocks are made anew in each test, so no
// state passes between them.
struct ConvertCase {
    const char* sentence;
    rstPixelType from;
    std::vector<double> values;  // four pixels (their components for complex types)
    rstPixelType to;
    std::vector<double> expected;
    std::vector<int> valid;  // the target's validity; the source's is {1, 1, 1, 0}
};

class ConvertTest : public testing::TestWithParam<ConvertCase> {};

// Components compare exactly; NaN equals NaN.
void ExpectSameValues(const std::vector<double>& expected, const std::vector<double>& actual)
{
    // Guards the indexing below. A fatal assertion leaves only this helper, so the calling test
    // still goes on to compare the mask.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct NaN.
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << "component " << i;
        else
            EXPECT_EQ(expected[i], actual[i]) << "component " << i;
    }
}

TEST_P(ConvertTest, ConvertsEveryValueAndKeepsTheMask)
{
    const ConvertCase& c = GetParam();
    ComPtr<IPixelBlock3> source = MakeBlock(1, 2, 2, c.from);
    ComPtr<IPixelBlock3> target = MakeBlock(1, 2, 2, c.to);
    Fill(source.Get(), 0, c.values);
    // Fill writes pixels and leaves the mask alone, so validity is set apart. The last pixel is
    // invalid, yet its value is still expected converted: 65535 from u16 arrives in u8 as 255.
    SetValidity(source.Get(), 0, {1, 1, 1, 0});

    ASSERT_EQ(S_OK, Convert(source.Get(), target.Get()));
    // The count comes from the expected values because complex types hold two components per
    // pixel: eight complex components become four floats, and four floats become eight components
    // of complex s16.
    ExpectSameValues(c.expected, Read(target.Get(), 0, c.expected.size()));
    EXPECT_EQ(c.valid, Validity(target.Get(), 0, 4));
}

// Integer targets round and clamp: for u8, -1.5 ends at 0, 2.5 at 3 and 300.7 at 255. NaN is
// stored as 0 and clears the pixel's validity, even when only the imaginary part is NaN, as in the
// last row. Floating targets keep NaN valid. 16777217 lies halfway between two floats and goes to
// the even one, 16777216. The sentences name the tests, so each row needs its own.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ConvertTest,
    testing::Values(
        ConvertCase{"double to u8 clamps rounds half away from zero and drops NaN", PT_DOUBLE, {-1.5, 2.5, 300.7, NaN},
                    PT_UCHAR, {0, 3, 255, 0}, {1, 1, 1, 0}},
        ConvertCase{"NaN in a valid pixel makes the integer pixel invalid", PT_FLOAT, {NaN, 254.5, -0.4, 1},
                    PT_UCHAR, {0, 255, 0, 1}, {0, 1, 1, 0}},
        ConvertCase{"double to s32 saturates at both ends", PT_DOUBLE, {-2.5, 1e10, -1e10, 2147483646.5}, PT_LONG,
                    {-3, 2147483647, -2147483648.0, 2147483647}, {1, 1, 1, 0}},
        ConvertCase{"double to s8 rounds negative halves away from zero", PT_DOUBLE, {-0.5, -127.5, -128.5, 126.5},
                    PT_CHAR, {-1, -128, -128, 127}, {1, 1, 1, 0}},
        ConvertCase{"u16 to u8 clamps the top", PT_USHORT, {0, 255, 256, 65535}, PT_UCHAR, {0, 255, 255, 255},
                    {1, 1, 1, 0}},
        ConvertCase{"s16 to u16 clamps negatives to zero", PT_SHORT, {-32768, -1, 0, 32767}, PT_USHORT,
                    {0, 0, 0, 32767}, {1, 1, 1, 0}},
        ConvertCase{"u32 to s32 clamps above the signed range", PT_ULONG, {4294967295.0, 2147483648.0, 5, 0}, PT_LONG,
                    {2147483647, 2147483647, 5, 0}, {1, 1, 1, 0}},
        ConvertCase{"s32 to u32 clamps negatives", PT_LONG, {-2147483648.0, -1, 7, 2147483647}, PT_ULONG,
                    {0, 0, 7, 2147483647}, {1, 1, 1, 0}},
        ConvertCase{"u8 to one bit clamps to 0 and 1", PT_UCHAR, {0, 1, 2, 255}, PT_U1, {0, 1, 1, 1}, {1, 1, 1, 0}},
        ConvertCase{"u8 to four bits clamps to 15", PT_UCHAR, {0, 9, 16, 255}, PT_U4, {0, 9, 15, 15}, {1, 1, 1, 0}},
        ConvertCase{"two bits to u8 widens", PT_U2, {0, 1, 2, 3}, PT_UCHAR, {0, 1, 2, 3}, {1, 1, 1, 0}},
        ConvertCase{"double to float clamps finite values and keeps infinities", PT_DOUBLE, {1e39, -1e39, Inf, 0.1},
                    PT_FLOAT, {FLT_MAX, -FLT_MAX, Inf, static_cast<double>(0.1f)}, {1, 1, 1, 0}},
        ConvertCase{"float to double keeps NaN and validity", PT_FLOAT, {NaN, 1.5, -FLT_MAX, 0}, PT_DOUBLE,
                    {NaN, 1.5, -FLT_MAX, 0}, {1, 1, 1, 0}},
        ConvertCase{"s32 to float rounds to the nearest float", PT_LONG, {16777217, -16777217, 3, 0}, PT_FLOAT,
                    {16777216, -16777216, 3, 0}, {1, 1, 1, 0}},
        ConvertCase{"u32 to double is exact", PT_ULONG, {4294967295.0, 1, 2, 3}, PT_DOUBLE, {4294967295.0, 1, 2, 3},
                    {1, 1, 1, 0}},
        ConvertCase{"same type copies", PT_SHORT, {-5, 6, -7, 8}, PT_SHORT, {-5, 6, -7, 8}, {1, 1, 1, 0}},
        ConvertCase{"complex float to float keeps the real part", PT_COMPLEX, {1.5, 2, -3.7, 1, 0, 0, 4, 4},
                    PT_FLOAT, {1.5, static_cast<double>(-3.7f), 0, 4}, {1, 1, 1, 0}},
        ConvertCase{"float to complex s16 rounds into the real part", PT_FLOAT, {1.5, -2.5, 40000, 0}, PT_CSHORT,
                    {2, 0, -3, 0, 32767, 0, 0, 0}, {1, 1, 1, 0}},
        ConvertCase{"complex double to complex s32 converts both parts", PT_DCOMPLEX, {1.4, -1.6, 3e9, NaN, 0, 0, 1, 1},
                    PT_CLONG, {1, -2, 2147483647, 0, 0, 0, 1, 1}, {1, 0, 1, 0}}),
    [](const auto& info) { return ParamName(info.param.sentence); });

TEST(PixelConvertTest, ABandMapPicksSourcePlanesAndLeavesUnmappedPlanesAlone)
{
    ComPtr<IPixelBlock3> source = MakeBlock(2, 2, 1, PT_FLOAT);
    ComPtr<IPixelBlock3> target = MakeBlock(3, 2, 1, PT_SHORT);
    Fill(source.Get(), 0, {1, 2});
    Fill(source.Get(), 1, {3.5, 4});
    // Only source plane 1 gets an invalid pixel, so the target shows whether the mask travels with
    // the mapped plane.
    SetValidity(source.Get(), 1, {0, 1});
    Fill(target.Get(), 2, {9, 9});

    // The position is the target plane and the entry is the source plane; -1 skips that target
    // plane. Target 0 takes {3.5, 4} from source 1 and rounds it to {4, 4}, target 1 takes {1, 2}
    // from source 0, and target 2 keeps its nines.
    const LONG map[] = {1, 0, -1};
    ASSERT_EQ(S_OK, Convert(source.Get(), map, 3, target.Get()));
    EXPECT_EQ(std::vector<double>({4, 4}), Read(target.Get(), 0, 2));
    EXPECT_EQ(std::vector<int>({0, 1}), Validity(target.Get(), 0, 2));
    EXPECT_EQ(std::vector<double>({1, 2}), Read(target.Get(), 1, 2));
    EXPECT_EQ(std::vector<double>({9, 9}), Read(target.Get(), 2, 2));
}

TEST(PixelConvertTest, RefusesBlocksThatDoNotMatchBeforeWritingAnyPlane)
{
    ComPtr<IPixelBlock3> source = MakeBlock(2, 2, 1, PT_FLOAT);
    ComPtr<IPixelBlock3> target = MakeBlock(2, 2, 1, PT_UCHAR);
    Fill(source.Get(), 0, {1, 2});
    // The first entry is good and the second names plane 2 of a source that has only planes 0 and
    // 1.
    const LONG beyondSource[] = {0, 2};
    EXPECT_EQ(E_INVALIDARG, Convert(source.Get(), beyondSource, 2, target.Get()));
    // Still zero, as in a new block: the whole map is checked before the first write. Converting
    // plane by plane would have left {1, 2} here.
    EXPECT_EQ(std::vector<double>({0, 0}), Read(target.Get(), 0, 2));
    const LONG identity[] = {0, 1, 2};
    EXPECT_EQ(E_INVALIDARG, Convert(source.Get(), identity, 3, target.Get()));
    // Both blocks hold two pixels, but 2 x 1 against 1 x 2 must fail, so comparing pixel counts
    // would not be enough.
    EXPECT_EQ(E_INVALIDARG, Convert(source.Get(), MakeBlock(2, 1, 2, PT_UCHAR).Get()));
    // Without a map the plane counts must agree; a wider target is not filled in part.
    EXPECT_EQ(E_INVALIDARG, Convert(source.Get(), MakeBlock(3, 2, 1, PT_UCHAR).Get()));
    EXPECT_EQ(E_POINTER, Convert(nullptr, target.Get()));
    EXPECT_EQ(E_POINTER, Convert(source.Get(), nullptr));
}

}  // namespace
