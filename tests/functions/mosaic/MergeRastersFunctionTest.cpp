// The merge-rasters function end to end, the way a client uses it: made by class identifier,
// bound over overlapping GeoTIFFs, read through a function raster dataset, and compared with the
// peer tools run on the same files and the merge's own grid (nearest neighbour): gdal_merge.py
// and gdalbuildvrt + gdal_translate for the first and last valid value, numpy's nan-reductions
// over gdalbuildvrt -separate for the minimum, maximum, mean and sum, gdalwarp for an input in
// another spatial reference, OGR's union for the footprint.
#include "tests/functions/mosaic/MergeTestSupport.h"

#include "interfaces/resampling.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/CompressBuffer.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/combase.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// The values of input i: small integers (a quarter added for float inputs), NoData scattered.
double InputValue(int i, LONG band, LONG x, LONG y, double noData, bool fractional)
{
    if ((x * 3 + y + i) % 11 == 0)
        return noData;
    return static_cast<double>((x * 7 + y * 13 + i * 31 + band * 5) % 200 + 1) + (fractional ? 0.25 : 0.0);
}

struct Stack {
    int count;
    LONG bands;
    rstPixelType type;
    double noData;
};

class MergeTest : public testing::Test {
protected:
    // count inputs of 24 x 18 cells, each 70 m right of and 0, 40 or 80 m above the one before.
    std::vector<std::wstring> WriteInputs(const Stack& stack, const std::wstring& prefix)
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < stack.count; ++i) {
            names.push_back(prefix + std::to_wstring(i) + L".tif");
            const bool fractional = stack.type == PT_FLOAT;
            WriteGeoTiff(m_folder, TiffSpec{names.back(), 24, 18, stack.bands, stack.type, c_x + 70.0 * i,
                                            c_y + 40.0 * (i % 3), 10.0, stack.noData,
                                            [=](LONG b, LONG x, LONG y) {
                                                return InputValue(i, b, x, y, stack.noData, fractional);
                                            }});
        }
        return names;
    }

    ComPtr<IArray> Datasets(const std::vector<std::wstring>& names)
    {
        std::vector<ComPtr<IUnknown>> datasets;
        for (const auto& name : names)
            datasets.push_back(OpenGeoTiff(m_folder, name).As<IUnknown>());
        return ListOf(datasets);
    }

    std::string Paths(std::vector<std::wstring> names, bool reversed = false)
    {
        if (reversed)
            std::reverse(names.begin(), names.end());
        std::string paths;
        for (const auto& name : names)
            paths += " '" + Narrow(m_folder.File(name)) + "'";
        return paths;
    }

    std::string File(const std::string& name) { return Narrow(m_folder.File(std::wstring(name.begin(), name.end()))); }

    // "other.tif", 30 x 25 float cells in the next UTM zone, over the first inputs of a stack.
    void WriteOtherZoneInput()
    {
        OGRSpatialReferenceH from = OSRNewSpatialReference(nullptr), to = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(from, 32633);
        OSRImportFromEPSG(to, 32632);
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(from, to);
        double x = c_x + 120.0, y = c_y + 20.0;
        ASSERT_TRUE(OCTTransform(transform, 1, &x, &y, nullptr));
        OCTDestroyCoordinateTransformation(transform);
        OSRDestroySpatialReference(from);
        OSRDestroySpatialReference(to);
        WriteGeoTiff(m_folder, TiffSpec{L"other.tif", 30, 25, 1, PT_FLOAT, std::round(x), std::round(y), 10.0,
                                        -9999.0,
                                        [](LONG, LONG c, LONG r) { return InputValue(5, 0, c, r, -9999.0, true); },
                                        32632});
    }

    // Every plane of the merge of the list by the operator, read through a function raster
    // dataset, and the merge's grid.
    std::vector<Plane> Merged(IArray* list, LONG mosaicOperator, MergeGrid* grid, IUnknown* footprints = nullptr,
                              LONG blockSize = 64)
    {
        auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
        auto dataset = BindDataset(function.Get(), MergeArguments(list, mosaicOperator, footprints).Get());
        *grid = GridOf(function.Get());
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
    }

    TestFolder m_folder;
};

std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

struct OrderCase {
    const char* says;
    Stack stack;
    LONG mosaicOperator;
};

// Operator 2: the later input overwrites where it is valid, NoData is transparent, as both peers
// do; operator 1 is the same over the list reversed.
TEST_F(MergeTest, FirstAndLastValidValueEqualGdalMergeAndABuiltVrt)
{
    const OrderCase cases[] = {
        {"three RGB bytes, the later wins", {3, 3, PT_UCHAR, 0.0}, MT_LAST},
        {"three RGB bytes, the first wins", {3, 3, PT_UCHAR, 0.0}, MT_FIRST},
        {"two 16-bit, the later wins", {2, 1, PT_USHORT, 0.0}, MT_LAST},
        {"nine float with NoData, the first wins", {9, 1, PT_FLOAT, -9999.0}, MT_FIRST},
        {"nine float with NoData, the later wins", {9, 1, PT_FLOAT, -9999.0}, MT_LAST},
    };
    int n = 0;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string tag = "o" + std::to_string(n++);
        const auto names = WriteInputs(c.stack, std::wstring(tag.begin(), tag.end()));
        MergeGrid grid;
        const auto merged = Merged(Datasets(names).Get(), c.mosaicOperator, &grid);
        ASSERT_EQ(static_cast<size_t>(c.stack.bands), merged.size());

        const std::string noData = Number(c.stack.noData);
        const std::string inputs = Paths(names, c.mosaicOperator == MT_FIRST);
        RunTool("gdal_merge.py -q -o '" + File(tag + "-merge.tif") + "' -n " + noData + " -a_nodata " + noData +
            " -init " + noData + " -ul_lr " + Number(grid.xMin) + " " + Number(grid.yMax) + " " + Number(grid.xMax) +
            " " + Number(grid.yMin) + " -ps " + Number(grid.cellX) + " " + Number(grid.cellY) + inputs);
        RunTool("gdalbuildvrt -q -srcnodata " + noData + " -vrtnodata " + noData + grid.Te() + " '" +
            File(tag + ".vrt") + "'" + inputs);
        RunTool("gdal_translate -q '" + File(tag + ".vrt") + "' '" + File(tag + "-vrt.tif") + "'");
        for (const char* peer : {"-merge.tif", "-vrt.tif"}) {
            const auto expected = ReadFile(File(tag + peer));
            ASSERT_EQ(merged.size(), expected.size()) << peer;
            for (size_t b = 0; b < merged.size(); ++b)
                EXPECT_EQ(0, Mismatches(merged[b], expected[b])) << peer << " band " << b;
        }
    }
}

