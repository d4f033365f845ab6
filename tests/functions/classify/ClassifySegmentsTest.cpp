// The segment path of the classify function: a segmented raster made here (its key property
// "Segmented" set on a function raster dataset over a GeoTIFF) classified per segment, each pixel
// taking the class of its segment's attributes measured whole thanks to the frame, against a
// reference that finds the segments by its own flood fill.
#include "functions/classify/ClassifyFunction.h"
#include "functions/classify/ClassifyKernels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "tests/functions/classify/ClassifyTestSupport.h"

#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <queue>

namespace {

constexpr LONG c_columns = 70, c_rows = 50;

// Cells of 13 x 9 pixels, coloured from five colours: neighbouring cells of one colour make one
// segment.
double Colour(LONG band, LONG x, LONG y)
{
    const LONG cell = (x / 13) * 7 + (y / 9) * 3;
    return 20 + ((cell % 5) * (band + 1) * 37) % 230;
}

double Column(LONG, LONG x, LONG) { return x; }

// The segment of every pixel, by a flood fill over equal colours (4 neighbours).
std::vector<LONG> ReferenceSegments(LONG* count)
{
    std::vector<LONG> segment(c_columns * c_rows, -1);
    *count = 0;
    for (LONG start = 0; start < c_columns * c_rows; ++start) {
        if (segment[start] >= 0)
            continue;
        std::queue<LONG> open;
        open.push(start);
        segment[start] = *count;
        while (!open.empty()) {
            const LONG p = open.front();
            open.pop();
            const LONG x = p % c_columns, y = p / c_columns;
            const std::pair<LONG, LONG> neighbours[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : neighbours) {
                const LONG q = ny * c_columns + nx;
                if (nx < 0 || ny < 0 || nx >= c_columns || ny >= c_rows || segment[q] >= 0)
                    continue;
                bool same = true;
                for (LONG b = 0; b < 3; ++b)
                    same &= Colour(b, x, y) == Colour(b, nx, ny);
                if (same) {
                    segment[q] = *count;
                    open.push(q);
                }
            }
        }
        ++*count;
    }
    return segment;
}

// ISO cluster over the pixel count, the three colour means and the mean column of the second
// raster, scaled to 0 .. 1; identity covariances, so the nearest class mean wins.
const std::vector<std::vector<double>> c_means = {
    {0.1, 0.2, 0.2, 0.2, 0.2}, {0.5, 0.8, 0.3, 0.6, 0.5}, {0.2, 0.5, 0.9, 0.1, 0.8}, {0.8, 0.4, 0.6, 0.9, 0.3}};
const std::vector<double> c_mins = {0, 0, 0, 0, 0}, c_maxs = {1200, 255, 255, 255, 70};

// The definition for segments of bandCount bands and a second raster of bandCount2 (the test's
// rasters have 3 and 1).
Json SegmentDefinition(LONG bandCount = 3, LONG bandCount2 = 1)
{
    const size_t n = static_cast<size_t>(1 + bandCount + bandCount2);
    std::vector<GaussianClass> classes;
    std::vector<double> identity(n * n, 0.0);
    for (size_t p = 0; p < n; ++p)
        identity[p * (n + 1)] = 1;
    for (auto mean : c_means) {
        mean.resize(n, 0.5);
        classes.push_back({mean, identity, 0});
    }
    Json json = StatisticsDefinition("IsoCluster", classes);
    json.erase("NumberBands");
    json["RasterIsSegmented"] = true;
    json["SegmentAttributes"] = {{"Count", true}, {"Mean", true}, {"BandCount", bandCount}, {"Mean2", true},
                                 {"BandCount2", bandCount2}};
    json["Mins"] = std::vector<double>(n, 0.0);
    json["Maxs"] = std::vector<double>(n, 255.0);
    if (bandCount == 3 && bandCount2 == 1) {
        json["Mins"] = c_mins;
        json["Maxs"] = c_maxs;
    }
    return json;
}

LONG NearestClass(const std::vector<double>& features)
{
    LONG best = 0;
    double bestDistance = INFINITY;
    for (size_t c = 0; c < c_means.size(); ++c) {
        double distance = 0;
        for (size_t p = 0; p < features.size(); ++p) {
            const double z = (features[p] - c_mins[p]) / (c_maxs[p] - c_mins[p]) - c_means[c][p];
            distance += z * z;
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<LONG>(c);
        }
    }
    return best;
}

class ClassifySegments : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"segments.tif", c_columns, c_rows, 3, PT_UCHAR, 0, 0, 10, std::nullopt, Colour});
        WriteGeoTiff(m_folder, {L"columns.tif", c_columns, c_rows, 1, PT_FLOAT, 0, 0, 10, std::nullopt, Column});
        m_segmented = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                  OpenGeoTiff(m_folder, L"segments.tif").Get());
        ASSERT_EQ(S_OK, m_segmented.As<IRasterKeyProperties>()->SetProperty(RasterDB::c_name_Segmented,
                                                                            Variant(true)));
        m_definition = SegmentDefinition();
    }

    ComPtr<IClassifyFunctionArguments> Arguments()
    {
        auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
        // The unsegmented input first: the segmented one takes its place.
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"columns.tif").Get());
        arguments->putref_Raster2(m_segmented.Get());
        arguments->putref_ClassifierDefinition(ToJsonObject(Document(m_definition)).Get());
        return arguments;
    }

    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_segmented;
    Json m_definition;
};

}  // namespace

