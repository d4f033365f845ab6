// The clip function as a client drives it: made by class identifier, bound over GeoTIFFs written
// in the test, read through the function raster dataset. Geometry clipping is checked against a
// mask computed here by the even-odd rule at each cell centre, independently of GDAL.
#include "functions/extent/ClipFunction.h"

#include "interfaces/json.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// A 40 x 30 grid of 10 m cells from (500000, 4000000), UTM 33N; band b holds 1 + b + x + 40 y.
constexpr LONG c_columns = 40, c_rows = 30;
// With 40 columns and 30 rows of 10 m cells the grid runs from 500000 to 500400 and from 4000000
// to 4000300. The polygons below are written in full coordinates, so a change to the corner or the
// cell size moves the grid from under them.
constexpr double c_left = 500000, c_bottom = 4000000, c_cell = 10;
constexpr double c_top = c_bottom + c_rows * c_cell;

using Ring = std::vector<WKSPoint>;

// Row y counts down from the top. The factor 40 equals the column count, so within a band no two
// cells of the 40 x 30 grid share a value and a pixel read from the wrong place shows. The
// smallest value is 1, which leaves 0 free to mark a clipped pixel. For example, band 1, column 3,
// row 2 holds 1 + 1 + 3 + 80 = 85.
double CellValue(LONG band, LONG x, LONG y) { return 1 + band + x + 40 * y; }

// The file is written without a NoData value, so an invalid pixel over this input comes from the
// clip and not from the input. With two bands the values reach 1 + 1 + 39 + 1160 = 1201, beyond an
// 8-bit type but exact in a float.
ComPtr<IRasterDataset> ClipInput(const TestFolder& folder, LONG bands = 2, rstPixelType type = PT_FLOAT)
{
    TiffSpec tiff{L"input.tif", c_columns, c_rows, bands, type, c_left, c_bottom, c_cell, std::nullopt, CellValue};
    WriteGeoTiff(folder, tiff);
    return OpenGeoTiff(folder, tiff.name);
}

// The rings are given without repeating their first vertex. An empty list makes a polygon with no
// ring, and a null reference leaves the polygon without a spatial reference. Failures are reported
// with EXPECT because an ASSERT returns without a value, which does not compile in a function that
// has one to return.
ComPtr<IGeometry> PolygonOf(const std::vector<Ring>& rings, ISpatialReference* reference)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    for (const Ring& ring : rings) {
        auto part = Create<IPointCollection>(CLSID_Ring);
        EXPECT_EQ(S_OK, part->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data()));
        EXPECT_EQ(S_OK, polygon->AddGeometry(part.As<IGeometry>().Get()));
    }
    auto geometry = polygon.As<IGeometry>();
    geometry->putref_SpatialReference(reference);
    return geometry;
}

// True when p lies inside the rings by the even-odd rule.
bool InsideEvenOdd(const std::vector<Ring>& rings, WKSPoint p)
{
    bool odd = false;
    for (const Ring& ring : rings)
        for (size_t k = 0; k < ring.size(); ++k) {
            // The modulo joins the last vertex to the first, so an open list of vertices is tested
            // as a closed ring.
            const WKSPoint a = ring[k], b = ring[(k + 1) % ring.size()];
            // Counts the edges crossed by a ray going right from p. The two Y comparisons are
            // strict in the same direction, so a vertex level with p is not counted twice, and a
            // horizontal edge fails the first test before the division by b.Y - a.Y could be by
            // zero. For (500165, 4000125), in the hole of c_ringWithHole, the outer ring is
            // crossed at about X = 500345 and the hole at about 500239: two crossings, so the
            // point is outside.
            if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (p.Y - a.Y) * (b.X - a.X) / (b.Y - a.Y))
                odd = !odd;
        }
    return odd;
}

// Y falls as the row grows: cell (0, 0) has its centre at (500005, 4000295), and cell (39, 29) at
// (500395, 4000005).
WKSPoint CellCentre(LONG x, LONG y) { return {c_left + (x + 0.5) * c_cell, c_top - (y + 0.5) * c_cell}; }

