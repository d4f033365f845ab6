// The mosaic function end to end, the way a client uses it: a catalog of GeoTIFF items in the
// store, a mosaic function made by class identifier and bound to it, read through a function
// raster dataset in blocks, and compared with gdalbuildvrt + gdal_translate on the function's own
// grid (nearest neighbour). gdalbuildvrt lets the last listed source win and operator 1 the first
// in the item order, so the inputs are listed in the reverse of that order.
#include "functions/mosaic/MosaicFunction.h"
#include "functions/mosaic/MosaicRastersCatalog.h"
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"

#include "interfaces/local.h"
#include "platform/framework/ServerLogger.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/PlatformObject.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/GeometryStandIns.h"
#include "tests/support/PlatformClassReplaced.h"
#include "tests/model/HelperTestObjects.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace {

constexpr double c_noData = 0.0;

double ItemValue(int i, LONG band, LONG x, LONG y)
{
    if ((x * 3 + y + i) % 11 == 0)
        return c_noData;
    return static_cast<double>((x * 7 + y * 13 + i * 31 + band * 5) % 200 + 1);
}

// The items in the order of their points' distance to (x, y), nearest first, ties in catalog
// order.
std::vector<int> NearestFirst(const std::vector<std::pair<double, double>>& points, double x, double y)
{
    std::vector<int> order(points.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    auto distance = [&](int i) {
        const auto& point = points[static_cast<size_t>(i)];
        return (point.first - x) * (point.first - x) + (point.second - y) * (point.second - y);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) < distance(b); });
    return order;
}

class MosaicReadTest : public testing::Test {
protected:
    // count items of 24 x 18 cells of 10 m, each 70 m right of and 0, 40 or 80 m above the one
    // before; rank i gives the attribute order ranks[i]. With nadirs, item i's nadir lies 20 or
    // 200 m right of its left edge and 20 or 150 m above its bottom, in turns.
    void MakeItems(int count, const std::vector<LONG>& ranks = {}, bool withNadirs = false)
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
            m_centres.emplace_back(x0 + 120.0, y0 + 90.0);
            if (withNadirs) {
                item.nadir = WKSPoint{x0 + (i % 2 ? 200.0 : 20.0), y0 + (i % 3 ? 20.0 : 150.0)};
                m_nadirs.emplace_back(item.nadir->X, item.nadir->Y);
            }
            items.push_back(item);
        }
        m_catalog = MakeCatalog(items, SpatialReferenceOf(32633).Get());
    }

    // The mosaic read through a function raster dataset in blocks of 16 x 16.
    std::vector<Plane> Mosaicked(IMosaicFunction3* mosaic, MergeGrid* grid, IUnknown* boundary = nullptr)
    {
        ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(mosaic);
        auto arguments = MosaicArguments(m_catalog.Get());
        arguments->putref_Boundary(boundary);
        auto dataset = BindDataset(function.Get(), arguments.Get());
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

    // Stores value in the field of the catalog row oid.
    void SetField(LONG oid, const wchar_t* field, const Variant& value)
    {
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, m_catalog->GetRow(oid, row.Put()));
        LONG index = -1;
        m_catalog->FindField(BString(field), &index);
        ASSERT_EQ(S_OK, row->put_Value(index, value));
        ASSERT_EQ(S_OK, row->Store());
    }


    // Each 16 x 16 block of the mosaic against a VRT of that block's window over the items in
    // the order order(block) gives.
    void ExpectBlockByBlock(const std::vector<Plane>& mosaicked, const MergeGrid& grid,
                            const std::function<std::vector<int>(const MergeGrid&)>& order)
    {
        ASSERT_EQ(2u, mosaicked.size());
        for (LONG y0 = 0; y0 < grid.height; y0 += 16) {
            for (LONG x0 = 0; x0 < grid.width; x0 += 16) {
                MergeGrid block = grid;
                block.width = std::min<LONG>(16, grid.width - x0);
                block.height = std::min<LONG>(16, grid.height - y0);
                block.xMin = grid.xMin + x0 * grid.cellX;
                block.yMax = grid.yMax - y0 * grid.cellY;
                block.xMax = block.xMin + block.width * grid.cellX;
                block.yMin = block.yMax - block.height * grid.cellY;
                const auto expected = Peer(order(block), block, "block" + std::to_string(x0) + "_" + std::to_string(y0));
                ASSERT_EQ(2u, expected.size());
                for (size_t b = 0; b < 2; ++b) {
                    Plane part{block.width, block.height, {}};
                    for (LONG y = 0; y < block.height; ++y)
                        for (LONG x = 0; x < block.width; ++x)
                            part.values.push_back(mosaicked[b].At(x0 + x, y0 + y));
                    EXPECT_EQ(0, Mismatches(part, expected[b])) << "block " << x0 << ", " << y0 << " band " << b;
                }
            }
        }
    }

    // The item centres and nadirs, as the catalog holds them.
    std::vector<std::pair<double, double>> m_centres;
    std::vector<std::pair<double, double>> m_nadirs;
    TestFolder m_folder;
    std::vector<std::wstring> m_paths;
    ComPtr<ITable> m_catalog;
};

TEST_F(MosaicReadTest, CatalogOrderFirstValidWinsAsTheVrtOfTheReversedList)
{
    MakeItems(5);
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    // Error information left by an earlier call is not taken for the read's own.
    ComPtr<ICreateErrorInfo> earlier;
    ASSERT_EQ(S_OK, CreateErrorInfo(earlier.Put()));
    SetErrorInfo(0, earlier.As<IErrorInfo>().Get());
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ComPtr<IErrorInfo> left;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, left.Put()));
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

// The methods that order per request: each 16 x 16 block against a VRT of that block's window
// over the items in the order of their centres' (nadirs') distance to the method's reference
// point, ties in catalog order: the block's centre (centre and nadir), the viewpoint, the mosaic's
// upper-left corner (north-west).
TEST_F(MosaicReadTest, MethodsThatOrderPerRequestOrderEachBlock)
{
    enum class Reference { BlockCentre, Viewpoint, UpperLeft };
    struct Case {
        const char* says;
        toviMosaicMethod method;
        bool byNadir;
        Reference reference;
    };
    const double viewX = c_x + 310.0, viewY = c_y + 15.0;
    const Case cases[] = {
        {"closest to centre", toviMosaicCenter, false, Reference::BlockCentre},
        {"closest to nadir", toviMosaicNadir, true, Reference::BlockCentre},
        {"closest to viewpoint", toviMosaicViewpoint, true, Reference::Viewpoint},
        {"north-west", toviMosaicNorthWest, false, Reference::UpperLeft},
    };
    MakeItems(5, {}, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_MosaicMethod(c.method);
        auto viewpoint = Create<IPoint>(CLSID_Point);
        viewpoint->PutCoords(viewX, viewY);
        viewpoint->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        mosaic->putref_Viewpoint(viewpoint.Get());
        MergeGrid grid;
        const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
        ExpectBlockByBlock(mosaicked, grid, [&](const MergeGrid& block) {
            const auto& points = c.byNadir ? m_nadirs : m_centres;
            switch (c.reference) {
            case Reference::Viewpoint: return NearestFirst(points, viewX, viewY);
            case Reference::UpperLeft: return NearestFirst(points, grid.xMin, grid.yMax);
            default: return NearestFirst(points, (block.xMin + block.xMax) * 0.5, (block.yMin + block.yMax) * 0.5);
            }
        });
    }
}

