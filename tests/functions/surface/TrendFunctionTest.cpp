// The trend function through the function raster dataset: planes and curves added to every
// band, held within each pixel type, bands read in another order, and the arguments and blocks it
// refuses.
#include "interfaces/surface.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr LONG c_columns = 120, c_rows = 9;
// No case uses 99 as its input value, and 99 fits every pixel type in the table, so only the one
// marked cell reads as NoData.
constexpr double c_noData = 99.0;

// The order of the values is kept, and it matters: the function takes coefficients by position,
// band after band.
ComPtr<IDoubleArray> Numbers(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

// An empty list leaves the property unset instead of setting an empty array, which is how the
// tests leave coefficients out. A null raster is passed on as it is, for the Bind that must refuse
// it.
ComPtr<ITrendFunctionArguments> TrendArguments(IUnknown* raster, const std::vector<double>& plane,
                                               const std::vector<double>& curve)
{
    auto arguments = Create<ITrendFunctionArguments>(CLSID_TrendFunctionArguments);
    arguments->putref_Raster(raster);
    if (!plane.empty())
        arguments->putref_PlaneParameters(Numbers(plane).Get());
    if (!curve.empty())
        arguments->putref_CurveParameters(Numbers(curve).Get());
    return arguments;
}

struct TrendCase {
    const char* name;
    rstPixelType type;
    double input;  // every valid pixel; (3, 4) is NoData
    // Five numbers for a band: x slope, y slope, constant, x origin, y origin. {1, 0.5, 0, 100, 2}
    // adds (x - 100) + 0.5 (y - 2), so the pixel at (110, 4) gains 10 + 1 = 11.
    std::vector<double> plane;
    // Three numbers for a band: factor, power and centre column. The base is 2 (centre - x) /
    // width, so {3, 2, 60} over 120 columns adds 3 at column 0, nothing at column 60 and 0.75 at
    // column 90.
    std::vector<double> curve;
    // Gives the value before the loop allows for the NoData cell and for float precision.
    std::function<double(LONG x, LONG y)> expected;
};

TEST(TrendFunction, PlanesAndCurvesAreAddedAndHeldWithinThePixelType)
{
    const auto at = [](double v) { return [v](LONG, LONG) { return v; }; };
    // The curve cases capture this by reference, so it has to stay in scope as long as the table
    // does.
    const double width = c_columns;
    // The sum is rounded and then held: 250 + 10 becomes 255 in a byte, 7 - 10 becomes 0 in an
    // unsigned type. Rounding is floor(v + 0.5), so 2.5 gives 3 but -2.5 gives -2, and -5.4 gives
    // -5. Power 0.5 is treated as a straight line. With power 2.5 the base turns negative right of
    // the centre, where std::pow has no real result, and the pixel is expected at the lowest
    // float.
    const TrendCase cases[] = {
        {"constant plane, saturating", PT_UCHAR, 250, {0, 0, 10, 0, 0}, {}, at(255)},
        {"tilted plane", PT_FLOAT, 50, {1, 0.5, 0, 100, 2}, {},
         [](LONG x, LONG y) { return 50.0 + (x - 100.0) + (y - 2.0) * 0.5; }},
        {"signed 16-bit overflow", PT_SHORT, 30000, {0, 0, 10000, 0, 0}, {}, at(32767)},
        {"unsigned 16-bit underflow", PT_USHORT, 7, {0, 0, -10, 0, 0}, {}, at(0)},
        {"half up", PT_SHORT, 0, {0, 0, 2.5, 0, 0}, {}, at(3)},
        {"negative half up", PT_SHORT, 0, {0, 0, -2.5, 0, 0}, {}, at(-2)},
        {"signed 32-bit", PT_LONG, -5, {0, 0, -0.4, 0, 0}, {}, at(-5)},
        {"float unrounded", PT_DOUBLE, 1, {0, 0, 0.25, 0, 0}, {}, at(1.25)},
        // Each term rounds on its own: 1e16 + 1 + 1 stays 1e16, where 1e16 + 2 would not.
        {"terms added in order", PT_DOUBLE, 1e16, {0, 1, 1, 0, -1}, {},
         [](LONG x, LONG y) { return 1e16 + x * 0.0 + (y + 1.0) + 1.0; }},
        {"float beyond its range", PT_FLOAT, 1, {0, 0, 1e39, 0, 0}, {}, at(FLT_MAX)},
        {"plane wins over curve", PT_DOUBLE, 1, {0, 0, 1, 0, 0}, {5, 1, 60}, at(2)},
        {"curve of power 0.5 is linear", PT_DOUBLE, 0, {}, {3, 0.5, 60},
         [&](LONG x, LONG) { return 3.0 * 2.0 * (60.0 - x) / width; }},
        {"curve of power 2", PT_DOUBLE, 0, {}, {3, 2, 60},
         [&](LONG x, LONG) { return 3.0 * std::pow(2.0 * (60.0 - x) / width, 2.0); }},
        {"curve of power 2.5 right of its centre", PT_FLOAT, 0, {}, {3, 2.5, 60},
         [&](LONG x, LONG) { return x > 60 ? -FLT_MAX : 3.0 * std::pow(2.0 * (60.0 - x) / width, 2.5); }},
    };
    // Folder, function and dataset are made anew for each case, so the file name can repeat and no
    // coefficients carry over.
    for (const TrendCase& c : cases) {
        TestFolder folder;
        WriteGeoTiff(folder, {L"input.tif", c_columns, c_rows, 1, c.type, 0, 0, 1, c_noData,
                              [&](LONG, LONG x, LONG y) { return x == 3 && y == 4 ? c_noData : c.input; }});
        auto function = Create<IRasterFunction>(CLSID_TrendFunction);
        auto dataset = BindDataset(function.Get(), TrendArguments(OpenGeoTiff(folder, L"input.tif").Get(), c.plane,
                                                                  c.curve).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        const Plane plane = ReadRaster(raster.Get(), 32).front();
        SCOPED_TRACE(c.name);
        ExpectPlane(plane, [&](LONG x, LONG y) {
            const double value = c.expected(x, y);
            // A float raster can only hold the nearest float, so the expected double is narrowed
            // the same way; otherwise the tolerance of 1e-9 would fail on rounding alone. The
            // NoData cell must stay NoData, with no trend added to it.
            return x == 3 && y == 4 ? NAN : (c.type == PT_FLOAT ? static_cast<float>(value) : value);
        }, 1e-9);
    }
}

TEST(TrendFunction, BindRefusesMissingOrShortCoefficientsAndReadLeavesBlocksOfOtherBandCountsAlone)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"two.tif", 6, 4, 2, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    WriteGeoTiff(folder, {L"three.tif", 6, 4, 3, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 100.0; }});
    auto input = OpenGeoTiff(folder, L"two.tif");
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    topLeft->SetCoords(0, 0);
    // Makes a 6 by 4 block with 7 in each of its 24 pixels. The input holds 1 and a good read
    // gives 11, so a block that was left alone can be told from one that was filled.
    const auto block = [](LONG planes) {
        auto made = MakeBlock(planes, 6, 4, PT_FLOAT);
        for (LONG p = 0; p < planes; ++p)
            Fill(made.Get(), p, std::vector<double>(24, 7.0));
        return made;
    };
    // Before a Bind every block is one of another band count: an empty read, the block as it was,
    // whether or not it lends its planes.
    auto function = Create<IRasterFunction>(CLSID_TrendFunction);
    auto pair = block(2);
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), raster.Get(), pair.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<double>(24, 7.0), Read(pair.Get(), 1, 24));
    HRESULT unbound = S_OK;
    // The block that lends no planes must also be turned away quietly: S_FALSE and not a single
    // debug line.
    const auto lines = CaptureDebugLines([&] {
        unbound = function->Read(topLeft.Get(), raster.Get(), MakeBlockWithoutPlanes(2, 6, 4, PT_FLOAT).Get());
    });
    EXPECT_EQ(S_FALSE, unbound);
    EXPECT_EQ(std::vector<std::wstring>{}, lines);

    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    EXPECT_EQ(E_INVALIDARG, function->Bind(TrendArguments(input.Get(), {}, {}).Get()));
    // Five plane numbers serve one band and the input has two, so ten are needed. A curve takes
    // three for each band, so five are again too few in the next line, while six bind below.
    EXPECT_EQ(E_INVALIDARG, function->Bind(TrendArguments(input.Get(), {1, 2, 3, 4, 5}, {}).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(TrendArguments(input.Get(), {}, {1, 2, 3, 4, 5}).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(TrendArguments(nullptr, {1, 2, 3, 4, 5}, {}).Get()));
    ASSERT_EQ(S_OK, function->Bind(TrendArguments(input.Get(), {}, {1, 2, 3, 4, 5, 6}).Get()));
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);

    // Coefficients too few for a new input's bands are refused before the function takes that
    // input: it reads its input before with the coefficients before.
    const std::vector<double> plusTen = {0, 0, 10, 0, 0, 0, 0, 10, 0, 0};
    // Two groups of five with only the constant set, which adds 10 to each of the two bands.
    ASSERT_EQ(S_OK, function->Bind(TrendArguments(input.Get(), plusTen, {}).Get()));
    // Three bands would need 15 coefficients and only 10 are given. The refusal must leave the
    // earlier binding whole, which the read below proves.
    EXPECT_EQ(E_INVALIDARG, function->Bind(TrendArguments(OpenGeoTiff(folder, L"three.tif").Get(), plusTen, {}).Get()));
    pair = block(2);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), pair.As<IPixelBlock>().Get()));
    // 1 + 10 = 11. Had the function already moved on to three.tif, whose pixels are 100, the
    // result would be 110.
    for (LONG p = 0; p < 2; ++p)
        EXPECT_EQ(std::vector<double>(24, 11.0), Read(pair.Get(), p, 24));

    // One plane against two bound bands: the count differs, so the read is empty and the pixels
    // keep their 7.
    auto single = block(1);
    EXPECT_EQ(S_FALSE, function->Read(topLeft.Get(), raster.Get(), single.As<IPixelBlock>().Get()));
    EXPECT_EQ(std::vector<double>(24, 7.0), Read(single.Get(), 0, 24));
    // A block that lends no planes is counted by its bands: of another count an empty read, of
    // the bound count handed to the helper, whose refusal to fill it is the answer.
    const auto lendsNone = [&](LONG planes) {
        return function->Read(topLeft.Get(), raster.Get(), MakeBlockWithoutPlanes(planes, 6, 4, PT_FLOAT).Get());
    };
    EXPECT_EQ(S_FALSE, lendsNone(3));
    EXPECT_EQ(E_INVALIDARG, lendsNone(2));
}