// The type is a plain LONG so that a test can also pass a value other than 1 or 2. A null raster
// or geometry is handed on as it is, and the setters' answers are not checked, because the tests
// look for the refusal in Bind.
ComPtr<IClipFunctionArguments2> ClipArguments(IUnknown* raster, IGeometry* geometry, LONG type)
{
    auto arguments = Create<IClipFunctionArguments2>(CLSID_ClipFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->putref_ClippingGeometry(geometry);
    arguments->put_ClippingType(static_cast<toviRasterClippingType>(type));
    return arguments;
}

// Makes a new function for each call, so no earlier binding can influence the result. Tests about
// binding again, or about reading through the function itself, create the function on their own
// and keep it.
ComPtr<IFunctionRasterDataset2> Clip(IUnknown* arguments, HRESULT expected = S_OK)
{
    return BindDataset(Create<IRasterFunction>(CLSID_ClipFunction).Get(), arguments, expected);
}

ComPtr<IRaster> FullRaster(IFunctionRasterDataset2* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return raster;
}

// A ring with a hole, its vertices off every cell centre.
const std::vector<Ring> c_ringWithHole = {
    {{500033, 4000021}, {500362, 4000047}, {500311, 4000288}, {500052, 4000251}},
    {{500121, 4000102}, {500243, 4000117}, {500198, 4000203}},
};

// Takes metres from the lower-left corner with y growing upwards, unlike the row index of
// CellValue and CellCentre, which grows downwards.
WKSPoint Grid(double x, double y) { return {c_left + x, c_bottom + y}; }

TEST(ClipFunction, KeepsTheInsideOrTheOutsideOfAPolygonWithAHoleInEveryBandAsTheCellCentresFallAndZeroesTheRest)
{
    TestFolder folder;
    auto input = ClipInput(folder);
    auto polygon = PolygonOf(c_ringWithHole, SpatialReferenceOf(32633).Get());
    for (LONG type : {1, 2}) {
        SCOPED_TRACE(type);
        auto dataset = Clip(ClipArguments(input.Get(), polygon.Get(), type).Get());
        auto raster = FullRaster(dataset.Get());
        // Blocks of 5 cells lie wholly outside, inside the ring, in the hole, or across an edge.
        for (LONG blockSize : {16, 5}) {
            // Blocks of 16 divide neither 40 nor 30, so blocks at the right and bottom reach past
            // the grid, while blocks of 5 fit it exactly.
            const auto planes = ReadRaster(raster.Get(), blockSize);
            ASSERT_EQ(2u, planes.size());
            for (LONG b = 0; b < 2; ++b)
                ExpectPlane(planes[b], [&](LONG x, LONG y) {
                    // The comparison covers both types in one expression: type 1 keeps a pixel
                    // when inside is true, type 2 when it is false. NAN stands for an expected
                    // NoData pixel.
                    const bool inside = InsideEvenOdd(c_ringWithHole, CellCentre(x, y));
                    return inside == (type == 1) ? CellValue(b, x, y) : NAN;
                });
        }

        // The clipped pixels hold 0 under their NoData mask, in blocks cleared whole too; one
        // block is read over and over, so that no value stays from an earlier read.
        auto size = Create<IPnt>(CLSID_Pnt);
        // Both points and the block are made once, outside the loops. With 5 x 5 pixels a block,
        // the 40 x 30 grid takes 8 x 6 = 48 reads into the same memory.
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(5, 5);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        for (LONG y0 = 0; y0 < c_rows; y0 += 5)
            for (LONG x0 = 0; x0 < c_columns; x0 += 5) {
                topLeft->SetCoords(x0, y0);
                ASSERT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
                // Plane 1 is the second band, whose smallest input value is 2, so a 0 found there
                // cannot be a source value that slipped through.
                const auto values = Read(block.As<IPixelBlock3>().Get(), 1, 25);
                const auto valid = Validity(block.As<IPixelBlock3>().Get(), 1, values.size());
                for (size_t n = 0; n < values.size(); ++n)
                    if (!valid[n]) {
                        // This looks at the stored value under the mask, which the comparison of
                        // planes above does not show, since there an invalid pixel is merely NaN.
                        ASSERT_EQ(0.0, values[n]) << "block (" << x0 << ", " << y0 << "), pixel " << n;
                    }
            }

        // A raster of the second band alone is clipped the same way.
        ASSERT_EQ(S_OK, raster.As<IRasterBandCollection>()->Remove(0));
        const auto second = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, second.size());
        // The raster's plane 0 is now the dataset's band 1, hence CellValue(1, x, y). Removing the
        // band changes the raster, so this step comes after the other reads, and the next type
        // starts from a new raster.
        ExpectPlane(second[0], [&](LONG x, LONG y) {
            const bool inside = InsideEvenOdd(c_ringWithHole, CellCentre(x, y));
            return inside == (type == 1) ? CellValue(1, x, y) : NAN;
        });
    }
}