struct ReductionCase {
    const char* says;
    Stack stack;
    LONG mosaicOperator;
    const char* numpy;
};

// Operators 3, 4, 5 and 7 against numpy's nanmin, nanmax, nanmean and nansum over the stack of
// the inputs on the merge's grid; the mean of integers is rounded as pixels are stored.
TEST_F(MergeTest, MinimumMaximumMeanAndSumEqualNumpyOverTheStack)
{
    const ReductionCase cases[] = {
        {"16-bit minimum", {4, 1, PT_USHORT, 0.0}, MT_MIN, "3"},
        {"16-bit maximum", {4, 1, PT_USHORT, 0.0}, MT_MAX, "4"},
        {"16-bit mean", {4, 1, PT_USHORT, 0.0}, MT_MEAN, "5"},
        {"16-bit sum", {4, 1, PT_USHORT, 0.0}, MT_SUM, "7"},
        {"float minimum", {9, 1, PT_FLOAT, -9999.0}, MT_MIN, "3"},
        {"float maximum", {9, 1, PT_FLOAT, -9999.0}, MT_MAX, "4"},
        {"float mean", {9, 1, PT_FLOAT, -9999.0}, MT_MEAN, "5"},
        {"float sum", {9, 1, PT_FLOAT, -9999.0}, MT_SUM, "7"},
    };
    const std::string script = File("reduce.py");
    std::ofstream(script) << "import sys, warnings\n"
                             "import numpy as np\n"
                             "from osgeo import gdal\n"
                             "vrt, op, nd, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]\n"
                             "a = gdal.Open(vrt).ReadAsArray().astype('float64')\n"
                             "a = a.reshape((-1,) + a.shape[-2:])\n"
                             "a[a == nd] = np.nan\n"
                             "warnings.simplefilter('ignore')\n"
                             "r = {'3': np.nanmin, '4': np.nanmax, '5': np.nanmean, '7': np.nansum}[op](a, axis=0)\n"
                             "r[np.all(np.isnan(a), axis=0)] = np.nan\n"
                             "r.astype('<f8').tofile(out)\n";
    int n = 0;
    for (const ReductionCase& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string tag = "r" + std::to_string(n++);
        const auto names = WriteInputs(c.stack, std::wstring(tag.begin(), tag.end()));
        MergeGrid grid;
        const auto merged = Merged(Datasets(names).Get(), c.mosaicOperator, &grid);
        ASSERT_EQ(1u, merged.size());
        const std::string noData = Number(c.stack.noData);
        RunTool("gdalbuildvrt -q -separate -srcnodata " + noData + " -vrtnodata " + noData + grid.Te() + " '" +
            File(tag + ".vrt") + "'" + Paths(names));
        RunTool("/usr/bin/python3.11 '" + script + "' '" + File(tag + ".vrt") + "' " + c.numpy + " " + noData + " '" +
            File(tag + ".f64") + "'");
        Plane expected{grid.width, grid.height, ReadDoubles(File(tag + ".f64"))};
        const bool integer = c.stack.type != PT_FLOAT;
        if (integer && c.mosaicOperator == MT_MEAN)
            for (double& v : expected.values)
                v = std::floor(v + 0.5);
        EXPECT_EQ(0, Mismatches(merged[0], expected, integer ? 0.0 : 1e-3));
    }
}

// An input's window starts at the block column its left edge rounds to with 0.4 of a cell to
// spare: 2.5 cells right of the grid gives column 2, 2.7 cells column 3.
TEST_F(MergeTest, AnInputsWindowStartsWhereItsEdgeRounds)
{
    struct Case {
        const char* says;
        double offsetCells;
        LONG firstColumn;
    };
    const Case cases[] = {{"2.5 cells", 2.5, 2}, {"2.7 cells", 2.7, 3}, {"whole cells", 3.0, 3}};
    WriteGeoTiff(m_folder, TiffSpec{L"grid.tif", 10, 2, 1, PT_UCHAR, c_x, c_y, 10.0, std::nullopt,
                                    [](LONG, LONG, LONG) { return 1.0; }});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::wstring name = L"shifted" + std::to_wstring(n++) + L".tif";
        WriteGeoTiff(m_folder, TiffSpec{name, 4, 2, 1, PT_UCHAR, c_x + 10.0 * c.offsetCells, c_y, 10.0, std::nullopt,
                                        [](LONG, LONG, LONG) { return 2.0; }});
        MergeGrid grid;
        const auto merged = Merged(Datasets({L"grid.tif", name}).Get(), MT_LAST, &grid);
        ASSERT_EQ(1u, merged.size());
        EXPECT_EQ(1.0, merged[0].At(c.firstColumn - 1, 0));
        EXPECT_EQ(2.0, merged[0].At(c.firstColumn, 0));
    }
}

