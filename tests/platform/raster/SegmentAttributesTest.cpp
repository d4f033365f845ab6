// The segment-attribute engine: segments numbered in first-pixel order, the inter-index variant
// leaving its pixels out, hand-computed attributes, and the selection read from a definition.
#include "platform/raster/SegmentAttributes.h"

#include "platform/framework/afcore.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// An 8 x 4 two-band segmentation:
//   A A A B B B B B      band 0: A = 1, B = 2, C = 1 (C equals A but does not touch it)
//   A A A B B B B B      band 1: A = 5, B = 5, C = 5
//   . . . . . . . .      (row 2 invalid in band 0)
//   C C C C B B B B
constexpr LONG c_segmentsWidth = 8, c_segmentsHeight = 4;

ComPtr<IPixelBlock3> Segmentation()
{
    auto block = MakeBlock(2, c_segmentsWidth, c_segmentsHeight, PT_UCHAR);
    std::vector<double> first, second;
    std::vector<int> valid;
    for (LONG r = 0; r < c_segmentsHeight; ++r)
        for (LONG c = 0; c < c_segmentsWidth; ++c) {
            const bool a = r < 2 && c < 3, b = (r < 2 && c >= 3) || (r == 3 && c >= 4);
            first.push_back(a ? 1 : b ? 2 : 1);
            second.push_back(5);
            valid.push_back(r != 2);
        }
    Fill(block.Get(), 0, first);
    Fill(block.Get(), 1, second);
    SetValidity(block.Get(), 0, valid);
    return block;
}

// A second raster of one band: the pixel's column.
ComPtr<IPixelBlock3> Columns()
{
    auto block = MakeBlock(1, c_segmentsWidth, c_segmentsHeight, PT_FLOAT);
    std::vector<double> values;
    for (LONG r = 0; r < c_segmentsHeight; ++r)
        for (LONG c = 0; c < c_segmentsWidth; ++c)
            values.push_back(c);
    Fill(block.Get(), 0, values);
    return block;
}

UsedAttributes Everything()
{
    UsedAttributes used;
    std::fill(std::begin(used.flags), std::end(used.flags), 1);
    used.bandCount = 2;
    used.bandCount2 = 1;
    return used;
}

}  // namespace

TEST(SegmentAttributes, NumbersSegmentsInFirstPixelOrder)
{
    auto segments = Segmentation();
    auto index = MakeBlock(1, c_segmentsWidth, c_segmentsHeight, PT_LONG);
    SegmentAttributes engine;
    LONG count = 0;
    ASSERT_EQ(S_OK, engine.CreateIndexBlockFromSegmentBlock(segments.Get(), index.Get(), &count));
    // B's lower part is cut from its upper part by the invalid row: a segment of its own.
    EXPECT_EQ(4, count);
    const std::vector<double> numbers = Read(index.Get(), 0, c_segmentsWidth * c_segmentsHeight);
    const std::vector<int> valid = Validity(index.Get(), 0, c_segmentsWidth * c_segmentsHeight);
    const double expected[c_segmentsHeight][c_segmentsWidth] = {
        {0, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 1, 1}, {-1, -1, -1, -1, -1, -1, -1, -1}, {2, 2, 2, 2, 3, 3, 3, 3}};
    for (LONG r = 0; r < c_segmentsHeight; ++r)
        for (LONG c = 0; c < c_segmentsWidth; ++c) {
            const size_t n = static_cast<size_t>(r * c_segmentsWidth + c);
            EXPECT_EQ(r != 2, valid[n] == 1) << r << ", " << c;
            if (r != 2) {
                EXPECT_EQ(expected[r][c], numbers[n]) << r << ", " << c;
            }
        }
    EXPECT_EQ(E_INVALIDARG, engine.CreateIndexBlockFromSegmentBlock(segments.Get(), MakeBlock(1, 8, 4, PT_FLOAT).Get(),
                                                                    &count));
}

TEST(SegmentAttributes, TheIntraIndexVariantLeavesInterIndexedPixelsOut)
{
    auto segments = Segmentation();
    auto inter = MakeBlock(1, c_segmentsWidth, c_segmentsHeight, PT_LONG);
    std::vector<double> interIndices(c_segmentsWidth * c_segmentsHeight, 0);
    for (LONG c = 3; c < c_segmentsWidth; ++c)
        interIndices[static_cast<size_t>(c)] = interIndices[static_cast<size_t>(c_segmentsWidth + c)] = 7;
    Fill(inter.Get(), 0, interIndices);
    auto index = MakeBlock(1, c_segmentsWidth, c_segmentsHeight, PT_LONG);
    LONG count = 0;
    ASSERT_EQ(S_OK, SegmentAttributes().CreateIntraIndexBlockFromSegmentBlock(inter.Get(), segments.Get(), index.Get(),
                                                                              &count));
    EXPECT_EQ(3, count);  // A, C and B's lower part
    const std::vector<int> valid = Validity(index.Get(), 0, c_segmentsWidth * c_segmentsHeight);
    EXPECT_EQ(0, valid[3]);
    EXPECT_EQ(1, valid[2]);
}