// The expected mask comes from the UTM ring while the function gets the ring in degrees. Taken as
// metres, coordinates of about 15 east and 36 north would lie far from the grid, and type 1 would
// leave no pixel valid.
TEST(ClipFunction, ProjectsAGeometryInAnotherSpatialReferenceOntoTheOutputBeforeClipping)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    // The UTM ring's vertices in geographic coordinates: the filter must bring them back.
    const Ring utm = {{500033, 4000021}, {500362, 4000047}, {500311, 4000288}, {500052, 4000251}};
    Ring geographic;
    for (const WKSPoint& p : utm) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(p.X, p.Y);
        // The point needs its own reference before Project, which converts from that reference to
        // the one it is given.
        point->putref_SpatialReference(SpatialReferenceOf(32633).Get());
        ASSERT_EQ(S_OK, point->Project(SpatialReferenceOf(4326).Get()));
        WKSPoint q{};
        // Project changed the point in place, so these are already the geographic coordinates,
        // longitude in X and latitude in Y.
        point->QueryCoords(&q.X, &q.Y);
        geographic.push_back(q);
    }
    auto polygon = PolygonOf({geographic}, SpatialReferenceOf(4326).Get());
    auto dataset = Clip(ClipArguments(input.Get(), polygon.Get(), 1).Get());
    const auto planes = ReadRaster(FullRaster(dataset.Get()).Get(), 16);
    ExpectPlane(planes[0], [&](LONG x, LONG y) {
        return InsideEvenOdd({utm}, CellCentre(x, y)) ? CellValue(0, x, y) : NAN;
    });
}

// A read of nothing hands out none of what the block held: every pixel NoData, and zero.
TEST(ClipFunction, AnEmptyReadLeavesEveryPixelOfTheBlockNoData)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto polygon = PolygonOf(c_ringWithHole, SpatialReferenceOf(32633).Get());
    auto dataset = Clip(ClipArguments(input.Get(), polygon.Get(), 1).Get());
    ComPtr<IRasterFunction> function;
    ASSERT_EQ(S_OK, dataset->get_Function(function.Put()));
    // The wrapper stands in front of a real raster and changes how it answers, so the function
    // meets a read of nothing without a special input file.
    auto nothing = helper_test::Wrap(FullRaster(dataset.Get()).Get());
    nothing->noSize = true;
    auto block = MakeBlock(1, 4, 4, PT_UCHAR);
    // 42 is neither 0 nor a NoData mark, so a pixel that the read leaves alone is seen in the
    // values and in the mask.
    Fill(block.Get(), 0, std::vector<double>(16, 42));
    // The function is called directly, not through the dataset, so the block examined afterwards
    // is the one filled here.
    EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nothing.As<IRaster>().Get(),
                                   block.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<int>(16, 0), Validity(block.Get(), 0, 16));
    EXPECT_EQ(std::vector<double>(16, 0.0), Read(block.Get(), 0, 16));
}

// Bands 1 and 2 of the clipping raster are 0 everywhere. If either had a say, type 1 would clip
// the whole input and type 2 would keep too much, so a match with the expected plane shows that
// they are ignored.
TEST(ClipFunction, AClippingRasterClipsWhereItsFirstBandIsZeroOrNoDataForTypeOneAndNonZeroForTypeTwo)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    // Three bands; only the first decides: 0 on a diagonal stripe, NoData (255) in column 5.
    TiffSpec clipping{L"clipping.tif", c_columns, c_rows, 3, PT_UCHAR, c_left, c_bottom, c_cell, 255.0,
                      [](LONG b, LONG x, LONG y) { return b > 0 ? 0.0 : x == 5 ? 255.0 : (x + y) % 4 == 0 ? 0 : 7; }};
    WriteGeoTiff(folder, clipping);
    auto clippingRaster = OpenGeoTiff(folder, clipping.name);
    for (LONG type : {1, 2}) {
        SCOPED_TRACE(type);
        // The geometry is null because the clipping raster takes its place; with neither of them
        // Bind answers E_INVALIDARG, as the end of the loop shows.
        auto arguments = ClipArguments(input.Get(), nullptr, type);
        arguments->putref_ClippingRaster(clippingRaster.Get());
        auto function = Create<IRasterFunction>(CLSID_ClipFunction);
        auto dataset = BindDataset(function.Get(), arguments.Get());
        const auto expected = [&](LONG x, LONG y) {
            // Column 5 is decided before the type is looked at, because NoData in the clipping
            // raster clips under both. The cast gives both return statements the type double,
            // which the deduced return type of the lambda needs, as NAN alone is a float.
            if (x == 5)
                return double(NAN);
            const bool zero = (x + y) % 4 == 0;
            // At (4, 0) the sum is 4, so the clipping value is 0: type 2 keeps the input's 5 and
            // type 1 clips it. At (1, 0) the value is 7: type 1 keeps the input's 2 and type 2
            // clips it.
            return zero == (type == 2) ? CellValue(0, x, y) : double(NAN);
        };
        ExpectPlane(ReadRaster(FullRaster(dataset.Get()).Get(), 16)[0], expected);
        // A Bind refused for want of a clip keeps the binding before it, clipping raster and all.
        EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), nullptr, type).Get()));
        ExpectPlane(ReadRaster(FullRaster(dataset.Get()).Get(), 16)[0], expected);
    }
}

