// The reader of a raster's grid: what a raster reports, whole and at a block, and its refusals.
#include "platform/raster/MemoryRaster.h"
#include "platform/raster/RasterGrid.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The corner, cell size and counts in the order FromCorner takes them.
template <class Grid>
concept BracedFromCornerNumbers = requires { Grid{500000.0, 4100000.0, 10.0, 10.0, LONG{4}, LONG{3}}; };
// Checked while compiling: if a change to RasterGrid lets these six arguments brace into it, this
// file no longer builds.
static_assert(!BracedFromCornerNumbers<RasterGrid>, "a corner's numbers must not brace into a grid's bounds");

TEST(RasterGrid, ReadsWhatARasterReportsWholeAndAtABlock)
{
    // Cells are 0.5 wide and 2 high, so swapped axes would show. The extent ends at x = 500005 and
    // y = 4099986.25, and all these numbers are exact in a double, so grids can be compared for
    // equality.
    const RasterGrid data = RasterGrid::FromCorner(500000.5, 4100000.25, 0.5, 2.0, 9, 7);
    ComPtr<IRasterDataset> dataset;
    ASSERT_EQ(S_OK, MemoryRasterDataset::Make(DataGrid{data, nullptr}, 1, PT_UCHAR, L"", nullptr, dataset.Put()));
    const ComPtr<IRaster> raster = FullRaster(dataset.Get());
    RasterGrid whole;
    ASSERT_EQ(S_OK, ReadRasterGrid(raster.Get(), &whole));
    EXPECT_EQ(data, whole);

    struct Case {
        const char* sentence;
        double column, row;
        WKSEnvelope bounds;
    };
    // A block of 4 x 3 cells is 2 wide and 6 high. At column 4, row 3 its left edge is 500000.5 +
    // 4 * 0.5 = 500002.5 and its top 4100000.25 - 3 * 2 = 4099994.25.
    const Case cases[] = {
        {"the first block starts at the corner", 0, 0, {500000.5, 4099994.25, 500002.5, 4100000.25}},
        {"a block further on moves by whole cells", 4, 3, {500002.5, 4099988.25, 500004.5, 4099994.25}},
        {"a block at the edge reaches past the extent", 8, 6, {500004.5, 4099982.25, 500006.5, 4099988.25}},
    };
    for (const Case& c : cases) {
        RasterGrid block;
        ASSERT_EQ(S_OK, ReadBlockGrid(raster.Get(), MakePoint(c.column, c.row).Get(), 4, 3, &block)) << c.sentence;
        EXPECT_EQ(RasterGrid::Over(c.bounds, 4, 3), block) << c.sentence;
    }

    // Passed to the refused calls and compared with a default grid at the end: a refusal must not
    // write to its output.
    RasterGrid untouched;
    EXPECT_EQ(E_NOINTERFACE, ReadRasterGrid(static_cast<IUnknown*>(MakePoint(0, 0).Get()), &untouched));
    EXPECT_EQ(E_POINTER, ReadBlockGrid(raster.Get(), nullptr, 4, 3, &untouched));
    EXPECT_EQ(E_POINTER, ReadRasterGrid(raster.Get(), nullptr));
    EXPECT_EQ(RasterGrid{}, untouched);
}

}  // namespace