// Read in blocks of 10 columns, an input whose left edge lies 9.5 cells into the first block
// gives that block one column; at 9.7 cells the first block takes none of it, and the second
// block starts it.
TEST_F(MergeTest, AnInputNearABlocksEdgeGivesThatBlockOneColumnOrNone)
{
    struct Case {
        const char* says;
        double offsetCells;
        double lastColumnOfFirstBlock;
    };
    const Case cases[] = {{"9.5 cells", 9.5, 2.0}, {"9.7 cells", 9.7, 1.0}};
    WriteGeoTiff(m_folder, TiffSpec{L"wide.tif", 20, 2, 1, PT_UCHAR, c_x, c_y, 10.0, std::nullopt,
                                    [](LONG, LONG, LONG) { return 1.0; }});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::wstring name = L"edge" + std::to_wstring(n++) + L".tif";
        WriteGeoTiff(m_folder, TiffSpec{name, 4, 2, 1, PT_UCHAR, c_x + 10.0 * c.offsetCells, c_y, 10.0, std::nullopt,
                                        [](LONG, LONG, LONG) { return 2.0; }});
        MergeGrid grid;
        const auto merged = Merged(Datasets({L"wide.tif", name}).Get(), MT_LAST, &grid, nullptr, 10);
        ASSERT_EQ(1u, merged.size());
        ASSERT_EQ(20, merged[0].width);
        EXPECT_EQ(1.0, merged[0].At(8, 0));
        EXPECT_EQ(c.lastColumnOfFirstBlock, merged[0].At(9, 0));
        EXPECT_EQ(2.0, merged[0].At(10, 0));
    }
}

// An input in UTM zone 32 merged onto the zone-33 grid of the first input: where it is valid
// the merge holds gdalwarp's nearest-neighbour value on that grid.
TEST_F(MergeTest, AnInputInAnotherSpatialReferenceEqualsGdalwarpOnTheMergeGrid)
{
    const auto base = WriteInputs({1, 1, PT_FLOAT, -9999.0}, L"base");
    WriteOtherZoneInput();
    MergeGrid grid;
    const auto merged = Merged(Datasets({base[0], L"other.tif"}).Get(), MT_LAST, &grid);
    ASSERT_EQ(1u, merged.size());

    RunTool("gdalwarp -q -r near -et 0 -t_srs EPSG:32633 -srcnodata -9999 -dstnodata -9999" + grid.Te() + " '" +
        File("other.tif") + "' '" + File("warped.tif") + "'");
    const auto warped = ReadFile(File("warped.tif"));
    ASSERT_EQ(1u, warped.size());
    LONG compared = 0, differ = 0;
    for (size_t n = 0; n < warped[0].values.size(); ++n) {
        if (std::isnan(warped[0].values[n]))
            continue;
        ++compared;
        if (merged[0].values[n] != warped[0].values[n] && ++differ <= 3)
            ADD_FAILURE() << "pixel " << n % grid.width << ", " << n / grid.width << ": merged " << merged[0].values[n]
                          << ", gdalwarp " << warped[0].values[n];
    }
    EXPECT_GT(compared, 300);
    EXPECT_EQ(0, differ) << "of " << compared << " pixels gdalwarp fills";
}

// The merged footprint against OGR's union of the inputs' outlines, two of them apart.
TEST_F(MergeTest, TheFootprintIsTheUnionOfTheInputFootprints)
{
    const auto names = WriteInputs({2, 1, PT_UCHAR, 0.0}, L"f");
    WriteGeoTiff(m_folder, TiffSpec{L"apart.tif", 10, 10, 1, PT_UCHAR, c_x + 1000.0, c_y, 10.0, 0.0,
                                    [](LONG, LONG, LONG) { return 1.0; }});
    auto function = Create<IRasterFunction2>(CLSID_MergeRastersFunction);
    ComPtr<IGeometry> footprint;
    IGeometry* untouched = reinterpret_cast<IGeometry*>(&footprint);
    EXPECT_EQ(E_PENDING, function->ComputeFootprint(0, &untouched));
    EXPECT_EQ(reinterpret_cast<IGeometry*>(&footprint), untouched) << "nothing written before a Bind";
    ASSERT_EQ(S_OK, function->Bind(MergeArguments(Datasets({names[0], names[1], L"apart.tif"}).Get(), MT_FIRST).Get()));
    ASSERT_EQ(S_OK, function->ComputeFootprint(0, footprint.Put()));

    auto rectangle = [](double x0, double y0, double w, double h) {
        std::ostringstream wkt;
        wkt.precision(17);
        wkt << "POLYGON((" << x0 << ' ' << y0 << ',' << x0 + w << ' ' << y0 << ',' << x0 + w << ' ' << y0 + h << ','
            << x0 << ' ' << y0 + h << ',' << x0 << ' ' << y0 << "))";
        OGRGeometryH geometry = nullptr;
        std::string text = wkt.str();
        char* cursor = text.data();
        OGR_G_CreateFromWkt(&cursor, nullptr, &geometry);
        return geometry;
    };
    OGRGeometryH a = rectangle(c_x, c_y, 240, 180), b = rectangle(c_x + 70, c_y + 40, 240, 180);
    OGRGeometryH c = rectangle(c_x + 1000, c_y, 100, 100);
    OGRGeometryH ab = OGR_G_Union(a, b);
    OGRGeometryH all = OGR_G_Union(ab, c);
    double area = 0;
    ASSERT_EQ(S_OK, QueryTo<IArea>(footprint.Get())->get_Area(&area));
    EXPECT_NEAR(OGR_G_Area(all), area, 1e-6);
    OGREnvelope bounds;
    OGR_G_GetEnvelope(all, &bounds);
    ComPtr<IEnvelope> envelope;
    footprint->get_Envelope(envelope.Put());
    double x0, y0, x1, y1;
    envelope->QueryCoords(&x0, &y0, &x1, &y1);
    EXPECT_DOUBLE_EQ(bounds.MinX, x0);
    EXPECT_DOUBLE_EQ(bounds.MinY, y0);
    EXPECT_DOUBLE_EQ(bounds.MaxX, x1);
    EXPECT_DOUBLE_EQ(bounds.MaxY, y1);
    for (OGRGeometryH g : {a, b, c, ab, all})
        OGR_G_DestroyGeometry(g);
}