// The block a read leaves, values and masks as the function wrote them: a float clipping raster
// whose columns hold 0, NaN, 7 and NoData in turn, over an input whose first pixel is NoData.
// NaN is not 0 (kept by type 1, clipped by type 2), a type other than 1 or 2 clips only where the
// clipping raster is NoData, and every pixel left invalid reads 0, the input's NoData included.
TEST(ClipFunction, AFloatClippingRasterClipsNaNAsNonZeroAndEveryInvalidPixelReadsZero)
{
    TestFolder folder;
    // The NoData value 1.0 is what CellValue gives for column 0 of the single row, so pixel 0 is
    // invalid before the clip, and the other seven pixels hold 2 to 8.
    TiffSpec inputSpec{L"input.tif", 8, 1, 1, PT_FLOAT, c_left, c_bottom, c_cell, 1.0, CellValue};
    TiffSpec clippingSpec{L"clipping.tif", 8, 1, 1, PT_FLOAT, c_left, c_bottom, c_cell, -9999.0,
                          [](LONG, LONG x, LONG) { return std::array<double, 4>{0, NAN, 7, -9999}[x % 4]; }};
    WriteGeoTiff(folder, inputSpec);
    WriteGeoTiff(folder, clippingSpec);
    const auto input = OpenGeoTiff(folder, inputSpec.name);
    const auto clipping = OpenGeoTiff(folder, clippingSpec.name);
    // The clipping row reads 0, NaN, 7, NoData, 0, NaN, 7, NoData. Type 1 drops the zeros at 0 and
    // 4, type 2 drops columns 1, 2, 5 and 6, and type 3 drops neither group; columns 3 and 7 go in
    // each case. Type 2 therefore keeps pixel 4 alone, since pixel 0 is missing from the input.
    const struct {
        LONG type;
        std::vector<int> valid;  // the input's pixel 0 is NoData whatever the type
    } cases[] = {
        {1, {0, 1, 1, 0, 0, 1, 1, 0}},
        {2, {0, 0, 0, 0, 1, 0, 0, 0}},
        {3, {0, 1, 1, 0, 1, 1, 1, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.type);
        auto arguments = ClipArguments(input.Get(), nullptr, row.type);
        arguments->putref_ClippingRaster(clipping.Get());
        auto function = Create<IRasterFunction>(CLSID_ClipFunction);
        const auto raster = FullRaster(BindDataset(function.Get(), arguments.Get()).Get());
        auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(8, 1);
        ComPtr<IPixelBlock> block;
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        // Reading through the function itself, with the raster as the output frame, leaves values
        // and masks in the block as the function wrote them.
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        EXPECT_EQ(row.valid, Validity(block.As<IPixelBlock3>().Get(), 0, 8));
        const auto values = Read(block.As<IPixelBlock3>().Get(), 0, 8);
        for (LONG x = 0; x < 8; ++x)
            EXPECT_EQ(row.valid[x] ? CellValue(0, x, 0) : 0.0, values[x]) << "pixel " << x;
    }
}

// The aligned read takes the source onto the reference's grid for that one read: a reference
// over columns 2 to 5 gives those columns, and the source keeps its own grid afterwards.
TEST(ClipFunction, AnAlignedReadReadsTheSourceOnTheReferencesGridAndGivesItsOwnBack)
{
    // The source row holds 1 to 8. The test changes the grid of a clone, reads through the
    // four-argument Read, and then checks both the pixels and the source's own width and extent.
    TestFolder folder;
    TiffSpec sourceFile{L"source.tif", 8, 1, 1, PT_FLOAT, c_left, c_bottom, c_cell, std::nullopt, CellValue};
    WriteGeoTiff(folder, sourceFile);
    const auto source = FullRaster(BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                               OpenGeoTiff(folder, sourceFile.name).Get())
                                       .Get());
    // The reference is a clone so that the extent and width set on it below are not set on the
    // source.
    ComPtr<IClone> copy;
    ASSERT_EQ(S_OK, source.As<IClone>()->Clone(copy.Put()));
    auto reference = copy.As<IRasterProps>();
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(c_left + 2 * c_cell, c_bottom, c_left + 6 * c_cell, c_bottom + c_cell);
    reference->put_Extent(extent.Get());
    // The extent is 40 m wide, so 4 columns keep the 10 m cell; with the former 8 columns the
    // cells would be 5 m wide and the grids would no longer match.
    reference->put_Width(4);

    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 1);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, source->CreatePixelBlock(size.Get(), block.Put()));
    // The top-left point counts in the reference's grid: its column 0 is the source's column 2,
    // which holds 3. Without the change of grid the block would start with 1.
    ASSERT_EQ(S_OK, ClipFunction::Read(topLeft.Get(), source.Get(), copy.As<IRaster>().Get(), block.Get()));
    EXPECT_EQ((std::vector<double>{3, 4, 5, 6}), Read(block.As<IPixelBlock3>().Get(), 0, 4));
    LONG width = 0;
    ComPtr<IEnvelope> own;
    source.As<IRasterProps>()->get_Width(&width);
    source.As<IRasterProps>()->get_Extent(own.Put());
    double xMin = 0, xMax = 0;
    own->get_XMin(&xMin);
    own->get_XMax(&xMax);
    // A source left on the reference's grid would answer a width of 4 and sides at 20 and 60 m
    // from the left instead of 0 and 80.
    EXPECT_EQ(8, width);
    EXPECT_EQ(c_left, xMin);
    EXPECT_EQ(c_left + 8 * c_cell, xMax);
}