// The seamline method without seamline features: items in "SOrder" order (0 counting as the
// largest), each clipped to its own footprint.
TEST_F(MosaicReadTest, SeamlineOrderWithoutSeamlinesFollowsSOrder)
{
    MakeItems(5);
    LONG field = -1;
    m_catalog->FindField(BString(L"SOrder"), &field);
    const LONG sOrders[] = {0, 3, 1, 2, 0};
    for (LONG oid = 1; oid <= 5; ++oid) {
        ComPtr<IRow> row;
        ASSERT_EQ(S_OK, m_catalog->GetRow(oid, row.Put()));
        row->put_Value(field, Variant(sOrders[oid - 1], VT_I4));
        ASSERT_EQ(S_OK, row->Store());
    }
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    // The method needs the catalog's "SOrder" field, so it is set once the function has one.
    ASSERT_EQ(S_OK, QueryTo<IRasterFunction>(mosaic.Get())->Bind(MosaicArguments(m_catalog.Get()).Get()));
    ASSERT_EQ(S_OK, mosaic->put_MosaicMethod(toviMosaicSeamline));
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ExpectSame(mosaicked, Peer({2, 3, 1, 0, 4}, grid, "seamline"));
}

// Operators that combine every item reaching a pixel: the mean, minimum, maximum and sum (saturated
// to the bytes) equal numpy's nan-reductions over the items stacked on the mosaic's grid (the mean
// rounded half away from zero, as integer pixels are stored); the last valid value equals the VRT
// of the items in catalog order.
TEST_F(MosaicReadTest, CombiningOperatorsEqualNumpyOverTheStackAndTheVrt)
{
    MakeItems(4);
    struct Case {
        rstMosaicOperatorType type;
        const char* numpy;  // of the stack a, with nan where an item has no value
    };
    const Case cases[] = {
        {MT_MEAN, "np.floor(np.nanmean(a, axis=0) + 0.5)"},
        {MT_MIN, "np.nanmin(a, axis=0)"},
        {MT_MAX, "np.nanmax(a, axis=0)"},
        {MT_SUM, "np.where(np.isnan(a).all(axis=0), np.nan, np.minimum(np.nansum(a, axis=0), 255))"},
    };
    const std::string script = Narrow(m_folder.File(L"reduce.py"));
    std::ofstream(script) << "import sys, warnings\n"
                             "import numpy as np\n"
                             "from osgeo import gdal\n"
                             "a = gdal.Open(sys.argv[1]).ReadAsArray().astype('float64')\n"
                             "a = a.reshape((-1,) + a.shape[-2:])\n"
                             "a[a == 0] = np.nan\n"
                             "warnings.simplefilter('ignore')\n"
                             "r = eval(sys.argv[3])\n"
                             "r.astype('<f8').tofile(sys.argv[2])\n";
    MergeGrid grid;
    Mosaicked(Create<IMosaicFunction3>(CLSID_MosaicFunction).Get(), &grid);
    std::vector<std::string> stacks;
    for (int band = 1; band <= 2; ++band) {
        // Each item's band alone, so that the separate VRT stacks that band.
        std::string inputs;
        for (const std::wstring& path : m_paths) {
            const std::string single = Narrow(path) + ".b" + std::to_string(band) + ".tif";
            RunTool("gdal_translate -q -b " + std::to_string(band) + " '" + Narrow(path) + "' '" + single + "'");
            inputs += " '" + single + "'";
        }
        stacks.push_back(Narrow(m_folder.File(L"stack" + std::to_wstring(band) + L".vrt")));
        RunTool("gdalbuildvrt -q -separate -srcnodata 0 -vrtnodata 0" + grid.Te() + " '" + stacks.back() + "'" + inputs);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numpy);
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_MosaicOperatorType(c.type);
        const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
        ASSERT_EQ(2u, mosaicked.size());
        for (size_t b = 0; b < 2; ++b) {
            const std::string result = stacks[b] + ".f64";
            RunTool("/usr/bin/python3.11 '" + script + "' '" + stacks[b] + "' '" + result + "' \"" + c.numpy + "\"");
            const Plane expected{grid.width, grid.height, ReadDoubles(result)};
            EXPECT_EQ(0, Mismatches(mosaicked[b], expected)) << "band " << b;
        }
    }
    auto last = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    last->put_MosaicOperatorType(MT_LAST);
    const auto mosaicked = Mosaicked(last.Get(), &grid);
    ExpectSame(mosaicked, Peer({3, 2, 1, 0}, grid, "last"));
}

// Blending feathers an item into those before it over half the blend width from its footprint's
// edge (5 of the 10 pixels set): a constant item of 200 laid over one of 100 rises by a fifth of
// the step per pixel from its edge, in rows away from the footprints' top and bottom edges, and no
// step across that edge is larger; items of one value blend to that value everywhere.
TEST_F(MosaicReadTest, BlendFeathersItemsAcrossTheSeam)
{
    struct Item {
        double x0;
        double value;
    };
    int files = 0;
    auto blended = [&](const std::vector<Item>& items, MergeGrid* grid) {
        std::vector<CatalogItem> rows;
        for (const Item& item : items) {
            const std::wstring name = L"flat" + std::to_wstring(files++) + L".tif";
            WriteGeoTiff(m_folder, TiffSpec{name, 24, 18, 2, PT_UCHAR, item.x0, c_y, 10.0, c_noData,
                                            [=](LONG, LONG, LONG) { return item.value; }});
            CatalogItem row{{item.x0, c_y, item.x0 + 240.0, c_y + 180.0}, 10.0};
            row.path = m_folder.File(name);
            rows.push_back(row);
        }
        m_catalog = MakeCatalog(rows, SpatialReferenceOf(32633).Get());
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_MosaicOperatorType(MT_BLEND);
        return Mosaicked(mosaic.Get(), grid);
    };
    MergeGrid grid;
    const auto seam = blended({{c_x, 100.0}, {c_x + 120.0, 200.0}}, &grid);
    ASSERT_EQ(2u, seam.size());
    ASSERT_EQ(36, grid.width);
    const std::vector<double> expected = {100, 100, 120, 140, 160, 180, 200, 200};
    for (LONG y = 5; y < 13; ++y)
        for (LONG k = 0; k < 8; ++k)
            EXPECT_EQ(expected[static_cast<size_t>(k)], seam[1].At(10 + k, y)) << "column " << 10 + k << ", row " << y;
    // Across the later item's edge, in every row (the earlier item's own edge, where the later
    // one is alone, is no seam of the blend).
    for (LONG y = 0; y < grid.height; ++y)
        for (LONG x = 1; x < 24; ++x)
            EXPECT_LE(std::abs(seam[0].At(x, y) - seam[0].At(x - 1, y)), 20.0) << x << ", " << y;

    const auto flat = blended({{c_x, 70.0}, {c_x + 60.0, 70.0}, {c_x + 150.0, 70.0}}, &grid);
    ASSERT_EQ(2u, flat.size());
    for (const Plane& plane : flat)
        EXPECT_TRUE(std::all_of(plane.values.begin(), plane.values.end(), [](double v) { return v == 70.0; }));
}