// An input clipped to its footprint gives nothing outside it: the earlier input shows through.
TEST_F(MergeTest, AnInputIsClippedToItsFootprint)
{
    const auto names = WriteInputs({2, 1, PT_USHORT, 0.0}, L"c");
    auto clip = Create<IEnvelope>(CLSID_Envelope);
    clip->PutCoords(c_x + 70, c_y + 40, c_x + 170, c_y + 220);
    clip->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    auto footprints = ListOf({nullptr, clip.As<IUnknown>()});
    MergeGrid grid, unclippedGrid;
    const auto clipped = Merged(Datasets(names).Get(), MT_LAST, &grid, footprints.Get());
    const auto first = Merged(Datasets({names[0]}).Get(), MT_LAST, &unclippedGrid);
    const auto both = Merged(Datasets(names).Get(), MT_LAST, &unclippedGrid);
    ASSERT_EQ(1u, clipped.size());
    for (LONG y = 0; y < grid.height; ++y)
        for (LONG x = 0; x < grid.width; ++x) {
            const double cx = grid.xMin + (x + 0.5) * grid.cellX;
            // The first input lies 40 m (4 rows) below the top of the union.
            const double fromFirst = x < first[0].width && y >= 4 && y - 4 < first[0].height ? first[0].At(x, y - 4) : NAN;
            const double expected = cx < c_x + 170 ? both[0].At(x, y) : fromFirst;
            const double actual = clipped[0].At(x, y);
            ASSERT_TRUE(std::isnan(expected) ? std::isnan(actual) : actual == expected) << x << ", " << y;
        }
}

// A block handed in valid (as new blocks are) reads invalid where no input lies: the read clears
// it first rather than leaving what it held.
TEST_F(MergeTest, AReadClearsTheBlockItIsGiven)
{
    const auto names = WriteInputs({2, 1, PT_UCHAR, 0.0}, L"clear");
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    auto dataset = BindDataset(function.Get(), MergeArguments(Datasets(names).Get(), MT_FIRST).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // The union's lower-right corner (columns 24 on, rows 18 on) lies outside both inputs.
    auto size = Create<IPnt>(CLSID_Pnt), corner = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(7, 4);
    corner->SetCoords(24, 18);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    ASSERT_EQ(S_OK, function->Read(corner.Get(), raster.Get(), block.Get()));
    const auto valid = Validity(block.As<IPixelBlock3>().Get(), 0, 28);
    EXPECT_EQ(0, std::count(valid.begin(), valid.end(), 1)) << "no pixel of the corner is valid";
}

// With an input in another spatial reference the inputs are resampled as the requested raster
// asks. A requested raster without a resampling control to hand on fails every read with a debug
// line naming what it lacks, also where no input takes its setting, and so does an input to clip
// to its footprint that takes no pixel filter.
TEST_F(MergeTest, AReadNeedsTheRequestedRastersResamplingControlAndAnInputToClipItsPixelFilter)
{
    const auto base = WriteInputs({1, 1, PT_FLOAT, -9999.0}, L"control");
    WriteOtherZoneInput();
    ComPtr<IRaster> first;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, base[0]).As<IRasterDataset2>()->CreateFullRaster(first.Put()));
    // The input given as a raster: the merge then describes itself as not resampled.
    auto plain = helper_test::Wrap(first.Get());
    auto withoutFilter = helper_test::Wrap(first.Get());
    withoutFilter->hidden = &IID_IPixelOperation;
    // Binding asks nothing of an input's properties; reading shapes the input through them.
    auto withoutProps = helper_test::Wrap(first.Get());
    withoutProps->hidden = &IID_IRasterProps;
    auto footprint = Create<IEnvelope>(CLSID_Envelope);
    footprint->PutCoords(c_x, c_y, c_x + 100, c_y + 100);
    footprint->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    struct Case {
        const char* says;
        ComPtr<IArray> list;
        ComPtr<IArray> footprints;
        VARIANT_BOOL resampled;
        bool requestedHasControl;
        const IID* lacking;  // the interface the read fails for, if any
    };
    const Case cases[] = {
        {"resampled", Datasets({base[0], L"other.tif"}), nullptr, VARIANT_TRUE, true, nullptr},
        {"resampled, the requested raster without control", Datasets({base[0], L"other.tif"}), nullptr,
         VARIANT_TRUE, false, &IID_IRasterResamplingControl},
        {"not resampled, the requested raster without control", ListOf({plain.As<IUnknown>()}), nullptr,
         VARIANT_FALSE, false,
         &IID_IRasterResamplingControl},
        {"an input without a pixel filter, no footprint", ListOf({withoutFilter.As<IUnknown>()}), nullptr,
         VARIANT_FALSE, true, nullptr},
        {"an input without a pixel filter to clip", ListOf({withoutFilter.As<IUnknown>()}),
         ListOf({footprint.As<IUnknown>()}), VARIANT_FALSE, true, &IID_IPixelOperation},
        {"an input without raster properties", ListOf({withoutProps.As<IUnknown>()}), nullptr, VARIANT_FALSE, true,
         &IID_IRasterProps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
        auto dataset = BindDataset(function.Get(), MergeArguments(c.list.Get(), MT_LAST, c.footprints.Get()).Get());
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        VARIANT_BOOL resampled = 7;
        ASSERT_EQ(S_OK, info->get_Resampling(&resampled));
        EXPECT_EQ(c.resampled, resampled);
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        LONG width = 0, height = 0;
        ASSERT_EQ(S_OK, raster.As<IRasterProps>()->get_Width(&width));
        ASSERT_EQ(S_OK, raster.As<IRasterProps>()->get_Height(&height));
        auto size = Create<IPnt>(CLSID_Pnt), corner = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(width, height);
        corner->SetCoords(0, 0);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        auto requested = helper_test::Wrap(raster.Get());
        if (!c.requestedHasControl)
            requested->hidden = &IID_IRasterResamplingControl;
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { hr = function->Read(corner.Get(), static_cast<IRaster2*>(requested.Get()), block.Get()); });
        if (!c.lacking) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{L"QueryInterface on " + GuidToText(*c.lacking) + L" failed: 80004002\n"},
                  lines);
    }
}