// says becomes the name of the test in the suite, so it must be unique there and made of letters,
// digits and underscores. output uses the same offsets as extent, and both list XMin, YMin, XMax,
// YMax.
struct SnapCase {
    const char* says;
    WKSEnvelope extent;  // relative to the lower-left corner of the grid, in metres
    WKSEnvelope output;
};

class ClipExtent : public testing::TestWithParam<SnapCase> {};

// The envelope serves both as the clipping geometry and as the requested extent. Only the raster
// info after Bind is looked at, so no pixel is read here.
TEST_P(ClipExtent, SnapsOutwardToTheInputGridWithinAHundredMillionthOfACell)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    const SnapCase& row = GetParam();
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    const WKSPoint low = Grid(row.extent.XMin, row.extent.YMin), high = Grid(row.extent.XMax, row.extent.YMax);
    extent->PutCoords(low.X, low.Y, high.X, high.Y);
    auto arguments = ClipArguments(input.Get(), extent.As<IGeometry>().Get(), 1);
    arguments->putref_Extent(extent.Get());
    auto function = Create<IRasterFunction>(CLSID_ClipFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ComPtr<IEnvelope> output;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    ASSERT_EQ(S_OK, info->get_Extent(output.Put()));
    WKSEnvelope b{};
    output->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax);
    const WKSPoint expectedLow = Grid(row.output.XMin, row.output.YMin);
    const WKSPoint expectedHigh = Grid(row.output.XMax, row.output.YMax);
    // A side snapped to the wrong line is off by a whole cell of 10 m, so a tolerance of a
    // millionth of a metre tells the cases apart while it allows for rounding at coordinates in
    // the millions.
    EXPECT_NEAR(expectedLow.X, b.XMin, 1e-6);
    EXPECT_NEAR(expectedLow.Y, b.YMin, 1e-6);
    EXPECT_NEAR(expectedHigh.X, b.XMax, 1e-6);
    EXPECT_NEAR(expectedHigh.Y, b.YMax, 1e-6);
}

// In cells, 25 m is 2.5 and goes down to 2 (20 m), and 197.5 m is 19.75 and goes up to 20 (200 m).
// An XMin 1e-8 m left of 20 is a billionth of a cell off, within the tolerance, so it does not go
// out to 10. Where no cell is left, the result has no width and no height and sits at the
// upper-left corner: both X sides at 0 and both Y sides at 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipExtent,
    testing::Values(
        SnapCase{"OnGridLinesStays", {20, 30, 100, 200}, {20, 30, 100, 200}},
        SnapCase{"XMinABillionthOfACellLeftOfALineSnapsRightToIt", {20 - 1e-8, 30, 100, 200}, {20, 30, 100, 200}},
        SnapCase{"XMinHalfACellRightOfALineMovesLeftToIt", {25, 30, 100, 200}, {20, 30, 100, 200}},
        SnapCase{"YMaxAQuarterCellBelowALineMovesUpToIt", {20, 30, 100, 197.5}, {20, 30, 100, 200}},
        SnapCase{"BeyondTheInputIsCutToIt", {-50, -50, 1000, 1000}, {0, 0, 400, 300}},
        SnapCase{"MissingTheInputLeavesNoCell", {1000, 1000, 2000, 2000}, {0, 300, 0, 300}},
        SnapCase{"ANaNSideLeavesNoCell", {NAN, 30, 100, 200}, {0, 300, 0, 300}}),
    [](const testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.says); });