// A blend width that is no number or beyond any count of pixels is no width: the items are read,
// the later one winning where it has a value.
TEST_F(MosaicReadTest, BlendWidthsThatAreNoCountOfPixelsBlendNothing)
{
    std::vector<CatalogItem> rows;
    for (int i = 0; i < 2; ++i) {
        const std::wstring name = L"step" + std::to_wstring(i) + L".tif";
        WriteGeoTiff(m_folder, TiffSpec{name, 24, 18, 1, PT_UCHAR, c_x + 120.0 * i, c_y, 10.0, c_noData,
                                        [=](LONG, LONG, LONG) { return 100.0 * (i + 1); }});
        CatalogItem row{{c_x + 120.0 * i, c_y, c_x + 120.0 * i + 240.0, c_y + 180.0}, 10.0};
        row.path = m_folder.File(name);
        rows.push_back(row);
    }
    m_catalog = MakeCatalog(rows, SpatialReferenceOf(32633).Get());
    const std::vector<double> flat = {100, 100, 200, 200, 200, 200, 200, 200};
    for (const double width : {std::nan(""), -1e300, 1e300, HUGE_VAL}) {
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_MosaicOperatorType(MT_BLEND);
        mosaic->put_BlendingWidth2(width);
        MergeGrid grid;
        const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
        ASSERT_EQ(1u, mosaicked.size()) << width;
        for (LONG k = 0; k < 8; ++k)
            EXPECT_EQ(flat[static_cast<size_t>(k)], mosaicked[0].At(10 + k, 9)) << width << ", column " << 10 + k;
    }
}

// With the log at its most detailed level each item read leaves a line of its object ID, cell
// size and the where clause its query filter holds (a read leaves none there, whatever an item
// lookup put before); a NULL cell size is logged as no number and the read goes on. At the usual
// level nothing of this is written.
TEST_F(MosaicReadTest, EveryItemReadIsLoggedAtTheMostDetailedLevel)
{
    MakeItems(2);
    SetField(2, L"LowPS", Variant(0, VT_NULL));
    std::vector<ServerLogEntry> log;
    SetServerLogSink([&](const ServerLogEntry& entry) { log.push_back(entry); });
    for (LONG level : {2, 5}) {
        log.clear();
        SetServerLogLevel(level);
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        MergeGrid grid;
        const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
        ExpectSame(mosaicked, Peer({0, 1}, grid, "logged" + std::to_string(level)));
        std::set<std::wstring> lines;
        for (const ServerLogEntry& entry : log) {
            EXPECT_EQ(5, entry.level);
            EXPECT_EQ(L"MosaicFunction", entry.source);
            EXPECT_EQ(80020, entry.code);
            lines.insert(entry.text);
        }
        const std::set<std::wstring> expected =
            level < 5 ? std::set<std::wstring>{}
                      : std::set<std::wstring>{L"OID = 1, PS = 10.0000000000, Expression = ()",
                                               L"OID = 2, PS = nan, Expression = ()"};
        EXPECT_EQ(expected, lines) << "level " << level;
    }
    SetServerLogLevel(2);
    SetServerLogSink(nullptr);
}

// Items of two groups for grouping templates: group 1 of items 0 ("a") and 1 ("b") on one
// footprint, group 2 of items 2 ("a") and 3 ("b", 10 m further right, so still covering 0.8 of
// item 2) overlapping it; item i holds 1 + (5 x + 3 y + 17 i) mod 90, never NoData.
class MosaicGroupTest : public MosaicReadTest {
protected:
    struct Item {
        double x0, y0;
        LONG group;
        const wchar_t* tag;
    };
    static constexpr Item c_layout[] = {{c_x, c_y, 1, L"a"}, {c_x, c_y, 1, L"b"}, {c_x + 120, c_y + 60, 2, L"a"},
                                        {c_x + 130, c_y + 60, 2, L"b"}};

    void SetUp() override
    {
        std::vector<CatalogItem>& items = m_items;
        for (int i = 0; i < 4; ++i) {
            const Item& it = c_layout[i];
            const std::wstring name = L"group" + std::to_wstring(i) + L".tif";
            WriteGeoTiff(m_folder, TiffSpec{name, 24, 18, 1, PT_UCHAR, it.x0, it.y0, 10.0, c_noData,
                                            [=](LONG, LONG x, LONG y) { return 1.0 + (x * 5 + y * 3 + i * 17) % 90; }});
            CatalogItem item{{it.x0, it.y0, it.x0 + 240.0, it.y0 + 180.0}, 10.0};
            item.path = m_folder.File(name);
            item.tag = it.tag;
            item.rank = it.group;
            items.push_back(item);
            m_files.push_back(ReadFile(Narrow(item.path))[0]);
        }
        m_catalog = MakeCatalog(items, SpatialReferenceOf(32633).Get());
    }

    // The mosaic of the grouping template over function with arguments, grouped by "Rank" and
    // tagged by "Tag".
    Plane Grouped(REFCLSID function, IUnknown* arguments, LONG maxItems = 20,
                  ComPtr<IMosaicFunction3> mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction))
    {
        GiveGroupingTemplate(mosaic.Get(), function, arguments);
        mosaic->put_MaxMosaicImageCount(maxItems);
        const auto mosaicked = Mosaicked(mosaic.Get(), &m_grid);
        EXPECT_EQ(1u, mosaicked.size());
        return mosaicked.empty() ? Plane{} : mosaicked[0];
    }

    // A grouping template over function with arguments, grouped by "Rank" and tagged by "Tag".
    static void GiveGroupingTemplate(IMosaicFunction3* mosaic, REFCLSID function, IUnknown* arguments)
    {
        auto grouping = Create<IRasterFunctionTemplate4>(CLSID_RasterFunctionTemplate);
        grouping->putref_Function(Create<IRasterFunction>(function).Get());
        grouping->putref_Arguments(arguments);
        grouping->put_Type(toviRasterFunctionTemplateTypeItemGroup);
        grouping->put_GroupFieldName(L"Rank");
        grouping->put_TagFieldName(L"Tag");
        EXPECT_EQ(S_OK, QueryTo<IMosaicFunctionImpl>(mosaic)->putref_ItemFunction(grouping.As<IRasterFunction>().Get()));
    }

    // What the groups compute, first group first: of group g, combine(item a, item b) at a cell
    // both cover.
    Plane Expected(const std::function<double(double, double)>& combine)
    {
        auto valueOf = [&](int i, LONG x, LONG y) {
            const LONG column = x - static_cast<LONG>((c_layout[i].x0 - m_grid.xMin) / 10.0);
            const LONG row = y - static_cast<LONG>((m_grid.yMax - c_layout[i].y0 - 180.0) / 10.0);
            return column >= 0 && column < 24 && row >= 0 && row < 18 ? m_files[static_cast<size_t>(i)].At(column, row)
                                                                      : NAN;
        };
        auto group = [&](int first, LONG x, LONG y) {
            const double a = valueOf(first, x, y), b = valueOf(first + 1, x, y);
            return std::isnan(a) || std::isnan(b) ? NAN : combine(a, b);
        };
        Plane expected{m_grid.width, m_grid.height, {}};
        for (LONG y = 0; y < m_grid.height; ++y)
            for (LONG x = 0; x < m_grid.width; ++x)
                expected.values.push_back(std::isnan(group(0, x, y)) ? group(2, x, y) : group(0, x, y));
        return expected;
    }

    static ComPtr<IRasterFunctionVariable> DatasetVariable(const wchar_t* name)
    {
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Name(name);
        variable->put_IsDataset(VARIANT_TRUE);
        return variable;
    }

    std::vector<CatalogItem> m_items;
    std::vector<Plane> m_files;
    MergeGrid m_grid;
};