// A Bind to another list of inputs reads those inputs, not the ones memoized for the first.
TEST_F(MergeTest, ARebindToAnotherListReadsTheNewInputs)
{
    const auto one = WriteInputs({1, 1, PT_UCHAR, 0.0}, L"one");
    WriteGeoTiff(m_folder, TiffSpec{L"two.tif", 24, 18, 1, PT_UCHAR, c_x, c_y, 10.0, 0.0,
                                    [](LONG, LONG, LONG) { return 77.0; }});
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    auto dataset = BindDataset(function.Get(), MergeArguments(Datasets(one).Get(), MT_FIRST).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ASSERT_NE(77.0, ReadRaster(raster.Get())[0].At(1, 1));

    auto again = BindDataset(function.Get(), MergeArguments(Datasets({L"two.tif"}).Get(), MT_FIRST).Get());
    raster.Reset();
    ASSERT_EQ(S_OK, again.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    ExpectPlane(planes[0], [](LONG, LONG) { return 77.0; });

    // Bound again to the same value, a list or a single raster, the description stands.
    auto single = OpenGeoTiff(m_folder, L"two.tif");
    for (ComPtr<IUnknown> rasters : {Datasets(one).As<IUnknown>(), single.As<IUnknown>()}) {
        auto arguments = MergeArguments(rasters.Get(), MT_FIRST);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> first, second;
        function->get_RasterInfo(first.Put());
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        function->get_RasterInfo(second.Put());
        EXPECT_EQ(first.Get(), second.Get());
    }
}

// Binding only learns what each input is, so an input given by name opens quickly: a file cut
// short binds (its blocks are checked when first read), and its name is left as plain as it was
// given.
TEST_F(MergeTest, InputsGivenByNameOpenQuicklyWhileBinding)
{
    WriteGeoTiff(m_folder, TiffSpec{L"cut.tif", 300, 300, 1, PT_UCHAR, c_x, c_y, 10.0, 0.0,
                                    [](LONG, LONG x, LONG y) { return (x * 7 + y * 3) % 251; }});
    const std::string cut = File("cut.tif");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, RasterDatasetName::Make(m_folder.File(L"cut.tif"), name.Put()));

    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    auto dataset = BindDataset(function.Get(), MergeArguments(ListOf({name.As<IUnknown>()}).Get(), MT_FIRST).Get());
    VARIANT_BOOL quick = VARIANT_TRUE;
    ASSERT_EQ(S_OK, name.As<IQuickOpenSupport>()->get_QuickOpen(&quick));
    EXPECT_EQ(VARIANT_FALSE, quick);
}

// A caller's raster that reports no spatial reference at all, not even the unknown coordinate
// system, or (given one) another cell size; everything else is the inner raster's.
class RasterReportedOtherwise final : public PlatformObject<RasterReportedOtherwise, IRaster2, IRasterImpl> {
public:
    explicit RasterReportedOtherwise(IRaster* inner, IPnt* cellSize = nullptr)
        : m_raster(QueryTo<IRaster2>(inner)), m_impl(QueryTo<IRasterImpl>(inner)), m_cellSize(cellSize)
    {
    }

    HRESULT CreatePixelBlock(IPnt* size, IPixelBlock** block) override
    {
        return m_raster->CreatePixelBlock(size, block);
    }
    HRESULT Read(IPnt* topLeft, IPixelBlock* block) override { return m_raster->Read(topLeft, block); }
    HRESULT get_ResampleMethod(rstResamplingTypes* method) override { return m_raster->get_ResampleMethod(method); }
    HRESULT put_ResampleMethod(rstResamplingTypes method) override { return m_raster->put_ResampleMethod(method); }
    HRESULT get_RasterDataset(IRasterDataset** dataset) override { return m_raster->get_RasterDataset(dataset); }
    HRESULT get_GeodataXform(IGeodataXform** xform) override { return m_raster->get_GeodataXform(xform); }
    HRESULT putref_GeodataXform(IGeodataXform* xform) override { return m_raster->putref_GeodataXform(xform); }
    HRESULT get_Colormap(IRasterColormap** colormap) override { return m_raster->get_Colormap(colormap); }
    HRESULT get_AttributeTable(ITable** table) override { return m_raster->get_AttributeTable(table); }

    HRESULT get_Extent(IEnvelope** extent) override { return m_impl->get_Extent(extent); }
    HRESULT get_Width(LONG* width) override { return m_impl->get_Width(width); }
    HRESULT get_Height(LONG* height) override { return m_impl->get_Height(height); }
    HRESULT get_BandCount(LONG* count) override { return m_impl->get_BandCount(count); }
    HRESULT get_CellSize(IPnt** cellSize) override
    {
        if (!m_cellSize)
            return m_impl->get_CellSize(cellSize);
        if (!cellSize)
            return E_POINTER;
        *cellSize = ComPtr<IPnt>(m_cellSize).Detach();
        return S_OK;
    }
    HRESULT get_PixelType(rstPixelType* type) override { return m_impl->get_PixelType(type); }
    HRESULT get_NoData(VARIANT* value) override { return m_impl->get_NoData(value); }
    HRESULT put_NoData(VARIANT value) override { return m_impl->put_NoData(value); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        if (m_cellSize)
            return m_impl->get_SpatialReference(reference);
        if (!reference)
            return E_POINTER;
        *reference = nullptr;
        return S_OK;
    }
    HRESULT Init(IRaster* source) override { return m_impl->Init(source); }
    HRESULT CreateBandRaster(LONG index, IRaster** raster) override { return m_impl->CreateBandRaster(index, raster); }

private:
    ComPtr<IRaster2> m_raster;
    ComPtr<IRasterImpl> m_impl;
    ComPtr<IPnt> m_cellSize;
};

TEST_F(MergeTest, BadInputIsRefusedWithItsCode)
{
    const auto rgb = WriteInputs({1, 3, PT_UCHAR, 0.0}, L"rgb");
    const auto gray = WriteInputs({1, 1, PT_UCHAR, 0.0}, L"gray");
    ComPtr<IRaster> grayRaster;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, gray[0]).As<IRasterDataset2>()->CreateFullRaster(grayRaster.Put()));
    auto withoutReference = ComPtr<RasterReportedOtherwise>::Adopt(new RasterReportedOtherwise(grayRaster.Get()));
    // A raster that opens but cannot describe itself, and one whose cells have no width.
    auto withoutDescription = helper_test::Wrap(grayRaster.Get());
    withoutDescription->hidden = &IID_IRasterImpl;
    auto noWidth = Create<IPnt>(CLSID_Pnt);
    ASSERT_EQ(S_OK, noWidth->SetCoords(0.0, 10.0));
    auto flat = ComPtr<RasterReportedOtherwise>::Adopt(new RasterReportedOtherwise(grayRaster.Get(), noWidth.Get()));
    struct Case {
        const char* says;
        ComPtr<IArray> list;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an empty list", ListOf({}), E_INVALIDARG},
        {"inputs of 3 and 1 bands", Datasets({rgb[0], gray[0]}), RASTER_E_BAND_COUNT_MISMATCH},
        {"a first input without a spatial reference", ListOf({withoutReference.As<IUnknown>()}),
         RASTER_E_NO_SPATIAL_REFERENCE},
        {"an input that opens as no raster", ListOf({Create<IUnknown>(CLSID_Envelope)}), E_INVALIDARG},
        {"a second input that opens as a raster without a description",
         ListOf({OpenGeoTiff(m_folder, gray[0]).As<IUnknown>(), withoutDescription.As<IUnknown>()}), E_FAIL},
        {"an input whose cells have no width", ListOf({flat.As<IUnknown>()}), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
        EXPECT_EQ(c.expected, function->Bind(MergeArguments(c.list.Get(), MT_FIRST).Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        EXPECT_FALSE(info) << "no description is left behind";
    }
    ComPtr<IErrorInfo> error;
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    function->Bind(MergeArguments(Datasets({rgb[0], gray[0]}).Get(), MT_FIRST).Get());
    ASSERT_EQ(S_OK, GetErrorInfo(0, error.Put()));
    BString source;
    error->GetSource(&source);
    EXPECT_EQ(std::wstring(L"MergeRastersFunction.Bind"), std::wstring(source));

    // A read before any Bind is pending, not a success that fills nothing.
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, gray[0]).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    ComPtr<IPixelBlock> block;
    auto size = Create<IPnt>(CLSID_Pnt), origin = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 4);
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    EXPECT_EQ(E_PENDING, Create<IRasterFunction>(CLSID_MergeRastersFunction)->Read(origin.Get(), raster.Get(), block.Get()));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_MergeRastersFunction)->Bind(nullptr));
}