TEST(ClipFunction, ComputesItsExtentFromTheGeometryAndDefinesTheFootprintOnlyWhenKeepingTheInside)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto polygon = PolygonOf(c_ringWithHole, SpatialReferenceOf(32633).Get());
    // One function bound again and again: the footprint of a binding that kept the inside goes
    // with it.
    auto function = Create<IRasterFunction>(CLSID_ClipFunction);
    // The order matters: type 2 after type 1 shows that the old footprint is dropped, and the
    // second type 1 shows that a footprint can come back.
    for (LONG type : {1, 2, 1}) {
        auto arguments = ClipArguments(input.Get(), polygon.Get(), type);
        Variant compute(true);
        // No extent is set on the arguments; this value, given by name, asks for the extent to be
        // worked out from the polygon.
        arguments.As<IRasterFunctionArguments>()->PutValue(L"ComputeExtent", compute);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        ComPtr<IEnvelope> extent;
        function->get_RasterInfo(info.Put());
        info->get_Extent(extent.Put());
        WKSEnvelope b{};
        extent->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax);
        EXPECT_NEAR(c_left + 30, b.XMin, 1e-6);  // 500033 snaps down to the line at 30 m
        EXPECT_NEAR(c_bottom + 20, b.YMin, 1e-6);
        EXPECT_NEAR(c_left + 370, b.XMax, 1e-6);
        EXPECT_NEAR(c_bottom + 290, b.YMax, 1e-6);

        Variant footprint;
        // With type 2 the missing footprint is S_FALSE and not an error, so a check with SUCCEEDED
        // would not tell the two apart.
        EXPECT_EQ(type == 1 ? S_OK : S_FALSE,
                  function.As<IRasterKeyProperties>()->GetProperty(L"Footprint", &footprint));
        Variant cloudCover;
        // A key of another name must not be answered with S_OK, whichever type is bound.
        EXPECT_NE(S_OK, function.As<IRasterKeyProperties>()->GetProperty(L"CloudCover", &cloudCover));
    }
}

TEST(ClipFunction, RefusesArgumentsWithoutInputOrClipAndGeometriesItCannotBurn)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto function = Create<IRasterFunction>(CLSID_ClipFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(nullptr, PolygonOf(c_ringWithHole, nullptr).Get(), 1).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), nullptr, 1).Get()));

    // One NaN among otherwise good coordinates is enough for the polygon to be refused.
    const Ring withNaN = {{500033, 4000021}, {NAN, 4000047}, {500311, 4000288}};
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), PolygonOf({withNaN}, nullptr).Get(), 1).Get()));
    // The line uses three vertices of the outer ring, so its coordinates are good and its refusal
    // comes from the kind of geometry.
    auto line = Create<IPointCollection>(CLSID_Polyline);
    line->AddWKSPoints(3, c_ringWithHole[0].data());
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), line.As<IGeometry>().Get(), 1).Get()));
    // Starts at the opposite of the expected answer, so a get_Valid that wrote nothing would fail
    // the check.
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    // Refused after the helper took the input, it reads nothing of it unclipped.
    const auto topLeft = Create<IPnt>(CLSID_Pnt);
    const auto block = MakeBlock(1, 8, 1, PT_FLOAT);
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, block.As<IPixelBlock>().Get()));

    // Bound, it reads a block without an output raster from its input.
    ASSERT_EQ(S_OK, function->Bind(ClipArguments(input.Get(), PolygonOf(c_ringWithHole, nullptr).Get(), 1).Get()));
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.As<IPixelBlock>().Get()));
    // Arguments refused before the helper takes their input keep that binding; a geometry the
    // filter refuses, after, leaves the function unbound instead of bound to its input unclipped.
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), nullptr, 1).Get()));
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.As<IPixelBlock>().Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ClipArguments(input.Get(), line.As<IGeometry>().Get(), 1).Get()));
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, block.As<IPixelBlock>().Get()));
}

