// The reproject function: the output grid it registers, its cell-size key properties, its
// refusals, and its pixels through the function raster dataset against gdalwarp on the same
// GeoTIFF with the same target grid.
#include "interfaces/resampling.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Binds reprojection function objects to small GeoTIFFs written on the spot and checks what they
// report and produce. ReprojectArguments packs a raster, a target reference and the wanted grid,
// Bind works out the output frame from them, and GridOf reads that frame back, so it has to come
// after a successful Bind. The pixel test goes on through a function raster dataset: it reads the
// result as a plane, passes the same frame to gdalwarp on the command line and compares the two
// planes pixel by pixel.
ComPtr<IReprojectFunctionArguments> ReprojectArguments(IUnknown* raster, LONG code, double cx = 0, double cy = 0,
                                                       double ox = 0, double oy = 0)
{
    auto arguments = Create<IReprojectFunctionArguments>(CLSID_ReprojectFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_SpatialReference(SpatialReferenceOf(code).Get());
    // Zero, the default of both cell sizes, stands for "not given": Bind then derives the cell
    // size from the input raster.
    arguments->put_XCellsize(cx);
    arguments->put_YCellsize(cy);
    arguments->put_XOrigin(ox);
    arguments->put_YOrigin(oy);
    return arguments;
}

struct Grid {
    double xMin, yMin, xMax, yMax;
    LONG width, height;
    double cellX, cellY;
};

// Needs a function that has been bound successfully, because the raster info it returns is used as
// it comes. Corners and cell size are in units of the target reference.
Grid GridOf(IRasterFunction* function)
{
    ComPtr<IRasterInfo> info;
    function->get_RasterInfo(info.Put());
    Grid grid{};
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    extent->QueryCoords(&grid.xMin, &grid.yMin, &grid.xMax, &grid.yMax);
    info->get_Width(&grid.width);
    info->get_Height(&grid.height);
    ComPtr<IPnt> cell;
    info->get_CellSize(cell.Put());
    cell->QueryCoords(&grid.cellX, &grid.cellY);
    return grid;
}

class ReprojectTest : public testing::Test {
protected:
    // The counter gives each raster of a test its own file name, so a later input does not
    // overwrite one that is still open. Pixel values encode their place: column 3 of row 2 holds
    // 203.
    ComPtr<IRasterDataset> Input(double originX, double cell, LONG columns, LONG code = 32633)
    {
        TiffSpec tiff{L"grid" + std::to_wstring(m_count++) + L".tif", columns, 8, 1, PT_FLOAT, originX, 5300000.0,
                      cell, std::nullopt, [](LONG, LONG x, LONG y) { return x + 100.0 * y; }, code};
        WriteGeoTiff(m_folder, tiff);
        return OpenGeoTiff(m_folder, tiff.name);
    }

    TestFolder m_folder;
    int m_count = 0;
};

// One axis is enough to show the rule: cellX is used for both cell sizes and registrationX becomes
// the x origin, while the y origin stays 0.
struct GridCase {
    const char* says;
    double originX, inputCell;
    double cellX, registrationX;
    LONG columns;
    double xMin;
};

TEST_F(ReprojectTest, RegistersTheGridToTheOrigin)
{
    const GridCase cases[] = {
        {"10.25 cells give 11 columns, xmin 15 moves up to 20", 15.0, 10.25, 10.0, 0.0, 11, 20.0},
        {"10.125 cells give 10 columns, xmin 14.99 moves down to 10", 14.99, 10.125, 10.0, 0.0, 10, 10.0},
        {"a corner half-way between grid lines moves up", 15.0, 10.0, 10.0, 10.0, 10, 20.0},
        {"the grid runs through the origin", 15.0, 10.0, 10.0, 5.0, 10, 15.0},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.says);
        auto function = Create<IRasterFunction>(CLSID_ReprojectFunction);
        auto input = Input(c.originX, c.inputCell, 10);
        ASSERT_EQ(S_OK,
                  function->Bind(ReprojectArguments(input.Get(), 32633, c.cellX, c.cellX, c.registrationX).Get()));
        const Grid grid = GridOf(function.Get());
        EXPECT_EQ(c.columns, grid.width);
        EXPECT_DOUBLE_EQ(c.xMin, grid.xMin);
        // The width must be a whole number of cells counted from the snapped corner, so xMax
        // follows from xMin and is not snapped on its own.
        EXPECT_DOUBLE_EQ(c.columns * c.cellX, grid.xMax - grid.xMin) << "the grid keeps its lower-left corner";
    }
}

