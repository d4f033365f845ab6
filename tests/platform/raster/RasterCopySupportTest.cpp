// Settling the NoData of a raster before a copy is written from it.
#include "platform/raster/RasterCopySupport.h"

#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/RasterFileTestSupport.h"

#include <cfloat>

namespace {

// Callers test for NaN before calling this, because a NaN passed here would become a real VT_R8
// number and no longer mean "none".
Variant Number(double value)
{
    Variant number;
    number.vt = VT_R8;
    number.dblVal = value;
    return number;
}

// The NoData of each band of raster as numbers (NaN: none).
std::vector<double> NoDataOf(IRaster* raster, LONG bands)
{
    Variant noData;
    EXPECT_EQ(S_OK, QueryTo<IRasterProps>(raster)->get_NoDataValue(&noData));
    std::vector<double> values;
    for (LONG b = 0; b < bands; ++b) {
        Variant element, number;
        // Each band adds exactly one entry: where the element is absent or cannot become a double,
        // NaN goes in, so index b of the result stays band b.
        values.push_back(GetNoDataElement(noData, b, &element) == S_OK &&
                                 SUCCEEDED(VariantChangeType(&number, &element, 0, VT_R8))
                             ? number.dblVal
                             : NAN);
    }
    return values;
}

}  // namespace

TEST(FixNoData, GivesEachBandANoDataItsPixelTypeCanHold)
{
    TempFolder folder;
    TiffSpec layout;
    layout.bands = 2;
    layout.type = GDT_Float32;
    layout.value = [](int, int x, int y) { return x + y; };
    WriteTiff(folder.File("image.tif"), layout);
    ComPtr<IRasterDataset> dataset = OpenRasterFile(folder, L"image.tif");

    // The replacement is the maximum of an unsigned type (255, 4294967295) and the lowest value of
    // a signed or float one (-32768, -FLT_MAX). A number that fits is kept and answers S_FALSE;
    // 2.5 does not fit an 8 bit pixel. A given number goes before the raster's own: with 7 set and
    // -5 given the result is 255, not 7.
    const struct {
        rstPixelType type;
        double noData;  // NaN: none
        double given;   // NaN: none given
        HRESULT expected;
        double settled;
    } cases[] = {
        {PT_UCHAR, 7, NAN, S_FALSE, 7},
        {PT_UCHAR, 300, NAN, S_OK, 255},
        {PT_UCHAR, 2.5, NAN, S_OK, 255},
        {PT_SHORT, -40000, NAN, S_OK, -32768},
        {PT_ULONG, -1, NAN, S_OK, 4294967295.0},
        {PT_FLOAT, 1e300, NAN, S_OK, -FLT_MAX},
        {PT_FLOAT, -9999.5, NAN, S_FALSE, -9999.5},
        {PT_DOUBLE, 1e300, NAN, S_FALSE, 1e300},
        {PT_UCHAR, NAN, NAN, S_FALSE, NAN},
        {PT_UCHAR, NAN, 9, S_OK, 9},
        {PT_UCHAR, 7, -5, S_OK, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", NoData " << c.noData << ", given " << c.given);
        // A raster is made for each case, so the pixel type and NoData put by one case do not
        // reach the next.
        ComPtr<IRaster> raster = FullRaster(dataset.Get());
        auto props = QueryTo<IRasterProps>(raster.Get());
        ASSERT_EQ(S_OK, props->put_PixelType(c.type));
        if (!std::isnan(c.noData)) {
            ASSERT_EQ(S_OK, props->put_NoDataValue(Number(c.noData)));
        }
        // An empty Variant tells FixNoData that no number is given.
        EXPECT_EQ(c.expected, FixNoData(raster.Get(), std::isnan(c.given) ? Variant() : Number(c.given)));
        for (double settled : NoDataOf(raster.Get(), 2)) {
            // NaN equals nothing, itself included, so a band expected to have no NoData needs its
            // own check.
            if (std::isnan(c.settled))
                EXPECT_TRUE(std::isnan(settled)) << settled;
            else
                EXPECT_EQ(c.settled, settled);
        }
    }
    EXPECT_EQ(E_POINTER, FixNoData(nullptr, Variant()));
}