// Each case pairs rings with a test of its own for the inside, and both types are read in two
// block sizes. The polygons have no spatial reference, and their coordinates are expected to count
// as the grid's own.
TEST(ClipFunction, HostileRingsGiveDocumentedMasks)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    // A figure of eight: both loops are inside by the even-odd rule.
    const Ring bowTie = {{500013, 4000013}, {500387, 4000287}, {500387, 4000013}, {500013, 4000287}};
    // A ring of a million vertices round a circle, which it follows to within a nanometre.
    const WKSPoint centre{500200, 4000150};
    // No cell centre lies close enough to the circle for the polygon's deviation to matter. The
    // nearest ones, 115 m and 45 m from the centre along the axes, are sqrt(15250) = 123.49 m
    // away, about 9 cm outside.
    const double radius = 123.4;
    Ring circle(1000000);
    for (size_t k = 0; k < circle.size(); ++k) {
        // Dividing by the vertex count stops the last vertex one step short of the first, so the
        // ring has no repeated point.
        const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(circle.size());
        circle[k] = {centre.X + radius * std::cos(angle), centre.Y + radius * std::sin(angle)};
    }
    struct Case {
        std::vector<Ring> rings;
        // The circle is judged by distance because the even-odd test would go over a million edges
        // for each of the 1200 cells, in four reads. A polygon without rings has no inside: type 1
        // keeps nothing and type 2 keeps the whole grid.
        std::function<bool(WKSPoint)> inside;
    } cases[] = {
        {{bowTie}, [&](WKSPoint p) { return InsideEvenOdd({bowTie}, p); }},
        {{circle}, [&](WKSPoint p) { return std::hypot(p.X - centre.X, p.Y - centre.Y) < radius; }},
        {{}, [](WKSPoint) { return false; }},
    };
    for (const Case& c : cases) {
        for (LONG type : {1, 2}) {
            auto dataset = Clip(ClipArguments(input.Get(), PolygonOf(c.rings, nullptr).Get(), type).Get());
            // A block of 64 takes in the whole 40 x 30 grid at once, and blocks of 7 cut it at
            // places that match neither side.
            for (LONG blockSize : {64, 7}) {
                const auto planes = ReadRaster(FullRaster(dataset.Get()).Get(), blockSize);
                ExpectPlane(planes[0], [&](LONG x, LONG y) {
                    return c.inside(CellCentre(x, y)) == (type == 1) ? CellValue(0, x, y) : NAN;
                });
            }
        }
    }
}

TEST(ClipFunction, AReadWithoutSpatialReferenceLeavesTheBlockUnclippedOnlyUntilTheNextReadInOne)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto polygon = PolygonOf(c_ringWithHole, SpatialReferenceOf(32633).Get());
    auto function = Create<IRasterFunction>(CLSID_ClipFunction);
    auto dataset = BindDataset(function.Get(), ClipArguments(input.Get(), polygon.Get(), 1).Get());
    ASSERT_TRUE(dataset);
    auto raster = FullRaster(dataset.Get());
    ComPtr<IClone> copy;
    ASSERT_EQ(S_OK, raster.As<IClone>()->Clone(copy.Put()));
    // The change of spatial reference is made on a clone, so the raster that the first and third
    // reads use stays placed.
    auto unplaced = copy.As<IRaster>();
    auto unknown = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    unplaced.As<IRasterProps>()->put_SpatialReference(unknown.Get());

    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(c_columns, c_rows);
    topLeft->SetCoords(0, 0);
    // Each call gets a new block from the placed raster, so no mask is carried from one read to
    // the next and the three counts differ only by the output raster passed in. One block covers
    // the grid, so a single read gives the full count.
    auto countValid = [&](IRaster* output) {
        ComPtr<IPixelBlock> block;
        EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        EXPECT_EQ(S_OK, function->Read(topLeft.Get(), output, block.Get()));
        const auto valid = Validity(block.As<IPixelBlock3>().Get(), 0, c_columns * c_rows);
        return std::count(valid.begin(), valid.end(), 1);
    };
    LONG inside = 0;
    for (LONG y = 0; y < c_rows; ++y)
        for (LONG x = 0; x < c_columns; ++x)
            inside += InsideEvenOdd(c_ringWithHole, CellCentre(x, y)) ? 1 : 0;
    EXPECT_EQ(inside, countValid(raster.Get()));
    EXPECT_EQ(c_columns * c_rows, countValid(unplaced.Get()));
    // The same call as the first, now after a read that could not place the geometry: an equal
    // count shows that the function did not stay in the unclipped state, where 1200 pixels would
    // be valid.
    EXPECT_EQ(inside, countValid(raster.Get()));
}