// Read without a raster being read: the input's own pixels, the block's corner a position in the
// input's grid.
TEST(TrendFunction, ReadWithoutARasterAddsTheTrendToTheInputAsItIs)
{
    TestFolder folder;
    // Each pixel spells out its own position, 24 being column 4 of row 2, so a read shifted by
    // even one cell shows up.
    WriteGeoTiff(folder, {L"input.tif", 6, 4, 1, PT_FLOAT, 0, 0, 1, c_noData,
                          [](LONG, LONG x, LONG y) { return x == 3 && y == 2 ? c_noData : x + 10.0 * y; }});
    auto function = Create<IRasterFunction>(CLSID_TrendFunction);
    ASSERT_EQ(S_OK, function->Bind(TrendArguments(OpenGeoTiff(folder, L"input.tif").Get(), {1, 0, 10, 0, 0}, {}).Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // The block of 4 by 3 starts at column 2, row 1, and so covers columns 2 to 5 and rows 1 to 3,
    // up to the last cell of the input.
    topLeft->SetCoords(2, 1);
    auto block = MakeBlock(1, 4, 3, PT_FLOAT);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.As<IPixelBlock>().Get()));
    const std::vector<double> values = Read(block.Get(), 0, 12);
    const std::vector<int> valid = Validity(block.Get(), 0, 12);
    for (LONG y = 1; y < 4; ++y)
        for (LONG x = 2; x < 6; ++x) {
            // Position inside the block, row by row: (4, 2) is (2 - 1) * 4 + (4 - 2) = 6.
            const size_t n = static_cast<size_t>(y - 1) * 4 + (x - 2);
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(!(x == 3 && y == 2), valid[n] != 0);
            if (valid[n]) {
                // The plane adds x + 10 with x counted in the input's grid. At (4, 2) that is 24 +
                // 4 + 10 = 38; counting x from the block's corner would give 36.
                EXPECT_EQ(x + 10.0 * y + x + 10.0, values[n]);
            }
        }
}