TEST_F(ClassifySegments, EveryPixelTakesTheClassOfItsWholeSegment)
{
    LONG count = 0;
    const std::vector<LONG> segment = ReferenceSegments(&count);
    std::vector<std::vector<double>> sums(static_cast<size_t>(count), std::vector<double>(5, 0.0));
    for (LONG p = 0; p < c_columns * c_rows; ++p) {
        auto& s = sums[static_cast<size_t>(segment[p])];
        const LONG x = p % c_columns, y = p / c_columns;
        s[0] += 1;
        for (LONG b = 0; b < 3; ++b)
            s[1 + b] += Colour(b, x, y);
        s[4] += Column(0, x, y);
    }
    std::vector<LONG> classes;
    for (auto& s : sums) {
        for (size_t p = 1; p < 5; ++p)
            s[p] /= s[0];
        classes.push_back(NearestClass(s));
    }
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    auto dataset = BindDataset(function.Get(), Arguments().Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Blocks of 16 pixels: every segment is cut by block edges, and measured whole in the frame.
    const auto planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        return static_cast<double>(classes[static_cast<size_t>(segment[y * c_columns + x])]);
    });
    // Reading the second input leaves the function's description as Bind made it.
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    info->get_BandCount(&bands);
    EXPECT_EQ(1, bands);
}

TEST_F(ClassifySegments, BindChecksTheAttributeBandCounts)
{
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    m_definition = SegmentDefinition(4, 1);
    EXPECT_EQ(ClassifyFunction::c_bandCountMismatch, function->Bind(Arguments().Get()));
    m_definition = SegmentDefinition(3, 2);
    EXPECT_EQ(ClassifyFunction::c_bandCountMismatch, function->Bind(Arguments().Get()));
    m_definition = SegmentDefinition(3, 1);
    EXPECT_EQ(S_OK, function->Bind(Arguments().Get()));
}

TEST_F(ClassifySegments, BlocksWiderThanTheLimitAreRefused)
{
    auto function = Create<IRasterFunction>(CLSID_ClassifyFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments().Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, m_segmented.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 6145, 1, PT_UCHAR);
    EXPECT_EQ(E_FAIL, function->Read(topLeft.Get(), raster.Get(), block.Get()));
    EXPECT_EQ(std::vector<double>(6145, 255), Read(block.Get(), 0, 6145));
    EXPECT_EQ(std::vector<int>(6145, 0), Validity(block.Get(), 0, 6145));
}