// A raster whose frame the read cannot take (no IRasterProps) fails it after the query's line,
// whether it is the output raster a geometry is placed on or a raster of the aligned read.
TEST(ClipFunction, ARasterWithoutItsFrameFailsTheReadWithTheQuerysLine)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto polygon = PolygonOf(c_ringWithHole, SpatialReferenceOf(32633).Get());
    auto function = Create<IRasterFunction>(CLSID_ClipFunction);
    const auto raster = FullRaster(BindDataset(function.Get(), ClipArguments(input.Get(), polygon.Get(), 1).Get()).Get());
    ASSERT_TRUE(raster);
    // The wrapper hides one interface of a working raster, so the failure can come from the query
    // for IRasterProps and from nothing else about the raster.
    auto frameless = helper_test::Wrap(raster.Get());
    frameless->hidden = &IID_IRasterProps;
    auto withoutFrame = frameless.As<IRaster>();
    auto size = Create<IPnt>(CLSID_Pnt), topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 4);
    const struct {
        const char* what;
        std::function<HRESULT(IPixelBlock*)> read;
    } cases[] = {
        {"the output raster", [&](IPixelBlock* block) { return function->Read(topLeft.Get(), withoutFrame.Get(), block); }},
        {"the reference of an aligned read",
         [&](IPixelBlock* block) { return ClipFunction::Read(topLeft.Get(), raster.Get(), withoutFrame.Get(), block); }},
        {"the source of an aligned read",
         [&](IPixelBlock* block) { return ClipFunction::Read(topLeft.Get(), withoutFrame.Get(), raster.Get(), block); }},
    };
    for (const auto& c : cases) {
        ComPtr<IPixelBlock> block;
        // The block is made by the unwrapped raster, outside the capture, so the hidden interface
        // has no part in setting up the read.
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] { hr = c.read(block.Get()); });
        // The caller gets E_POINTER, while the query's own answer, E_NOINTERFACE, appears in the
        // debug line. Comparing the whole list also shows that the line is written once.
        EXPECT_EQ(E_POINTER, hr) << c.what;
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterProps, E_NOINTERFACE)}, lines) << c.what;
    }
}

TEST(ClipFunctionArguments, ReadsItsGeometriesFromJsonAndLeavesMalformedOnesOut)
{
    // The third case has a letter among the coordinates and an extent given as rings, the fourth
    // an array and a number in place of objects. In both, the members are dropped without failing
    // the read.
    struct Case {
        const wchar_t* json;
        toviGeometryType clipping;  // toviGeometryNull: none read
        bool extent;
    } cases[] = {
        {LR"({"ClippingGeometry": {"rings": [[[0,0],[10,0],[10,10]]]}, "ClippingType": 2})", toviGeometryPolygon, false},
        {LR"({"ClippingGeometry": {"xmin": 0, "ymin": 0, "xmax": 5, "ymax": 5}, "Extent": {"xmin": 1, "ymin": 1, "xmax": 2, "ymax": 2}})",
         toviGeometryEnvelope, true},
        {LR"({"ClippingGeometry": {"rings": [[[0,0],["a",0]]]}, "Extent": {"rings": []}})", toviGeometryNull, false},
        {LR"({"ClippingGeometry": [1, 2, 3], "Extent": 7})", toviGeometryNull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.json)));
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json));
        auto arguments = Create<IClipFunctionArguments2>(CLSID_ClipFunctionArguments);
        // No raster member: the raster read answers first, as it does for every function.
        EXPECT_EQ(S_FALSE, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        // The same JSON object is read a second time with the raster added. S_OK is expected for
        // the malformed cases too, so the caller learns of a dropped geometry from the getters and
        // not from this answer.
        json->AddValue(L"Raster", Variant(L"somewhere.tif"));
        EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        ComPtr<IGeometry> geometry;
        arguments->get_ClippingGeometry(geometry.Put());
        // Stays at toviGeometryNull when no geometry was read, which is how the table marks that
        // case.
        toviGeometryType type = toviGeometryNull;
        if (geometry)
            geometry->get_GeometryType(&type);
        EXPECT_EQ(c.clipping, type);
        ComPtr<IEnvelope> extent;
        EXPECT_EQ(c.extent ? S_OK : S_FALSE, arguments->get_Extent(extent.Put()));
    }
}

TEST(ClipFunctionArguments, ResolveFillsTheExtentAndGeometryOfABareRasterFromIt)
{
    TestFolder folder;
    auto input = ClipInput(folder, 1);
    auto arguments = Create<IClipFunctionArguments2>(CLSID_ClipFunctionArguments);
    arguments->putref_Raster(input.Get());
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->Resolve(nullptr, nullptr));
    ComPtr<IEnvelope> extent;
    ComPtr<IGeometry> geometry;
    ASSERT_EQ(S_OK, arguments->get_Extent(extent.Put()));
    ASSERT_EQ(S_OK, arguments->get_ClippingGeometry(geometry.Put()));
    WKSEnvelope b{};
    extent->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax);
    EXPECT_DOUBLE_EQ(c_left, b.XMin);
    EXPECT_DOUBLE_EQ(c_top, b.YMax);
    // Extent and geometry are one object and not two equal ones, so a change made through either
    // is seen through the other.
    EXPECT_TRUE(IsSameObject(extent.Get(), geometry.Get()));
}

}  // namespace