TEST(TrendFunction, EveryBandReadTakesItsOwnCoefficients)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"three.tif", 40, 6, 3, PT_FLOAT, 0, 0, 1, std::nullopt,
                          [](LONG b, LONG x, LONG) { return 1000.0 * b + x; }});
    // One group of five for each band: band 0 gains 1, band 1 gains 20, band 2 gains y + 300. The
    // x origin of 10 in the last group has no effect, because its x slope is 0. Band 2 at (7, 4)
    // becomes 2007 + 4 + 300 = 2311.
    const std::vector<double> planes = {0, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 1, 300, 10, 0};
    auto function = Create<IRasterFunction>(CLSID_TrendFunction);
    auto dataset =
        BindDataset(function.Get(), TrendArguments(OpenGeoTiff(folder, L"three.tif").Get(), planes, {}).Get());
    // Returns a function for one band, with the table captured by reference. The y origin is left
    // out of the formula, which is right only because it is 0 in all three groups; a table with
    // another y origin needs the term added.
    const auto expected = [&](LONG band) {
        return [band, &planes](LONG x, LONG y) {
            const double* k = &planes[static_cast<size_t>(band) * 5];
            return 1000.0 * band + x + (x - k[3]) * k[0] + y * k[1] + k[2];
        };
    };
    // Read as the dataset's bands in reverse order: every plane is the band it names, with that
    // band's trend.
    auto reversed = Create<IRasterBandCollection>(CLSID_GenericRaster);
    for (LONG band : {2, 1, 0})
        reversed->AppendBand(BandOf(dataset.Get(), band).Get());
    const auto read = ReadRaster(reversed.As<IRaster>().Get(), 16);
    ASSERT_EQ(3u, read.size());
    for (LONG p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        // Plane 0 was appended from band 2, plane 1 from band 1, and plane 2 from band 0, hence 2
        // - p.
        ExpectPlane(read[static_cast<size_t>(p)], expected(2 - p), 1e-3);
    }

    // A raster of one band reads that band with its own trend.
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(full.Put()));
    for (LONG band : {2, 1, 0}) {
        SCOPED_TRACE(band);
        ComPtr<IRaster> single;
        // The single band arrives as plane 0 of its raster. It must still get the coefficients of
        // the band it came from, not the first five of the table.
        ASSERT_EQ(S_OK, full.As<IRasterImpl>()->CreateBandRaster(band, single.Put()));
        const auto alone = ReadRaster(single.Get(), 16);
        ASSERT_EQ(1u, alone.size());
        ExpectPlane(alone[0], expected(band), 1e-3);
    }
}

}  // namespace