TEST_F(ReprojectTest, DerivesBothCellSizesWhenEitherIsMissing)
{
    auto input = Input(500000.0, 30.0, 10);
    auto function = Create<IRasterFunction>(CLSID_ReprojectFunction);
    // The y cell size is 0, so the x value is dropped as well. Source and target reference are the
    // same here, which is why the derived size is exactly the input's 30.
    ASSERT_EQ(S_OK, function->Bind(ReprojectArguments(input.Get(), 32633, 45.0, 0.0).Get()));
    EXPECT_DOUBLE_EQ(30.0, GridOf(function.Get()).cellX) << "the given 45 is not used";

    // Into web Mercator at 48 degrees north a 30 m cell spans about 30 / cos(48) = 45 units: the
    // scale is measured where the raster lies.
    ASSERT_EQ(S_OK, function->Bind(ReprojectArguments(input.Get(), 3857).Get()));
    const Grid mercator = GridOf(function.Get());
    EXPECT_NEAR(45.0, mercator.cellX, 1.5);
    EXPECT_NEAR(45.0, mercator.cellY, 1.5);
}

TEST_F(ReprojectTest, ProjectsTheCellSizeKeyProperties)
{
    auto input = Input(500000.0, 30.0, 10);
    auto function = Create<IRasterFunction>(CLSID_ReprojectFunction);
    ASSERT_EQ(S_OK, function->Bind(ReprojectArguments(input.Get(), 3857).Get()));
    // The properties are asked of the bound function itself, since projecting a cell size needs
    // both the input's and the target's reference.
    auto keys = function.As<IRasterKeyProperties>();
    // Stored as an integer: read as its number, not as the bits of a double.
    ASSERT_EQ(S_OK, keys->SetProperty(RasterDB::c_name_LowCellSize, Variant(30, VT_I4)));
    ASSERT_EQ(S_OK, keys->SetProperty(L"ProductName", Variant(L"Test")));
    Variant low, other;
    // Asked for in lower case although stored under the library's constant: names are matched
    // without regard to case. The answer is a double even though an integer was stored.
    ASSERT_EQ(S_OK, keys->GetProperty(L"lowcellsize", &low));
    ASSERT_EQ(VT_R8, low.vt);
    EXPECT_NEAR(45.0, low.dblVal, 1.5);
    // A property that is no cell size passes through with its own type.
    ASSERT_EQ(S_OK, keys->GetProperty(L"ProductName", &other));
    EXPECT_EQ(VT_BSTR, other.vt);
    EXPECT_EQ(E_INVALIDARG, keys->GetProperty(RasterDB::c_name_LowCellSize, nullptr));

    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    // The list of all properties must show the projected number too, the same one that GetProperty
    // gives, and not the stored 30.
    ASSERT_EQ(S_OK, keys->GetAllProperties(names.Put(), values.Put()));
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        names->get_Element(i, &name);
        values->get_Element(i, &value);
        if (std::wstring(name) == RasterDB::c_name_LowCellSize) {
            EXPECT_DOUBLE_EQ(low.dblVal, value.dblVal);
        }
    }
    // A missing output is answered with E_POINTER here but with E_INVALIDARG by GetProperty above;
    // callers can tell the two apart.
    EXPECT_EQ(E_POINTER, keys->GetAllProperties(nullptr, values.Put()));
}