// Each item is lent to the template under its tag: a + b of every group, the first group winning
// where the two overlap.
TEST_F(MosaicGroupTest, EachItemIsLentUnderItsTag)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(DatasetVariable(L"a").Get());
    arguments->putref_Raster2(DatasetVariable(L"b").Get());
    arguments->put_Operation(toviRasterArithmeticPlus);
    const Plane mosaicked = Grouped(CLSID_ArithmeticFunction, arguments.Get());
    EXPECT_EQ(0, Mismatches(mosaicked, Expected([](double a, double b) { return a + b; })));

    // Past the item limit gathering stops with a line in the log; the item that went past it
    // still joins its group.
    std::vector<ServerLogEntry> log;
    SetServerLogSink([&](const ServerLogEntry& entry) { log.push_back(entry); });
    const Plane limited = Grouped(CLSID_ArithmeticFunction, arguments.Get(), 3);
    SetServerLogSink(nullptr);
    EXPECT_EQ(0, Mismatches(limited, Expected([](double a, double b) { return a + b; })));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(2, log[0].level);
    EXPECT_EQ(80020, log[0].code);
    EXPECT_NE(std::wstring::npos, log[0].text.find(L"3")) << log[0].text;
}

// A row whose tag field holds no value (NULL) has no text to name its item by: the read fails with
// the conversion's code instead of leaving the item out. ("Raster[]" keeps the search from
// selecting rows by their tags.)
TEST_F(MosaicGroupTest, ATagThatIsNoTextFailsTheRead)
{
    auto arguments = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
    arguments->putref_Rasters(DatasetVariable(L"Raster[]").Get());
    arguments->put_ArgStatisticsType(toviArgStatisticsMaximum);
    for (const auto& [tag, answer] : {std::pair{L"b", S_OK}, std::pair{static_cast<const wchar_t*>(nullptr), DISP_E_TYPEMISMATCH}}) {
        m_items[3].tag = tag;
        m_catalog = MakeCatalog(m_items, SpatialReferenceOf(32633).Get());
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        GiveGroupingTemplate(mosaic.Get(), CLSID_ArgStatisticsFunction, arguments.Get());
        auto dataset = BindDataset(mosaic.As<IRasterFunction>().Get(), MosaicArguments(m_catalog.Get()).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt), origin = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(16, 16);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        EXPECT_EQ(answer, raster->Read(origin.Get(), block.Get())) << (tag ? "tagged" : "NULL tag");
    }
}

// Under operator 1 with footprints said to hold no NoData, a group fills what the groups before it
// left, however the mosaic read its items before it was given the template: no footprint of an
// item read then stands for a group's.
TEST_F(MosaicGroupTest, GroupsFillWhatEarlierGroupsLeftAfterItemReads)
{
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    mosaic->put_ClipToFootprint(VARIANT_TRUE);
    mosaic->put_FootprintMayContainNoData(VARIANT_FALSE);
    ASSERT_EQ(1u, Mosaicked(mosaic.Get(), &m_grid).size());
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(DatasetVariable(L"a").Get());
    arguments->putref_Raster2(DatasetVariable(L"b").Get());
    arguments->put_Operation(toviRasterArithmeticPlus);
    const Plane mosaicked = Grouped(CLSID_ArithmeticFunction, arguments.Get(), 20, mosaic);
    EXPECT_EQ(0, Mismatches(mosaicked, Expected([](double a, double b) { return a + b; })));
}

// "Raster[]" takes every member of the group, in the order they came: the plane of the larger
// value of a group's two items (100 where they tie).
TEST_F(MosaicGroupTest, TheGroupVariableTakesAllMembersInOrder)
{
    auto arguments = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
    arguments->putref_Rasters(DatasetVariable(L"Raster[]").Get());
    arguments->put_ArgStatisticsType(toviArgStatisticsMaximum);
    const Plane mosaicked = Grouped(CLSID_ArgStatisticsFunction, arguments.Get());
    EXPECT_EQ(0, Mismatches(mosaicked, Expected([](double a, double b) { return a > b ? 0.0 : a < b ? 1.0 : 100.0; })));
}

// Under operator 1 an item that cannot add to the block is never opened; its path names no file,
// so opening it would leave a line in the log. Item 1's footprint is a 10 m strip at the right
// edge of item 0's (0 .. 200 m), item 2's covers all 240 m. Where item 0 has holes they are
// filled from later items; when footprints hold no NoData (and clip their items), what item 0's
// footprint leaves of a block is what is left to fill, and item 1's strip adds 8 pixels to the
// right-hand blocks: enough for a minimum contribution of 1 pixel, not for one of 20.
TEST_F(MosaicReadTest, ItemsThatCannotAddToTheBlockAreNotOpened)
{
    struct Case {
        const char* sentence;
        bool holed;
        bool footprintsHoldNoData;
        LONG minimumContribution;
        bool secondOpened;
    };
    const Case cases[] = {
        {"first item without holes covers every block", false, true, 1, false},
        {"holes of the first item are filled from the next", true, true, 1, true},
        {"the strip adds enough pixels", true, false, 1, true},
        {"the strip adds too few pixels", true, false, 20, false},
    };
    WriteGeoTiff(m_folder, TiffSpec{L"full.tif", 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0, c_noData,
                                    [](LONG, LONG, LONG) { return 3.0; }});
    for (const Case& c : cases) {
        const std::wstring name = c.holed ? L"holed.tif" : L"whole.tif";
        if (!std::filesystem::exists(m_folder.File(name)))
            WriteGeoTiff(m_folder, TiffSpec{name, 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0, c_noData, [&](LONG, LONG x, LONG y) {
                                                return c.holed && (x + y) % 5 == 0 ? 0.0 : 7.0;
                                            }});
        CatalogItem first{{c_x, c_y, c_x + 200.0, c_y + 180.0}, 10.0}, strip{{c_x + 195.0, c_y, c_x + 205.0, c_y + 180.0}, 10.0},
            full{{c_x, c_y, c_x + 240.0, c_y + 180.0}, 10.0};
        first.path = m_folder.File(name);
        strip.path = m_folder.File(L"missing.tif");
        full.path = m_folder.File(L"full.tif");
        m_catalog = MakeCatalog({first, strip, full}, SpatialReferenceOf(32633).Get());
        auto arguments = MosaicArguments(m_catalog.Get(), PT_UCHAR);
        arguments.As<IRasterFunctionArguments>()->PutValue(MosaicDB::c_property_MD_MinimumPixelContribution,
                                                            Variant(c.minimumContribution, VT_I4));
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_FootprintMayContainNoData(c.footprintsHoldNoData ? VARIANT_TRUE : VARIANT_FALSE);
        mosaic->put_ClipToFootprint(c.footprintsHoldNoData ? VARIANT_FALSE : VARIANT_TRUE);
        auto dataset = BindDataset(mosaic.As<IRasterFunction>().Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        std::vector<ServerLogEntry> log;
        SetServerLogSink([&](const ServerLogEntry& entry) { log.push_back(entry); });
        const auto mosaicked = ReadRaster(raster.Get(), 16);
        SetServerLogSink(nullptr);
        EXPECT_EQ(c.secondOpened, !log.empty()) << c.sentence;
        // Where footprints may hold NoData every hole is filled, by the first item or the last;
        // where they are said to hold none, the first item's holes are taken at its word.
        ASSERT_EQ(1u, mosaicked.size());
        EXPECT_EQ(c.footprintsHoldNoData, std::none_of(mosaicked[0].values.begin(), mosaicked[0].values.end(),
                                                       [](double v) { return std::isnan(v); }))
            << c.sentence;
    }
}

// A footprint with a hole, under operator 1 with footprints said to hold no NoData: the window
// less that footprint keeps the hole, and the next item fills it.
TEST_F(MosaicReadTest, AHoleInAFootprintIsFilledByTheNextItem)
{
    for (const double value : {7.0, 3.0})
        WriteGeoTiff(m_folder, TiffSpec{value == 7.0 ? L"seven.tif" : L"three.tif", 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0,
                                        c_noData, [=](LONG, LONG, LONG) { return value; }});
    CatalogItem holed{{c_x, c_y, c_x + 240.0, c_y + 180.0}, 10.0}, full = holed;
    holed.path = m_folder.File(L"seven.tif");
    full.path = m_folder.File(L"three.tif");
    m_catalog = MakeCatalog({holed, full}, SpatialReferenceOf(32633).Get());
    // The hole: cells 8 to 15 across, 5 to 10 down.
    const WKSPoint outer[] = {{c_x, c_y}, {c_x + 240, c_y}, {c_x + 240, c_y + 180}, {c_x, c_y + 180}, {c_x, c_y}};
    const WKSPoint inner[] = {{c_x + 80, c_y + 70}, {c_x + 80, c_y + 130}, {c_x + 160, c_y + 130},
                              {c_x + 160, c_y + 70}, {c_x + 80, c_y + 70}};
    auto footprint = Create<IGeometryCollection>(CLSID_Polygon);
    for (const auto& ring : {std::vector<WKSPoint>(std::begin(outer), std::end(outer)),
                             std::vector<WKSPoint>(std::begin(inner), std::end(inner))}) {
        auto part = Create<IPointCollection>(CLSID_Ring);
        part->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
        footprint->AddGeometry(part.As<IGeometry>().Get());
    }
    footprint.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    SetField(1, L"Shape", Variant(static_cast<IUnknown*>(footprint.Get())));
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    mosaic->put_ClipToFootprint(VARIANT_TRUE);
    mosaic->put_FootprintMayContainNoData(VARIANT_FALSE);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ASSERT_EQ(1u, mosaicked.size());
    ExpectPlane(mosaicked[0], [](LONG x, LONG y) { return x >= 8 && x < 16 && y >= 5 && y < 11 ? 3.0 : 7.0; });
}

// A boundary smaller than the catalog's extent: its envelope, snapped to whole cells from its
// upper-left corner, is the mosaic's extent, and pixels whose centres lie outside it are NoData.
TEST_F(MosaicReadTest, BoundaryCutsTheExtentAndClipsThePixels)
{
    MakeItems(5);
    const WKSPoint corners[] = {{c_x + 50, c_y + 20}, {c_x + 400, c_y + 30}, {c_x + 203, c_y + 250}};
    auto triangle = Create<IPointCollection>(CLSID_Polygon);
    triangle->AddWKSPoints(3, corners);
    triangle.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid, triangle.Get());
    EXPECT_DOUBLE_EQ(c_x + 50, grid.xMin);
    EXPECT_DOUBLE_EQ(c_y + 250, grid.yMax);
    EXPECT_EQ(35, grid.width);   // 350 m
    EXPECT_EQ(23, grid.height);  // 230 m
    auto expected = Peer({0, 1, 2, 3, 4}, grid, "boundary");
    ASSERT_EQ(2u, expected.size());
    auto inside = [&](double x, double y) {
        auto side = [&](const WKSPoint& a, const WKSPoint& b) { return (b.X - a.X) * (y - a.Y) - (b.Y - a.Y) * (x - a.X); };
        const double d1 = side(corners[0], corners[1]), d2 = side(corners[1], corners[2]), d3 = side(corners[2], corners[0]);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    };
    for (Plane& plane : expected)
        for (LONG y = 0; y < plane.height; ++y)
            for (LONG x = 0; x < plane.width; ++x)
                if (!inside(grid.xMin + (x + 0.5) * grid.cellX, grid.yMax - (y + 0.5) * grid.cellY))
                    plane.values[static_cast<size_t>(y) * plane.width + x] = NAN;
    ExpectSame(mosaicked, expected);
}