TEST(SegmentAttributes, ComputesTheSelectedAttributes)
{
    auto segments = Segmentation();
    auto index = MakeBlock(1, c_segmentsWidth, c_segmentsHeight, PT_LONG);
    SegmentAttributes engine;
    LONG count = 0;
    ASSERT_EQ(S_OK, engine.CreateIndexBlockFromSegmentBlock(segments.Get(), index.Get(), &count));
    ASSERT_EQ(S_OK, engine.Compute(index.Get(), segments.Get(), Columns().Get(), count, Everything()));
    std::vector<double> a, d;
    ASSERT_EQ(S_OK, engine.GetActiveAttributes(0, &a));
    // Count, means of the two bands, mean and deviation of the columns, compactness,
    // rectangularity.
    ASSERT_EQ(7u, a.size());
    EXPECT_EQ(6, a[0]);
    EXPECT_EQ(1, a[1]);
    EXPECT_EQ(5, a[2]);
    EXPECT_EQ(1, a[3]);
    EXPECT_NEAR(std::sqrt(2.0 / 3.0), a[4], 1e-12);
    EXPECT_NEAR(4 * M_PI * 6 / 100.0, a[5], 1e-12);  // perimeter 10
    EXPECT_EQ(1, a[6]);
    ASSERT_EQ(S_OK, engine.GetActiveAttributes(3, &d));
    EXPECT_EQ(4, d[0]);
    EXPECT_EQ(5.5, d[3]);
    EXPECT_EQ(E_INVALIDARG, engine.GetActiveAttributes(4, &d));
    // The second raster's attributes need the second raster.
    EXPECT_EQ(E_INVALIDARG, engine.Compute(index.Get(), segments.Get(), nullptr, count, Everything()));
    // A band count beyond the segmented raster's planes is left alone when no mean is asked for.
    UsedAttributes countOnly;
    countOnly.flags[UsedAttributes::Count] = 1;
    countOnly.bandCount = 50;
    ASSERT_EQ(S_OK, engine.Compute(index.Get(), segments.Get(), nullptr, count, countOnly));
    ASSERT_EQ(S_OK, engine.GetActiveAttributes(0, &a));
    EXPECT_EQ(std::vector<double>{6}, a);
}

TEST(SegmentAttributes, MergeBlocksTakesThePlanesOfTheFirstThenOfTheSecond)
{
    constexpr LONG width = 3, height = 2;
    constexpr size_t count = 6;
    auto a = MakeBlock(2, width, height, PT_SHORT);
    auto b = MakeBlock(1, width, height, PT_SHORT);
    const std::vector<double> planes[] = {{1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}, {10, 20, 30, 40, 50, 60}};
    const std::vector<int> masks[] = {{1, 0, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 1, 1}};
    IPixelBlock3* sources[] = {a.Get(), a.Get(), b.Get()};
    const LONG sourcePlane[] = {0, 1, 0};
    for (size_t p = 0; p < 3; ++p) {
        Fill(sources[p], sourcePlane[p], planes[p]);
        SetValidity(sources[p], sourcePlane[p], masks[p]);
    }
    // A target of another shape is made anew.
    auto merged = MakeBlock(1, 7, 7, PT_UCHAR);
    ASSERT_EQ(S_OK, SegmentAttributes::MergeBlocks(a.Get(), b.Get(), merged.Get()));
    LONG planeCount = 0;
    merged->get_Planes(&planeCount);
    ASSERT_EQ(3, planeCount);
    for (LONG p = 0; p < 3; ++p) {
        EXPECT_EQ(PT_SHORT, TypeOf(merged.Get(), p));
        EXPECT_EQ(planes[p], Read(merged.Get(), p, count)) << p;
        EXPECT_EQ(masks[p], Validity(merged.Get(), p, count)) << p;
    }
    EXPECT_EQ(E_INVALIDARG,
              SegmentAttributes::MergeBlocks(a.Get(), MakeBlock(1, width, height, PT_FLOAT).Get(), merged.Get()));
    EXPECT_EQ(E_INVALIDARG,
              SegmentAttributes::MergeBlocks(a.Get(), MakeBlock(1, width + 1, height, PT_SHORT).Get(), merged.Get()));
    EXPECT_EQ(E_POINTER, SegmentAttributes::MergeBlocks(a.Get(), nullptr, merged.Get()));
}

TEST(UsedAttributes, ReadsTheSelectionOfADefinition)
{
    ComPtr<IJSONObject> json;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObject, json.PutVoid()));
    struct Case {
        const wchar_t* text;
        HRESULT expected;
        LONG columns;
    };
    const Case cases[] = {
        {LR"({"SegmentAttributes": {"Count": true, "Mean": true, "BandCount": 3}})", S_OK, 4},
        {LR"({"SegmentAttributes": {"Mean2": true, "StdDev2": true, "BandCount2": 2, "Compactness": true}})", S_OK, 5},
        {LR"({"SegmentAttributes": {"Rectangularity": true}})", S_OK, 1},
        {LR"({"SegmentAttributes": {"Mean": true}})", E_INVALIDARG, 0},  // no band to take the mean of
        {LR"({"SegmentAttributes": {"Mean": true, "BandCount": 300}})", E_INVALIDARG, 0},
        {LR"({"SegmentAttributes": 4})", E_INVALIDARG, 0},
        {LR"({})", E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, json->Parse(c.text));
        UsedAttributes used;
        EXPECT_EQ(c.expected, used.ReadFromJson(json.Get())) << std::wstring(c.text).size();
        EXPECT_EQ(c.columns, used.NumActiveCols());
    }
}