TEST(FillOutgoingBlock, TakesTheSegmentUnderEachPixelThroughTheFrame)
{
    // Frame 2 around a 4 x 3 block: the index block is 8 x 7 and pixel (0, 0) reads position 18.
    auto index = MakeBlock(1, 8, 7, PT_LONG);
    std::vector<double> numbers(56);
    std::vector<int> valid(56, 1);
    for (size_t k = 0; k < 56; ++k)
        numbers[k] = static_cast<double>(k % 3);
    valid[19] = 0;
    Fill(index.Get(), 0, numbers);
    SetValidity(index.Get(), 0, valid);
    const std::vector<LONG> classes = {10, 300, 30};
    auto output = MakeBlock(1, 4, 3, PT_UCHAR);
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    ASSERT_EQ(S_OK, FillOutgoingBlock(index.Get(), classes, 2, output.Get()));
    const std::vector<double> out = Read(output.Get(), 0, 12);
    EXPECT_EQ(10, out[0]);   // index position 18: segment 0
    EXPECT_EQ(255, out[1]);  // position 19 invalid: NoData and invalid
    EXPECT_EQ(30, out[2]);   // position 20: segment 2
    EXPECT_EQ(44, out[6]);   // position 28: segment 1, class 300 in a byte
    EXPECT_EQ(0, Validity(output.Get(), 0, 12)[1]);
    // A segment number beyond the classes is refused.
    const std::vector<LONG> fewer = {10};
    EXPECT_EQ(E_FAIL, FillOutgoingBlock(index.Get(), fewer, 2, output.Get()));
    EXPECT_EQ(E_INVALIDARG, FillOutgoingBlock(index.Get(), classes, 1, output.Get()));
}

namespace {

// A 64 x 48 segmented raster of rectangles, with its inter-index raster tiled in 16 x 16: the
// rectangles of columns 30 .. 63 cross three tiles, most of them outside the 3 x 3 tiles around
// their first tile (whose window must grow to 5 x 5), others two or one.
constexpr LONG c_tile = 16, c_wide = 64, c_high = 48;
const std::vector<LONG> c_columnCuts = {0, 6, 20, 30, 64}, c_rowCuts = {0, 10, 13, 40, 48};

struct Rectangle {
    LONG x0, x1, y0, y1;  // exclusive ends
    LONG interIndex;      // 0 for a rectangle inside one tile
};

std::vector<Rectangle> Rectangles()
{
    std::vector<Rectangle> all;
    LONG next = 1;
    for (size_t r = 0; r + 1 < c_rowCuts.size(); ++r)
        for (size_t c = 0; c + 1 < c_columnCuts.size(); ++c) {
            Rectangle a{c_columnCuts[c], c_columnCuts[c + 1], c_rowCuts[r], c_rowCuts[r + 1], 0};
            if (a.x0 / c_tile != (a.x1 - 1) / c_tile || a.y0 / c_tile != (a.y1 - 1) / c_tile)
                a.interIndex = next++;
            all.push_back(a);
        }
    return all;
}

LONG RectangleAt(LONG x, LONG y)
{
    const auto all = Rectangles();
    for (size_t i = 0; i < all.size(); ++i)
        if (x >= all[i].x0 && x < all[i].x1 && y >= all[i].y0 && y < all[i].y1)
            return static_cast<LONG>(i);
    return -1;
}

double RectangleColour(LONG band, LONG x, LONG y) { return 1 + (RectangleAt(x, y) * 37 + band * 11) % 250; }

// The class of the pixels of a rectangle that lie in the clip (x0, y0, x1, y1), measured there.
LONG ClassOfPart(const Rectangle& a, LONG id, LONG x0, LONG y0, LONG x1, LONG y1)
{
    std::vector<double> f(5, 0.0);
    for (LONG y = std::max(a.y0, y0); y < std::min(a.y1, y1); ++y)
        for (LONG x = std::max(a.x0, x0); x < std::min(a.x1, x1); ++x) {
            f[0] += 1;
            for (LONG b = 0; b < 3; ++b)
                f[1 + b] += 1 + (id * 37 + b * 11) % 250;
            f[4] += x;
        }
    for (size_t p = 1; p < 5; ++p)
        f[p] /= f[0];
    return NearestClass(f);
}

// reference: as OSRSetFromUserInput takes it.
void WriteInterIndexRaster(const std::string& path, const char* reference)
{
    GDALAllRegister();
    char** options = CSLSetNameValue(nullptr, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "16");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "16");
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), c_wide, c_high, 1, GDT_Int32, options);
    CSLDestroy(options);
    ASSERT_NE(nullptr, dataset);
    double transform[6] = {0, 10, 0, c_high * 10.0, 0, -10};
    GDALSetGeoTransform(dataset, transform);
    OGRSpatialReferenceH system = OSRNewSpatialReference(nullptr);
    EXPECT_EQ(OGRERR_NONE, OSRSetFromUserInput(system, reference));
    GDALSetSpatialRef(dataset, system);
    OSRDestroySpatialReference(system);
    const auto all = Rectangles();
    std::vector<int32_t> values(c_wide * c_high);
    for (LONG p = 0; p < c_wide * c_high; ++p)
        values[p] = all[static_cast<size_t>(RectangleAt(p % c_wide, p / c_wide))].interIndex;
    EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, c_wide, c_high, values.data(),
                                    c_wide, c_high, GDT_Int32, 0, 0));
    GDALClose(dataset);
}

}  // namespace