// The definition geometry and ClipToBoundary shape what a read clips to: a change of either after
// a read holds for the next one, as when it was made before the first.
TEST_F(MosaicReadTest, ClipSettingsChangedAfterAReadHoldForTheNext)
{
    MakeItems(5);
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    auto arguments = MosaicArguments(m_catalog.Get());
    auto dataset = BindDataset(mosaic.As<IRasterFunction>().Get(), arguments.Get());
    const MergeGrid grid = GridOf(mosaic.As<IRasterFunction>().Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto whole = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(2u, whole.size());
    // The left half of the mosaic, then a boundary of its right half.
    auto half = [&](bool left) {
        const double middle = grid.xMin + (grid.width / 2) * grid.cellX;
        auto envelope = Create<IEnvelope>(CLSID_Envelope);
        envelope->PutCoords(left ? grid.xMin : middle, grid.yMin, left ? middle : grid.xMax, grid.yMax);
        auto polygon = Create<ISegmentCollection>(CLSID_Polygon);
        polygon->SetRectangle(envelope.Get());
        polygon.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        return polygon.As<IGeometry>();
    };
    auto expectHalf = [&](const char* sentence, int half) {
        const auto read = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(2u, read.size()) << sentence;
        for (size_t b = 0; b < 2; ++b)
            EXPECT_EQ(0, Mismatches(read[b], [&] {
                          Plane expected = whole[b];
                          for (LONG y = 0; y < grid.height; ++y)
                              for (LONG x = 0; x < grid.width; ++x)
                                  if ((half < 0 && x >= grid.width / 2) || (half > 0 && x < grid.width / 2))
                                      expected.values[static_cast<size_t>(y) * grid.width + x] = NAN;
                          return expected;
                      }()))
                << sentence << ", band " << b;
    };
    ASSERT_EQ(S_OK, mosaic->putref_DefinitionGeometry(half(true).Get()));
    expectHalf("a definition geometry of the left half", -1);
    ASSERT_EQ(S_OK, mosaic->putref_DefinitionGeometry(nullptr));
    expectHalf("the definition geometry taken away", 0);
    mosaic->put_ClipToBoundary(VARIANT_FALSE);
    ASSERT_EQ(S_OK, mosaic.As<IMosaicFunctionImpl>()->put_Boundary(half(false).Get()));
    expectHalf("a boundary not clipped to", 0);
    mosaic->put_ClipToBoundary(VARIANT_TRUE);
    expectHalf("clipped to the boundary", 1);
    mosaic->put_ClipToBoundary(VARIANT_FALSE);
    expectHalf("no longer clipped to the boundary", 0);
}

// A catalog in UTM 33N whose second item is stored in UTM 32N: read on the catalog's grid, as
// gdalwarp takes the items to that grid (nearest neighbour; the last listed item written last).
TEST_F(MosaicReadTest, ItemsInAnotherSpatialReferenceAreTakenToTheMosaics)
{
    MakeItems(3);
    const std::string original = Narrow(m_paths[1]), warped = original + ".32632.tif";
    RunTool("gdalwarp -q -t_srs EPSG:32632 -r near -srcnodata 0 -dstnodata 0 '" + original + "' '" + warped + "'");
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, m_catalog->GetRow(2, row.Put()));
    LONG path = -1;
    m_catalog->FindField(BString(L"Path"), &path);
    m_paths[1] = std::wstring(warped.begin(), warped.end());
    row->put_Value(path, Variant(m_paths[1].c_str()));
    ASSERT_EQ(S_OK, row->Store());
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    std::string inputs;
    for (int i = 2; i >= 0; --i)
        inputs += " '" + Narrow(m_paths[static_cast<size_t>(i)]) + "'";
    const std::string peer = Narrow(m_folder.File(L"warped.tif"));
    RunTool("gdalwarp -q -t_srs EPSG:32633 -r near -srcnodata 0 -dstnodata 0" + grid.Te() + inputs + " '" + peer + "'");
    ExpectSame(mosaicked, ReadFile(peer));
}

