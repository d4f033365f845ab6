// The mosaic function end to end, the way a client uses it: a catalog of GeoTIFF items in the
// store, a mosaic function made by class identifier and bound to it, read through a function
// raster dataset in blocks, and compared with gdalbuildvrt + gdal_translate on the function's own
// grid (nearest neighbour). gdalbuildvrt lets the last listed source win and operator 1 the first
// in the item order, so the inputs are listed in the reverse of that order.
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"

#include <algorithm>

namespace {

constexpr double c_x = 300000.0;
constexpr double c_y = 5000000.0;
constexpr double c_noData = 0.0;

double ItemValue(int i, LONG band, LONG x, LONG y)
{
    if ((x * 3 + y + i) % 11 == 0)
        return c_noData;
    return static_cast<double>((x * 7 + y * 13 + i * 31 + band * 5) % 200 + 1);
}

class MosaicReadTest : public testing::Test {
protected:
    // count items of 24 x 18 cells of 10 m, each 70 m right of and 0, 40 or 80 m above the one
    // before; rank i gives the attribute order ranks[i].
    void MakeItems(int count, const std::vector<LONG>& ranks = {})
    {
        std::vector<CatalogItem> items;
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"item" + std::to_wstring(i) + L".tif";
            const double x0 = c_x + 70.0 * i, y0 = c_y + 40.0 * (i % 3);
            WriteGeoTiff(m_folder, TiffSpec{name, 24, 18, 2, PT_UCHAR, x0, y0, 10.0, c_noData,
                                            [=](LONG b, LONG x, LONG y) { return ItemValue(i, b, x, y); }});
            m_paths.push_back(m_folder.File(name));
            CatalogItem item{{x0, y0, x0 + 240.0, y0 + 180.0}, 10.0};
            item.path = m_paths.back();
            item.rank = ranks.empty() ? 0 : ranks[static_cast<size_t>(i)];
            items.push_back(item);
        }
        m_catalog = MakeCatalog(items, SpatialReferenceOf(32633).Get());
    }

    // The mosaic read through a function raster dataset in blocks of 16 x 16.
    std::vector<Plane> Mosaicked(IMosaicFunction3* mosaic, MergeGrid* grid)
    {
        ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(mosaic);
        auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
        *grid = GridOf(function.Get());
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get(), 16) : std::vector<Plane>{};
    }

    // gdalbuildvrt + gdal_translate over the items in order (first wins) on the grid.
    std::vector<Plane> Peer(const std::vector<int>& order, const MergeGrid& grid, const std::string& tag)
    {
        std::string inputs;
        for (auto i = order.rbegin(); i != order.rend(); ++i)
            inputs += " '" + Narrow(m_paths[static_cast<size_t>(*i)]) + "'";
        const std::string vrt = Narrow(m_folder.File(std::wstring(tag.begin(), tag.end()) + L".vrt"));
        RunTool("gdalbuildvrt -q -r near -srcnodata 0 -vrtnodata 0" + grid.Te() + " '" + vrt + "'" + inputs);
        RunTool("gdal_translate -q '" + vrt + "' '" + vrt + ".tif'");
        return ReadFile(vrt + ".tif");
    }

    void ExpectSame(const std::vector<Plane>& mosaicked, const std::vector<Plane>& expected)
    {
        ASSERT_EQ(expected.size(), mosaicked.size());
        for (size_t b = 0; b < expected.size(); ++b)
            EXPECT_EQ(0, Mismatches(mosaicked[b], expected[b])) << "band " << b;
    }

    TestFolder m_folder;
    std::vector<std::wstring> m_paths;
    ComPtr<ITable> m_catalog;
};

TEST_F(MosaicReadTest, CatalogOrderFirstValidWinsAsTheVrtOfTheReversedList)
{
    MakeItems(5);
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    EXPECT_EQ(52, grid.width);  // 4 x 70 m + 240 m at 10 m
    EXPECT_EQ(26, grid.height);
    ExpectSame(mosaicked, Peer({0, 1, 2, 3, 4}, grid, "catalog"));
}

TEST_F(MosaicReadTest, AttributeOrderHoldsForTheWholeMosaic)
{
    MakeItems(4, {3, 1, 4, 2});
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    mosaic->put_MosaicMethod(toviMosaicAttribute);
    mosaic->put_OrderByFieldName(BString(L"Rank"));
    mosaic->put_OrderByBaseValue(Variant(0.0));
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ExpectSame(mosaicked, Peer({1, 3, 0, 2}, grid, "attribute"));
}

TEST_F(MosaicReadTest, LockedItemsAloneInListOrder)
{
    MakeItems(4);
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    mosaic->put_MosaicMethod(toviMosaicLockRaster);
    mosaic->put_LockRasterID(BString(L"3;1"));
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ExpectSame(mosaicked, Peer({2, 0}, grid, "lock"));
}

TEST_F(MosaicReadTest, NoItemAllowedLeavesEveryPixelNoData)
{
    MakeItems(3);
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    mosaic->put_MaxMosaicImageCount(0);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ASSERT_EQ(2u, mosaicked.size());
    EXPECT_TRUE(std::all_of(mosaicked[0].values.begin(), mosaicked[0].values.end(), [](double v) { return std::isnan(v); }));
}

TEST_F(MosaicReadTest, ItemsThatDoNotOpenAreLeftOut)
{
    MakeItems(3);
    // A fourth row whose path names no file, first in the order.
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, m_catalog->GetRow(1, row.Put()));
    LONG path = -1;
    m_catalog->FindField(BString(L"Path"), &path);
    row->put_Value(path, Variant(L"/nowhere/missing.tif"));
    ASSERT_EQ(S_OK, row->Store());
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ExpectSame(mosaicked, Peer({1, 2}, grid, "missing"));
}

}  // namespace