// Rasters without a coordinate system report the unknown one and merge in their pixel space.
TEST_F(MergeTest, InputsInPixelSpaceMergeSideBySide)
{
    const auto value = [](double base) { return [=](LONG, LONG x, LONG y) { return base + x + 7 * y; }; };
    WriteGeoTiff(m_folder, TiffSpec{L"left.tif", 6, 5, 1, PT_UCHAR, 0.0, 0.0, 1.0, std::nullopt, value(10), 0});
    WriteGeoTiff(m_folder, TiffSpec{L"right.tif", 6, 5, 1, PT_UCHAR, 6.0, 0.0, 1.0, std::nullopt, value(100), 0});
    MergeGrid grid;
    const auto planes = Merged(Datasets({L"left.tif", L"right.tif"}).Get(), MT_FIRST, &grid);
    ASSERT_EQ(1u, planes.size());
    EXPECT_EQ(12, grid.width);
    EXPECT_EQ(5, grid.height);
    ExpectPlane(planes[0], [](LONG x, LONG y) { return x < 6 ? 10.0 + x + 7 * y : 100.0 + (x - 6) + 7 * y; });
}

// The output's spatial reference, that of a copy of the first input's description, is made
// precise; it gets the default xy resolution and tolerance only when it holds no resolution of its
// own, and the copy keeps the one the input's reference holds (a coarse one, without tolerance).
// The input's own reference comes out of the Bind as it went in.
TEST_F(MergeTest, TheOutputsSpatialReferenceIsMadePrecise)
{
    ExpectXYPrecisionCases(m_folder,
                           {
                               {"projected", 32633, false, {VARIANT_TRUE, 1e-4, 1e-3}},
                               {"projected with its own resolution", 32633, true, {VARIANT_TRUE, 0.1, 0.0}},
                               {"geographic with its own resolution", 4326, true, {VARIANT_TRUE, 1e-6, 0.0}},
                               {"unknown with its own resolution", 0, true, {VARIANT_TRUE, 0.1, 0.0}},
                           },
                           [&](IUnknown* first, ISpatialReference* own) {
                               auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
                               const auto arguments = MergeArguments(ListOf({ComPtr<IUnknown>(first)}).Get(), MT_FIRST);
                               return BoundOutputReference(function.Get(), arguments.Get(), own);
                           });
}