// A world catalog in WGS 84 into outputs whose extent reaches past the outline of what their
// projection holds (the corners of the rectangle round the disk of LAEA Europe are no place on
// the globe): every block reads, and the mosaic is what gdalwarp makes of the item on that grid.
// The extent of polar stereographic north is centred on the pole, where a cell of the output
// spans every longitude: the item is still found for the output's cell size.
TEST_F(MosaicReadTest, AWorldCatalogReadsEveryBlockOfAnOutputWhoseCornersAreNoPlace)
{
    WriteGeoTiff(m_folder, TiffSpec{L"world.tif", 36, 18, 1, PT_UCHAR, -180.0, -90.0, 10.0, c_noData,
                                    [](LONG, LONG x, LONG y) { return 1.0 + x + 36.0 * (y % 7); }, 4326});
    CatalogItem world{{-180, -90, 180, 90}, 5.0};  // for requests of 2.5 to 40 degrees
    world.path = m_folder.File(L"world.tif");
    m_catalog = MakeCatalog({world}, SpatialReferenceOf(4326).Get());
    for (const LONG code : {3035, 32632, 3413}) {
        SCOPED_TRACE(code);
        auto function = CreateByProgID<IRasterFunction>(L"MosaicFunction");
        auto arguments = ClientMosaicArguments(m_catalog.Get(), SpatialReferenceOf(code).Get(), 500000.0);
        auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
        ASSERT_EQ(S_OK, dataset->Init(function.Get(), arguments.As<IUnknown>().Get()));
        const MergeGrid grid = GridOf(function.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto mosaicked = ReadRaster(raster.Get(), 16);
        const std::string peer = Narrow(m_folder.File(L"world" + std::to_wstring(code) + L".tif"));
        RunTool("gdalwarp -q -r near -et 0 -t_srs EPSG:" + std::to_string(code) + " -srcnodata 0 -dstnodata 0" +
                grid.Te() + " '" + Narrow(world.path) + "' '" + peer + "'");
        ExpectSame(mosaicked, ReadFile(peer));
    }
}

// An output in other units than the catalog's (degrees over a catalog in metres): the items are
// still selected by their pixel sizes in the catalog's units, and the mosaic is what gdalwarp
// makes of them on the same grid.
TEST_F(MosaicReadTest, ItemsAreSelectedInTheCatalogsUnitsForAnOutputInOthers)
{
    MakeItems(3);
    auto arguments = MosaicArguments(m_catalog.Get());
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    info->putref_GeodataXform(TransformationIn(SpatialReferenceOf(4326).Get()).Get());
    arguments->putref_RasterInfo(info.Get());
    auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    const MergeGrid grid = GridOf(function.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto mosaicked = ReadRaster(raster.Get(), 16);
    std::string inputs;
    for (int i = 2; i >= 0; --i)
        inputs += " '" + Narrow(m_paths[static_cast<size_t>(i)]) + "'";
    const std::string peer = Narrow(m_folder.File(L"degrees.tif"));
    RunTool("gdalwarp -q -t_srs EPSG:4326 -r near -srcnodata 0 -dstnodata 0" + grid.Te() + inputs + " '" + peer + "'");
    const auto expected = ReadFile(peer);
    ASSERT_EQ(expected.size(), mosaicked.size());
    // Cell centres that fall on an item's edge may go either way between two projections.
    for (size_t b = 0; b < expected.size(); ++b) {
        size_t valid = 0, same = 0;
        for (size_t n = 0; n < expected[b].values.size(); ++n) {
            const double e = expected[b].values[n], a = mosaicked[b].values[n];
            valid += std::isnan(e) ? 0 : 1;
            same += (std::isnan(e) && std::isnan(a)) || e == a ? 1 : 0;
        }
        EXPECT_GT(valid, expected[b].values.size() / 2) << "band " << b;
        EXPECT_GE(same, expected[b].values.size() - 3) << "band " << b;
    }
}

// An extent asked of a mosaic whose items share its spatial reference is snapped to the first
// item's grid: a corner less than 0.8 cells past a grid line moves back to it, one within 0.2 of
// the next line moves on (2.7 cells right of the item's corner gives 2, 2.85 gives 3; 2.7 cells
// below its top gives 2, 2.85 gives 3).
TEST_F(MosaicReadTest, AnAskedExtentSnapsToTheItemsGrid)
{
    MakeItems(1);
    struct Case {
        double cellsIn;
        double snappedCells;
    };
    for (const Case& c : {Case{2.7, 2.0}, Case{2.85, 3.0}}) {
        auto arguments = MosaicArguments(m_catalog.Get());
        auto info = Create<IRasterInfo>(CLSID_RasterInfo);
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(c_x + 10.0 * c.cellsIn, c_y, c_x + 200.0, c_y + 180.0 - 10.0 * c.cellsIn);
        extent.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        info->put_Extent(extent.Get());
        auto cell = Create<IPnt>(CLSID_Pnt);
        cell->SetCoords(10.0, 10.0);
        info->put_CellSize(cell.Get());
        arguments->putref_RasterInfo(info.Get());
        auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        const MergeGrid grid = GridOf(function.Get());
        EXPECT_DOUBLE_EQ(c_x + 10.0 * c.snappedCells, grid.xMin) << c.cellsIn;
        EXPECT_DOUBLE_EQ(c_y + 180.0 - 10.0 * c.snappedCells, grid.yMax) << c.cellsIn;
    }
}

// No item allowed, and a caller's operator code without its object: the read succeeds and every
// pixel is NoData (the block routines never see a missing operator).
TEST_F(MosaicReadTest, NothingToCombineLeavesEveryPixelNoData)
{
    MakeItems(3);
    auto none = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    none->put_MaxMosaicImageCount(0);
    auto orphan = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    orphan->putref_MosaicOperator(nullptr);
    for (IMosaicFunction3* mosaic : {none.Get(), orphan.Get()}) {
        MergeGrid grid;
        const auto mosaicked = Mosaicked(mosaic, &grid);
        ASSERT_EQ(2u, mosaicked.size());
        EXPECT_TRUE(std::all_of(mosaicked[0].values.begin(), mosaicked[0].values.end(),
                                [](double v) { return std::isnan(v); }));
    }
}

// A block overhanging the mosaic's left edge by a fraction of a cell: the edge pixel belongs to
// the window when more than 0.4 of it lies inside (2.3 cells out: the window starts 2 pixels in,
// 2.7: 3); a window 0.5 of a pixel wide has one column, 0.3 none.
TEST_F(MosaicReadTest, AWindowStartsWhereTheMosaicsEdgeRounds)
{
    WriteGeoTiff(m_folder, TiffSpec{L"flat.tif", 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0, c_noData,
                                    [](LONG, LONG, LONG) { return 5.0; }});
    CatalogItem item{{c_x, c_y, c_x + 240.0, c_y + 180.0}, 10.0};
    item.path = m_folder.File(L"flat.tif");
    m_catalog = MakeCatalog({item}, SpatialReferenceOf(32633).Get());
    struct Case {
        double cellsOut;
        LONG firstColumn;  // -1: no column
    };
    for (const Case& c : {Case{2.3, 2}, Case{2.7, 3}, Case{15.5, 15}, Case{15.7, -1}}) {
        auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
        auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        auto props = raster.As<IRasterProps>();
        auto shifted = Create<IEnvelope>(CLSID_Envelope);
        shifted->PutCoords(c_x - c.cellsOut * 10.0, c_y, c_x - c.cellsOut * 10.0 + 160.0, c_y + 180.0);
        props->put_Extent(shifted.Get());
        props->put_Width(16);
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(16, 2);
        topLeft->SetCoords(0, 0);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        const auto valid = Validity(block.As<IPixelBlock3>().Get(), 0, 32);
        LONG first = -1;
        for (LONG x = 0; x < 16 && first < 0; ++x)
            if (valid[static_cast<size_t>(x)])
                first = x;
        EXPECT_EQ(c.firstColumn, first) << c.cellsOut << " cells out";
    }
}

// An item of fewer bands than the mosaic gives its last band for the bands it lacks: the first
// item, of one band, fills both bands of a two-band mosaic, as its band copied twice would.
TEST_F(MosaicReadTest, AnItemOfFewerBandsGivesItsLastBandForTheOthers)
{
    MakeItems(3);
    const auto value = [](LONG, LONG x, LONG y) { return 9.0 + (x + y) % 3; };
    WriteGeoTiff(m_folder, TiffSpec{L"single.tif", 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0, c_noData, value});
    WriteGeoTiff(m_folder, TiffSpec{L"doubled.tif", 24, 18, 2, PT_UCHAR, c_x, c_y, 10.0, c_noData, value});
    SetField(1, L"Path", Variant(m_folder.File(L"single.tif").c_str()));
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(mosaic.Get());
    auto arguments = MosaicArguments(m_catalog.Get());
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    info->put_BandCount(2);
    info->put_PixelType(PT_UCHAR);
    arguments->putref_RasterInfo(info.Get());
    auto dataset = BindDataset(function.Get(), arguments.Get());
    const MergeGrid grid = GridOf(function.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    m_paths[0] = m_folder.File(L"doubled.tif");
    ExpectSame(ReadRaster(raster.Get(), 16), Peer({0, 1, 2}, grid, "bands"));
}

TEST_F(MosaicReadTest, ItemsThatDoNotOpenAreLeftOut)
{
    MakeItems(3);
    // A fourth row whose path names no file, first in the order.
    SetField(1, L"Path", Variant(L"/nowhere/missing.tif"));
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ExpectSame(mosaicked, Peer({1, 2}, grid, "missing"));
}

// The answer of function's Read of the 16 x 16 cells at the corner of dataset's full raster.
HRESULT ReadCorner(IRasterFunction* function, IUnknown* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(16, 16);
    topLeft->SetCoords(0, 0);
    ComPtr<IPixelBlock> block;
    EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    return function->Read(topLeft.Get(), raster.Get(), block.Get());
}

// An item that reads the mosaic it belongs to: its read comes back to the mosaic while the
// mosaic's read runs, is refused with E_FAIL instead of going round for ever, and the mosaic's
// read ends with that answer.
TEST_F(MosaicReadTest, AnItemThatReadsItsOwnMosaicIsRefused)
{
    MakeItems(1);
    ComPtr<IRasterCatalog> catalog;
    CreateMosaicRC(catalog.Put(), SpatialReferenceOf(32633).Get());
    ASSERT_TRUE(catalog);
    ASSERT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(OpenGeoTiff(m_folder, L"item0.tif").Get(), catalog.Get()));
    auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
    auto arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
    arguments->putref_Catalog(catalog.Get());
    auto mosaic = BindDataset(function.Get(), arguments.Get());
    // The second row: the mosaic itself, read where the first item has holes.
    ASSERT_EQ(S_OK, LoadRasterDatasetIntoUMCatalog(mosaic.Get(), catalog.Get()));
    EXPECT_EQ(E_FAIL, ReadCorner(function.Get(), mosaic.Get()));
    // The row that holds the mosaic goes with the catalog.
    EXPECT_EQ(S_OK, catalog.As<IDataset>()->Delete());
}

// A caller's operator that turns the rounding toward minus infinity and fails its set-up.
class RoundingDownOperator final : public PlatformObject<RoundingDownOperator, IMosaicOperator> {
public:
    HRESULT Init(LONG, LONG, LONG) override
    {
        std::fesetround(FE_DOWNWARD);
        return E_FAIL;
    }
    HRESULT put_Band(LONG) override { return S_OK; }
    HRESULT Combine(LONG, LONG, LONG, LONG, LONG, LONG, rstPixelType, const void*, const BYTE*, void*, BYTE*) override
    {
        return S_OK;
    }
};

// A read that its operator fails answers the failure and leaves the floating-point environment
// at its default, not as the operator left it.
TEST_F(MosaicReadTest, AReadThatFailsLeavesTheFloatingPointEnvironmentAtItsDefault)
{
    MakeItems(1);
    ComPtr<IMosaicOperator> rounding;
    ASSERT_EQ(S_OK, RoundingDownOperator::CreateInstance(IID_IMosaicOperator, rounding.PutVoid()));
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    ASSERT_EQ(S_OK, mosaic->putref_MosaicOperator(rounding.Get()));
    ComPtr<IRasterFunction> function = QueryTo<IRasterFunction>(mosaic.Get());
    auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
    EXPECT_EQ(E_FAIL, ReadCorner(function.Get(), dataset.Get()));
    EXPECT_EQ(FE_TONEAREST, std::fegetround());
    std::fesetround(FE_TONEAREST);
}

// A read asked for complex pixels fails, and the error information it leaves is its own: what an
// earlier call left behind is gone.
TEST_F(MosaicReadTest, AComplexOutputFailsTheReadWithoutAnEarlierCallsErrors)
{
    MakeItems(1);
    auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
    auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->put_PixelType(PT_COMPLEX));
    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(16, 16);
    topLeft->SetCoords(0, 0);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    ComPtr<ICreateErrorInfo> earlier;
    ASSERT_EQ(S_OK, CreateErrorInfo(earlier.Put()));
    SetErrorInfo(0, earlier.As<IErrorInfo>().Get());
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    ComPtr<IErrorInfo> left;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, left.Put()));
}