TEST_F(ReprojectTest, RefusesWhatCannotBeReprojected)
{
    auto input = Input(500000.0, 30.0, 10);
    auto function = Create<IRasterFunction>(CLSID_ReprojectFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    auto arguments = ReprojectArguments(input.Get(), 3857);
    EXPECT_EQ(E_INVALIDARG, arguments->put_XCellsize(-1.0));
    EXPECT_EQ(E_INVALIDARG, arguments->put_YCellsize(-1.0));
    // Starts at a value that is neither the stored 0 nor the refused -1, so the getter has to
    // write it for the check to pass.
    double stored = -2;
    arguments->get_XCellsize(&stored);
    EXPECT_EQ(0.0, stored) << "a refused value is not stored";
    // A test for "less than zero" is false for NaN, so the setter takes it and the getter hands it
    // back.
    EXPECT_EQ(S_OK, arguments->put_XCellsize(NAN)) << "NaN is no negative number";
    arguments->get_XCellsize(&stored);
    EXPECT_TRUE(std::isnan(stored)) << stored;
    // Back to "not given", so that the refusals below come from the spatial reference and not from
    // a NaN cell size.
    arguments->put_XCellsize(0.0);
    // A point is a valid COM object but no spatial reference. The refusal is expected from Bind,
    // which is where the argument is put to use.
    arguments->putref_SpatialReference(Create<IPnt>(CLSID_Pnt).Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << "a spatial reference argument that is none";
    arguments->putref_SpatialReference(nullptr);
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    // Preset to true, so the function must actively report that the failed Bind left it invalid.
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);

    // An input raster short of what its frame is read from.
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(full.Put()));
    for (const auto& c : helper_test::GridShortfalls()) {
        SCOPED_TRACE(c.says);
        // A new wrapper for each case keeps one case's shortfall from carrying over into the next.
        auto spoilt = helper_test::Wrap(full.Get());
        c.spoil(*spoilt);
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines(
            [&] { hr = function->Bind(ReprojectArguments(static_cast<IRaster2*>(spoilt.Get()), 3857).Get()); });
        EXPECT_EQ(E_POINTER, hr);
        // Exactly one debug line per case: Bind stops at the first missing object and names it.
        EXPECT_EQ(std::vector{c.line}, lines);
    }
}

// ---- Against gdalwarp ------------------------------------------------------------------------------

bool HaveGdalwarp() { return std::system("command -v gdalwarp > /dev/null 2>&1") == 0; }

constexpr LONG c_reprojectColumns = 160, c_reprojectRows = 120;

// Waves of up to 40 around 200 plus a scatter of 0 to 48 in steps of 0.5. The scatter makes
// neighbours differ clearly, so sampling the wrong cell shows: pixel (0, 0) is 200, while (1, 0)
// is about 235.4.
double Terrain(LONG, LONG x, LONG y)
{
    return 200.0 + 40.0 * std::sin(x * 0.11) * std::cos(y * 0.07) + ((x * 7919 + y * 104729) % 97) * 0.5;
}

class ReprojectAgainstGdalwarp : public testing::TestWithParam<rstResamplingTypes> {};