// Every byte of a stream.
std::vector<BYTE> BytesOf(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, 0);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (!bytes.empty())
        AfStreamRead(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
    return bytes;
}

// The bytes of a saved object at the newest document version.
std::vector<BYTE> Saved(IUnknown* object)
{
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    EXPECT_EQ(S_OK, QueryTo<IPersistStream>(object)->Save(stream.Get(), FALSE));
    return BytesOf(stream.Get());
}

ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    AfStreamWrite(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return stream.As<IStream>();
}

// The stream form of a VARIANT holding the compressed bytes (or, uncompressed, a length claim
// over a few bytes).
std::vector<BYTE> StateVariant(const std::vector<BYTE>& state, bool compress, std::uint64_t claimedLength = 0)
{
    Variant value;
    if (compress) {
        auto blob = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
        AfStreamWrite(blob.Get(), state.data(), static_cast<ULONG>(state.size()));
        EXPECT_EQ(S_OK, CompressBuffer(blob.Get(), nullptr, &value));
    } else {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(8 + state.size()));
        std::memcpy(array->pvData, &claimedLength, 8);
        std::memcpy(static_cast<BYTE*>(array->pvData) + 8, state.data(), state.size());
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = array;
    }
    ComPtr<IObjectStream> stream;
    CreateMemoryStream(nullptr, stream.Put(), TRUE);
    value.Write(stream.Get(), false);
    return BytesOf(stream.Get());
}

// An unbound merge saves the NULL record and no envelopes; its stream ends with that state.
TEST(MergeRastersPersistence, HostileStateIsRefusedWithoutALargeAllocation)
{
    auto function = Create<IUnknown>(CLSID_MergeRastersFunction);
    const std::vector<BYTE> saved = Saved(function.Get());
    std::vector<BYTE> emptyState(20, 0);  // the NULL record: GUID_NULL and a length of 0
    emptyState.insert(emptyState.end(), 4, 0);
    const auto tail = StateVariant(emptyState, true);
    ASSERT_GE(saved.size(), tail.size());
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), saved.end() - static_cast<long>(tail.size())));
    const std::vector<BYTE> prefix(saved.begin(), saved.end() - static_cast<long>(tail.size()));

    std::vector<BYTE> huge(20, 0);
    const LONG count = 2000000000;
    huge.insert(huge.end(), reinterpret_cast<const BYTE*>(&count), reinterpret_cast<const BYTE*>(&count) + 4);
    struct Case {
        const char* says;
        std::vector<BYTE> state;
    };
    const Case cases[] = {
        {"two billion envelopes over no bytes", StateVariant(huge, true)},
        {"a blob that is not compressed, claiming 512 MB", StateVariant(huge, false, 1ull << 29)},
        {"a blob that is not compressed, claiming its own length", StateVariant(huge, false, huge.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<BYTE> bytes = prefix;
        bytes.insert(bytes.end(), c.state.begin(), c.state.end());
        auto loaded = Create<IPersistStream>(CLSID_MergeRastersFunction);
        EXPECT_EQ(E_FAIL, loaded->Load(StreamOf(bytes).Get()));
    }
    // A count below 0 holds no envelope, as 0 does.
    std::vector<BYTE> negative(20, 0);
    const LONG below = -5;
    negative.insert(negative.end(), reinterpret_cast<const BYTE*>(&below), reinterpret_cast<const BYTE*>(&below) + 4);
    std::vector<BYTE> bytes = prefix;
    const auto state = StateVariant(negative, true);
    bytes.insert(bytes.end(), state.begin(), state.end());
    EXPECT_EQ(S_OK, Create<IPersistStream>(CLSID_MergeRastersFunction)->Load(StreamOf(bytes).Get()));
}

class MergePersistenceTest : public MergeTest {};

// Saved and loaded, a merge binds to as many inputs without opening any (here objects that open
// as no raster at all) and describes the same output.
TEST_F(MergePersistenceTest, ALoadedMergeBindsWithoutOpeningItsInputs)
{
    const auto names = WriteInputs({3, 1, PT_UCHAR, 0.0}, L"p");
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    ASSERT_EQ(S_OK, function->Bind(MergeArguments(Datasets(names).Get(), MT_FIRST).Get()));
    const MergeGrid grid = GridOf(function.Get());
    auto loaded = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(StreamOf(Saved(function.Get())).Get()));
    auto placeholders = ListOf({Create<IUnknown>(CLSID_Envelope), Create<IUnknown>(CLSID_Envelope),
                                Create<IUnknown>(CLSID_Envelope)});
    ASSERT_EQ(S_OK, loaded->Bind(MergeArguments(placeholders.Get(), MT_FIRST).Get()));
    const MergeGrid again = GridOf(loaded.Get());
    EXPECT_EQ(grid.Te(), again.Te());
    EXPECT_EQ(grid.width, again.width);

    // Documents before version 5 cannot hold the merge or its arguments.
    ComPtr<IObjectStream> old;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, old.Put(), TRUE));
    old->put_DocumentVersion(toviGravonVersion4);
    EXPECT_EQ(E_FAIL, function.As<IPersistStream>()->Save(old.Get(), FALSE));
    EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_MergeRastersFunctionArguments)->Save(old.Get(), FALSE));
}