// The inter-index raster in the segmented raster's system (UTM zone 33 on WGS 84), as its code
// gives it or as another writer names it: the same grid either way.
class ClassifyInterIndex : public testing::TestWithParam<const char*> {};

TEST_P(ClassifyInterIndex, SegmentsCrossingTilesAreMeasuredOverTheTilesAroundTheBlock)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"rectangles.tif", c_wide, c_high, 3, PT_UCHAR, 0, 0, 10, std::nullopt, RectangleColour});
    WriteGeoTiff(folder, {L"columns.tif", c_wide, c_high, 1, PT_FLOAT, 0, 0, 10, std::nullopt, Column});
    // A segmented raster saved as a dataset file, its inter-index raster beside it.
    auto segmented = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                 OpenGeoTiff(folder, L"rectangles.tif").Get());
    ASSERT_EQ(S_OK, segmented.As<IRasterKeyProperties>()->SetProperty(RasterDB::c_name_Segmented, Variant(true)));
    ASSERT_EQ(S_OK, segmented.As<IFunctionRasterDatasetImpl>()->SaveTo(L"segments.afr", folder.Workspace().Get()));
    const std::wstring interIndexPath = folder.File(L"segments_interindex.tif");
    WriteInterIndexRaster(WideToUtf8(interIndexPath.c_str(), interIndexPath.size()), GetParam());
    auto saved = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, saved->OpenFromFile(folder.File(L"segments.afr").c_str()));

    // Without a frame, only the inter-index pass measures the segments cut by the tiles whole.
    auto arguments = Create<IClassifyFunctionArguments>(CLSID_ClassifyFunctionArguments);
    arguments->putref_Raster(saved.Get());
    arguments->putref_Raster2(OpenGeoTiff(folder, L"columns.tif").Get());
    arguments->putref_ClassifierDefinition(ToJsonObject(Document(SegmentDefinition())).Get());
    arguments->put_AddedFrameWidth(0);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ClassifyFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));

    const auto all = Rectangles();
    auto whole = [&](LONG x, LONG y) {
        const LONG id = RectangleAt(x, y);
        return static_cast<double>(ClassOfPart(all[static_cast<size_t>(id)], id, 0, 0, c_wide, c_high));
    };
    auto withinTile = [&](LONG x, LONG y) {
        const LONG id = RectangleAt(x, y), tx = x / c_tile * c_tile, ty = y / c_tile * c_tile;
        return static_cast<double>(
            ClassOfPart(all[static_cast<size_t>(id)], id, tx, ty, tx + c_tile, ty + c_tile));
    };
    auto within3x3 = [&](LONG x, LONG y) {
        const LONG id = RectangleAt(x, y), tx = x / c_tile * c_tile, ty = y / c_tile * c_tile;
        return static_cast<double>(
            ClassOfPart(all[static_cast<size_t>(id)], id, tx - c_tile, ty - c_tile, tx + 2 * c_tile, ty + 2 * c_tile));
    };
    // The fixture is one where measuring within the tile, or within the 3 x 3 tiles around it,
    // gives other classes.
    LONG differing = 0, differing3x3 = 0;
    for (LONG y = 0; y < c_high; ++y)
        for (LONG x = 0; x < c_wide; ++x) {
            differing += whole(x, y) != withinTile(x, y);
            differing3x3 += whole(x, y) != within3x3(x, y);
        }
    ASSERT_GT(differing, 0);
    ASSERT_GT(differing3x3, 0);

    const auto tiles = ReadRaster(raster.Get(), c_tile);
    ASSERT_EQ(1u, tiles.size());
    ExpectPlane(tiles[0], whole);
    // Blocks that are not tiles take the framed pass, here without a frame.
    const auto other = ReadRaster(raster.Get(), 12);
    ExpectPlane(other[0], [&](LONG x, LONG y) {
        const LONG id = RectangleAt(x, y), bx = x / 12 * 12, by = y / 12 * 12;
        return static_cast<double>(ClassOfPart(all[static_cast<size_t>(id)], id, bx, by, bx + 12, by + 12));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ClassifyInterIndex,
    testing::Values("EPSG:32633",
                    "PROJCS[\"UTM 33 North\",GEOGCS[\"GCS_Mine\",DATUM[\"D_Mine\",SPHEROID[\"Mine\",6378137,"
                    "298.257223563]],PRIMEM[\"Zero\",0],UNIT[\"degree\",0.0174532925199433]],"
                    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
                    "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
                    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
                    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]"));

TEST(FillOutgoingBlockInterIndex, WritesOnlyThePixelsOfListedInterIndices)
{
    // A 3 x 2 block: inter-indices 0, 2, -1 / 1, 2, invalid 2; mapper lists 1 and 2.
    auto inter = MakeBlock(1, 3, 2, PT_LONG);
    Fill(inter.Get(), 0, {0, 2, -1, 1, 2, 2});
    SetValidity(inter.Get(), 0, {1, 1, 1, 1, 1, 0});
    const std::vector<LONG> classes = {7, 300}, mapper = {-1, 0, 1};
    auto output = MakeBlock(1, 3, 2, PT_UCHAR);
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    ASSERT_EQ(S_OK, FillOutgoingBlockInterIndex(inter.Get(), classes, mapper, output.Get()));
    EXPECT_EQ((std::vector<double>{255, 44, 255, 7, 44, 255}), Read(output.Get(), 0, 6));
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 1, 0}), Validity(output.Get(), 0, 6));
    // A pixel written already, or an inter-index not listed, stops the pass.
    EXPECT_EQ(E_FAIL, FillOutgoingBlockInterIndex(inter.Get(), classes, mapper, output.Get()));
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    const std::vector<LONG> unlisted = {-1, 0, -1}, shorter = {-1, 0};
    EXPECT_EQ(E_FAIL, FillOutgoingBlockInterIndex(inter.Get(), classes, unlisted, output.Get()));
    ASSERT_EQ(S_OK, InitBlock(output.Get(), 255));
    EXPECT_EQ(E_FAIL, FillOutgoingBlockInterIndex(inter.Get(), classes, shorter, output.Get()));
}