// An output raster that cannot give its frame or its bands, and a block whose planes cannot be
// lent, fail the read (or the footprints' drawing) with the query's line.
TEST_F(MosaicReadTest, WhatCannotSayWhatItHoldsFailsTheReadWithTheQuerysLine)
{
    MakeItems(1);
    auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
    auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(16, 16);
    for (REFIID refused : {IID_IRasterProps, IID_IRasterBandCollection}) {
        auto failing = helper_test::Wrap(raster.Get());
        failing->hidden = &refused;
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = function->Read(topLeft.Get(), failing.As<IRaster>().Get(), block.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(refused, E_NOINTERFACE)}, lines);
    }
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(0, 0, 1, 1);
    auto planeless = MakeBlockWithoutPlanes(3, 4, 4, PT_UCHAR);
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines(
        [&] { hr = function.As<IMosaicFunctionImpl>()->DrawFootprints(envelope.Get(), nullptr, planeless.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IPixelBlock3, E_NOINTERFACE)}, lines);
}

// A clip geometry the read cannot intersect (a caller's geometry without ITopologicalOperator)
// fails the read with the query's debug line, whether it clips the window alone or is the
// boundary that the definition geometry is to be cut to.
TEST_F(MosaicReadTest, AClipGeometryThatCannotBeIntersectedFailsTheRead)
{
    MakeItems(5);
    auto polygon = [](double x1) {
        auto envelope = Create<IEnvelope>(CLSID_Envelope);
        envelope->PutCoords(c_x, c_y, x1, c_y + 260.0);
        auto rectangle = Create<ISegmentCollection>(CLSID_Polygon);
        rectangle->SetRectangle(envelope.Get());
        rectangle.As<IGeometry>()->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        return rectangle.As<IGeometry>();
    };
    for (const bool asBoundary : {false, true}) {
        SCOPED_TRACE(asBoundary ? "a boundary cut by a definition geometry" : "a definition geometry");
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        auto function = mosaic.As<IRasterFunction>();
        auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
        auto uncut = ComPtr<GeometryWithoutTopology>::Adopt(new GeometryWithoutTopology(polygon(c_x + 260.0)));
        ASSERT_EQ(S_OK, mosaic->putref_DefinitionGeometry(asBoundary ? polygon(c_x + 400.0).Get()
                                                                     : static_cast<IGeometry*>(uncut.Get())));
        if (asBoundary) {
            ASSERT_EQ(S_OK, mosaic.As<IMosaicFunctionImpl>()->put_Boundary(static_cast<IGeometry*>(uncut.Get())));
        }
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = ReadCorner(function.Get(), dataset.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_NE(lines.end(),
                  std::find(lines.begin(), lines.end(), QueryFailedLine(IID_ITopologicalOperator, E_NOINTERFACE)));
    }
}

// An item cache that keeps nothing and counts the reads that came to their items.
class CountingCache final : public PlatformObject<CountingCache, ICache> {
public:
    static inline int s_reads = 0;
    HRESULT get_Size(LONG* size) override { return *size = 8, S_OK; }
    HRESULT put_Size(LONG) override { return S_OK; }
    HRESULT Lookup(LONG, IUnknown** entry) override { return *entry = nullptr, S_FALSE; }
    HRESULT Add(LONG, IUnknown*) override { return S_OK; }
    HRESULT Empty() override { return S_OK; }
    HRESULT EndRead() override { return ++s_reads, S_OK; }
};

// Every read that comes to the catalog's items tells the item cache so, once.
TEST_F(MosaicReadTest, EachReadOfItemsIsToldToTheItemCache)
{
    MakeItems(5);
    PlatformClassReplaced<CLSID_TinyCache> counting(&PlatformClassFactory<CountingCache>::GetClassObject);
    CountingCache::s_reads = 0;
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
    MergeGrid grid;
    const auto mosaicked = Mosaicked(mosaic.Get(), &grid);
    ASSERT_EQ(2u, mosaicked.size());
    // 52 x 26 cells in blocks of 16 x 16.
    EXPECT_EQ(8, CountingCache::s_reads);
}

// Items of complex pixels: the mosaic's pixel type is the real type that holds their components,
// and each cell gives the real part of the item's pixel. Two items 3 cells apart leave NoData
// between them.
TEST_F(MosaicReadTest, ComplexItemsGiveTheirRealPartsInARealPixelType)
{
    constexpr LONG columns = 12, rows = 9;
    const auto real = [](int item, LONG x, LONG y) { return static_cast<double>((x * 7 + y * 13 + item * 31) % 200 + 1); };
    const std::pair<rstPixelType, rstPixelType> cases[] = {
        {PT_COMPLEX, PT_FLOAT}, {PT_CSHORT, PT_FLOAT}, {PT_DCOMPLEX, PT_DOUBLE}, {PT_CLONG, PT_DOUBLE}};
    for (const auto& [itemType, outputType] : cases) {
        SCOPED_TRACE(itemType);
        std::vector<CatalogItem> items;
        for (int i = 0; i < 2; ++i) {
            const std::wstring name = L"complex" + std::to_wstring(itemType) + L"_" + std::to_wstring(i) + L".tif";
            const double x0 = c_x + 150.0 * i;
            auto origin = Create<IPoint>(CLSID_Point);
            origin->PutCoords(x0, c_y);
            ComPtr<IRasterDataset> dataset;
            ASSERT_EQ(S_OK, m_folder.Workspace().As<IRasterWorkspace2>()->CreateRasterDataset(
                                BString(name.c_str()), BString(L"GTiff"), origin.Get(), columns, rows, 10.0, 10.0, 1,
                                itemType, SpatialReferenceOf(32633).Get(), VARIANT_TRUE, dataset.Put()));
            std::vector<double> components;
            for (LONG y = 0; y < rows; ++y)
                for (LONG x = 0; x < columns; ++x)
                    components.insert(components.end(), {real(i, x, y), -2.0 * real(i, x, y)});
            auto block = MakeBlock(1, columns, rows, itemType);
            Fill(block.Get(), 0, components);
            auto topLeft = Create<IPnt>(CLSID_Pnt);
            topLeft->SetCoords(0, 0);
            ASSERT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.Get()));
            items.push_back(CatalogItem{{x0, c_y, x0 + 120.0, c_y + 90.0}, 10.0});
            items.back().path = m_folder.File(name);
        }
        m_catalog = MakeCatalog(items, SpatialReferenceOf(32633).Get());
        auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
        auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        EXPECT_EQ(outputType, type);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        ASSERT_EQ(27, planes[0].width);
        ASSERT_EQ(rows, planes[0].height);
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = 0; x < planes[0].width; ++x) {
                const double expected = x < columns ? real(0, x, y) : x >= 15 ? real(1, x - 15, y) : std::nan("");
                const double found = planes[0].At(x, y);
                EXPECT_TRUE(found == expected || (std::isnan(found) && std::isnan(expected)))
                    << "cell " << x << ", " << y << ": " << found << " for " << expected;
            }
    }
}