TEST_P(ReprojectAgainstGdalwarp, AgreesAwayFromTheEdges)
{
    if (!HaveGdalwarp())
        GTEST_SKIP() << "gdalwarp is not installed";
    TestFolder folder;
    TiffSpec tiff{L"utm.tif", c_reprojectColumns, c_reprojectRows, 1, PT_FLOAT, 480000.0, 5300000.0, 30.0,
                  std::nullopt, Terrain, 32633};
    WriteGeoTiff(folder, tiff);
    auto function = Create<IRasterFunction>(CLSID_ReprojectFunction);
    // Both cell sizes are given, so the 40 units are used instead of a derived size.
    auto dataset =
        BindDataset(function.Get(), ReprojectArguments(OpenGeoTiff(folder, tiff.name).Get(), 3857, 40.0, 40.0).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    // Has to be set before the pixels are read, because the raster resamples while reading.
    raster->put_ResampleMethod(GetParam());
    const Plane ours = ReadRaster(raster.Get(), 64).front();
    // gdalwarp gets this very frame, so pixel (x, y) covers the same ground in both planes.
    const Grid grid = GridOf(function.Get());

    const bool nearest = GetParam() == RSP_NearestNeighbor;
    std::ostringstream command;
    // Seventeen digits bring a double back unchanged. The stream's default of six would round
    // extent coordinates in the millions and shift gdalwarp's grid against ours.
    command.precision(17);
    // Exact transformation of every pixel (-et 0), and bilinear weights of the plain 2 x 2
    // kernel whatever the scale (XSCALE, YSCALE 1), as the platform raster samples.
    command << "gdalwarp -q -overwrite -t_srs EPSG:3857 -et 0 -ot Float32 -dstnodata -9999 -r "
            << (nearest ? "near" : "bilinear -wo XSCALE=1 -wo YSCALE=1") << " -te " << grid.xMin << ' ' << grid.yMin
            << ' ' << grid.xMax << ' ' << grid.yMax << " -ts " << grid.width << ' ' << grid.height << " '"
            << Narrow(folder.File(L"utm.tif")) << "' '" << Narrow(folder.File(L"warped.tif")) << "'";
    ASSERT_EQ(0, std::system(command.str().c_str())) << command.str();
    ComPtr<IRaster> warped;
    ASSERT_EQ(S_OK, OpenGeoTiff(folder, L"warped.tif").As<IRasterDataset2>()->CreateFullRaster(warped.Put()));
    const Plane theirs = ReadRaster(warped.Get(), 64).front();
    // The loop indexes both planes with the same coordinates, so differing sizes must end the test
    // here.
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);

    LONG compared = 0, mismatches = 0;
    for (LONG y = 0; y < ours.height; ++y)
        for (LONG x = 0; x < ours.width; ++x) {
            // Away from the edges: the pixel and its neighbours are data in both.
            bool interior = x > 0 && y > 0 && x + 1 < ours.width && y + 1 < ours.height;
            // The border test comes first and the loops stop once interior is false, so x + dx and
            // y + dy never leave the plane.
            for (LONG dy = -1; interior && dy <= 1; ++dy)
                for (LONG dx = -1; interior && dx <= 1; ++dx)
                    interior = !std::isnan(ours.At(x + dx, y + dy)) && !std::isnan(theirs.At(x + dx, y + dy));
            if (!interior)
                continue;
            ++compared;
            const double a = ours.At(x, y), b = theirs.At(x, y);
            // Nearest neighbour copies input values, so they must be equal to the bit. Bilinear
            // results are sums of weighted values and may differ by rounding: at 200 the allowance
            // is 0.02.
            const bool same = nearest ? a == b : std::abs(a - b) <= 1e-4 * std::abs(b);
            // Every mismatch is counted but only the first five are printed, which keeps the log
            // readable when a whole plane is off.
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << a << ", gdalwarp " << b;
        }
    EXPECT_EQ(0, mismatches);
    // Without this, two planes full of NoData would compare nothing and pass.
    EXPECT_GT(compared, ours.width * ours.height / 2);
}

INSTANTIATE_TEST_SUITE_P(Methods, ReprojectAgainstGdalwarp,
                         testing::Values(RSP_NearestNeighbor, RSP_BilinearInterpolation),
                         [](const testing::TestParamInfo<rstResamplingTypes>& info) {
                             // The returned text becomes the end of the test's name, where
                             // googletest accepts only letters, digits and underscores.
                             return info.param == RSP_NearestNeighbor ? std::string("Nearest") : std::string("Bilinear");
                         });

}  // namespace