// Loaded arguments keep their lists stored until read; a NULL footprint list comes back NULL.
TEST_F(MergePersistenceTest, ArgumentListsAreLoadedWhenFirstRead)
{
    const auto names = WriteInputs({2, 1, PT_UCHAR, 0.0}, L"a");
    auto arguments = MergeArguments(Datasets(names).Get(), MT_MAX);
    auto loaded = Create<IMergeRastersFunctionArguments>(CLSID_MergeRastersFunctionArguments);
    ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(StreamOf(Saved(arguments.Get())).Get()));

    // Written to XML before any read, a list goes as the record it is stored as, and reads back whole.
    const ComPtr<IUnknown> fromXml = XmlRoundTrip(loaded.Get());
    ComPtr<IUnknown> listFromXml;
    ASSERT_EQ(S_OK, QueryTo<IMergeRastersFunctionArguments>(fromXml.Get())->get_Rasters(listFromXml.Put()));
    LONG countFromXml = 0;
    ASSERT_TRUE(QueryTo<IArray>(listFromXml.Get()));
    QueryTo<IArray>(listFromXml.Get())->get_Count(&countFromXml);
    EXPECT_EQ(2, countFromXml);

    ComPtr<IUnknown> rasters, again, footprints;
    ASSERT_EQ(S_OK, loaded->get_Rasters(rasters.Put()));
    ASSERT_TRUE(QueryTo<IArray>(rasters.Get()));
    LONG count = 0;
    QueryTo<IArray>(rasters.Get())->get_Count(&count);
    EXPECT_EQ(2, count);
    ASSERT_EQ(S_OK, loaded->get_Rasters(again.Put()));
    EXPECT_EQ(rasters.Get(), again.Get()) << "read once, then kept";
    ASSERT_EQ(S_OK, loaded->get_Footprints(footprints.Put()));
    EXPECT_FALSE(footprints);
    Variant code;
    QueryTo<IRasterFunctionArguments>(loaded.Get())->GetValue(L"mosaicoperator", &code);
    EXPECT_EQ(MT_MAX, code.lVal);
}

// A stored list that cannot be read stops a save before anything is written, and stays stored.
TEST_F(MergePersistenceTest, ASaveFailsWithAStoredListThatCannotBeRead)
{
    const auto names = WriteInputs({1, 1, PT_UCHAR, 0.0}, L"u");
    for (const bool asRasters : {true, false}) {
        SCOPED_TRACE(asRasters ? "rasters" : "footprints");
        auto bytes = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
        const BYTE garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
        AfStreamWrite(bytes.Get(), garbage, sizeof garbage);
        auto unreadable = Create<IObjectStream>(CLSID_ObjectStream);
        ASSERT_EQ(S_OK, unreadable->putref_Stream(bytes.Get()));
        const ComPtr<IUnknown> stored = QueryTo<IUnknown>(unreadable.Get());

        auto arguments = MergeArguments(Datasets(names).Get(), MT_FIRST);
        const auto get = asRasters ? &IMergeRastersFunctionArguments::get_Rasters
                                   : &IMergeRastersFunctionArguments::get_Footprints;
        ASSERT_EQ(S_OK, asRasters ? arguments->putref_Rasters(stored.Get()) : arguments->putref_Footprints(stored.Get()));
        ComPtr<IUnknown> list;
        const HRESULT unread = (arguments.Get()->*get)(list.Put());
        ASSERT_TRUE(FAILED(unread));

        ComPtr<IObjectStream> stream;
        ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
        EXPECT_EQ(unread, arguments.As<IPersistStream>()->Save(stream.Get(), FALSE));
        EXPECT_TRUE(BytesOf(stream.Get()).empty());
        EXPECT_EQ(unread, (arguments.Get()->*get)(list.Put())) << "the list is still stored";
    }
}

// A merge saved as a function raster dataset file reopens without touching its inputs (here
// moved away while it opens) and reads as before once they are back.
TEST_F(MergePersistenceTest, AnAfrFileReopensWithoutOpeningItsInputs)
{
    const auto names = WriteInputs({3, 3, PT_UCHAR, 0.0}, L"afr");
    auto function = Create<IRasterFunction>(CLSID_MergeRastersFunction);
    auto dataset = BindDataset(function.Get(), MergeArguments(Datasets(names).Get(), MT_LAST).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto before = ReadRaster(raster.Get());
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"merge.afr", m_folder.Workspace().Get()));
    raster.Reset();
    dataset.Reset();

    for (const auto& name : names)
        std::filesystem::rename(Narrow(m_folder.File(name)), Narrow(m_folder.File(name)) + ".away");
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"merge.afr").c_str()));
    for (const auto& name : names)
        std::filesystem::rename(Narrow(m_folder.File(name)) + ".away", Narrow(m_folder.File(name)));

    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto after = ReadRaster(raster.Get());
    ASSERT_EQ(before.size(), after.size());
    for (size_t b = 0; b < before.size(); ++b)
        EXPECT_EQ(0, Mismatches(after[b], before[b]));
}

}  // namespace