// An item block of more bands than the mosaic's gives its first ones; one of fewer has none to
// give for the mosaic's last bands.
TEST(MosaicBlocks, AnItemGivesItsFirstBandsAndOneOfFewerIsRefused)
{
    const auto mosaic = ComPtr<MosaicFunction>::Adopt(new MosaicFunction(nullptr));
    auto target = MakeBlock(1, 2, 1, PT_UCHAR);
    auto wide = MakeBlock(3, 2, 1, PT_UCHAR);
    for (LONG band = 0; band < 3; ++band)
        Fill(wide.Get(), band, {10.0 + band, 20.0 + band});
    std::memset(MaskOf(target.Get(), 0), 0, 1);
    EXPECT_EQ(S_OK, mosaic->Mosaic(0, 0, wide.Get(), target.Get(), 0));
    const BYTE* pixels = static_cast<const BYTE*>(PixelsOf(target.Get(), 0));
    EXPECT_EQ(10, pixels[0]);
    EXPECT_EQ(20, pixels[1]);
    EXPECT_EQ(E_INVALIDARG, mosaic->Mosaic(0, 0, target.Get(), wide.Get(), 0));
}

}  // namespace

// A block whose pixels are of another type than the raster read: the items, read in the raster's
// type, cannot be combined into it (they would be read past their end), so the read is refused,
// for a window inside the mosaic (combined in place) and one beyond it (pasted).
TEST_F(MosaicReadTest, ABlockOfAnotherPixelTypeThanTheRasterIsRefused)
{
    MakeItems(1);
    auto function = Create<IRasterFunction>(CLSID_MosaicFunction);
    auto dataset = BindDataset(function.Get(), MosaicArguments(m_catalog.Get()).Get());
    ComPtr<IRaster> raster, wider;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(wider.Put()));
    rstPixelType type = PT_UNKNOWN;
    LONG width = 0;
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->get_PixelType(&type));
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->get_Width(&width));
    ASSERT_EQ(S_OK, QueryTo<IRasterProps>(wider.Get())->put_PixelType(type == PT_DOUBLE ? PT_UCHAR : PT_DOUBLE));
    for (const LONG side : {LONG{4}, width + 8}) {
        SCOPED_TRACE(side);
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(side, side);
        topLeft->SetCoords(0, 0);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, wider->CreatePixelBlock(size.Get(), block.Put()));
        EXPECT_EQ(E_INVALIDARG, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    }
}
