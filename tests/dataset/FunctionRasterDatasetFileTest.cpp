// End to end, the way a client goes: GeoTIFFs written through the platform's raster workspace,
// functions and arguments made by class identifier, bound into a function raster dataset and
// read block by block, against a per-pixel reference computed here from the formulas the files
// were written with.
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <cmath>

namespace {

constexpr double c_cell = 10.0;

// A: unsigned 8-bit, 50 x 40 cells from (1000, 1600) up; 0 is NoData.
double ValueA(LONG, LONG x, LONG y)
{
    return (x + y) % 13 == 0 ? 0.0 : 1 + (x * 3 + y * 5) % 250;
}

// B: 32-bit float, 60 x 30 cells from (1100, 1650) up, overlapping A's right part; -9999 is NoData.
double ValueB(LONG, LONG x, LONG y)
{
    return (x * y) % 17 == 3 ? -9999.0 : 0.5 * x + 0.25 * y + 0.125;
}

// C: unsigned 8-bit, three bands, 37 x 23 cells; 255 is NoData.
double ValueC(LONG band, LONG x, LONG y)
{
    return (x * 7 + y * 3 + band) % 19 == 0 ? 255.0 : (x * 11 + y * 13 + band * 17) % 200;
}

class FunctionRasterDatasetFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"a.tif", 50, 40, 1, PT_UCHAR, 1000.0, 1600.0, c_cell, 0.0, ValueA});
        WriteGeoTiff(m_folder, {L"b.tif", 60, 30, 1, PT_FLOAT, 1100.0, 1650.0, c_cell, -9999.0, ValueB});
        WriteGeoTiff(m_folder, {L"c.tif", 37, 23, 3, PT_UCHAR, 0.0, 0.0, c_cell, 255.0, ValueC});
    }

    ComPtr<IFunctionRasterDataset2> Arithmetic(toviRasterArithmeticOperation operation)
    {
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"a.tif").Get());
        arguments->putref_Raster2(OpenGeoTiff(m_folder, L"b.tif").Get());
        arguments->put_Operation(operation);
        return BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    }

    TestFolder m_folder;
};

// The value of B under the centre of output cell (x, y) of A's grid; NaN outside B or at NoData.
double BUnderA(LONG x, LONG y)
{
    const LONG bx = x - 10, by = y - 5;  // B starts 100 units right of A and its top lies 50 below
    if (bx < 0 || bx >= 60 || by < 0 || by >= 30)
        return NAN;
    const double b = ValueB(0, bx, by);
    return b == -9999.0 ? NAN : b;
}

double AAt(LONG x, LONG y)
{
    const double a = ValueA(0, x, y);
    return a == 0.0 ? NAN : a;
}

}  // namespace

TEST_F(FunctionRasterDatasetFileTest, ArithmeticOfTwoFilesMatchesAPerPixelReference)
{
    struct Case {
        toviRasterArithmeticOperation operation;
        double (*apply)(double, double);
    };
    const Case cases[] = {
        {toviRasterArithmeticPlus, [](double a, double b) { return a + b; }},
        {toviRasterArithmeticMinus, [](double a, double b) { return a - b; }},
        {toviRasterArithmeticTimes, [](double a, double b) { return a * b; }},
        {toviRasterArithmeticDivide, [](double a, double b) { return a / b; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        auto dataset = Arithmetic(c.operation);
        ComPtr<IRasterBand> band;
        ASSERT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
        auto props = band.As<IRasterProps>();
        LONG width = 0, height = 0;
        rstPixelType type = PT_UNKNOWN;
        props->get_Width(&width);
        props->get_Height(&height);
        props->get_PixelType(&type);
        EXPECT_EQ(50, width);
        EXPECT_EQ(40, height);
        EXPECT_EQ(PT_DOUBLE, type);
        ComPtr<IEnvelope> extent;
        props->get_Extent(extent.Put());
        double xMin, yMin, xMax, yMax;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        EXPECT_EQ((std::vector<double>{1000, 1600, 1500, 2000}), (std::vector<double>{xMin, yMin, xMax, yMax}));
        Variant noData;
        props->get_NoDataValue(&noData);
        EXPECT_NE(VT_EMPTY, noData.vt);

        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
        auto planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return c.apply(AAt(x, y), BUnderA(x, y)); }, 1e-9);
    }
}

TEST_F(FunctionRasterDatasetFileTest, IdentityWithABandSelectionReadsTheSelectedBands)
{
    auto input = OpenGeoTiff(m_folder, L"c.tif");
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), input.Get());
    LONG count = 0;
    dataset.As<IRasterBandCollection>()->get_Count(&count);
    ASSERT_EQ(3, count);
    for (LONG b = 0; b < 3; ++b) {
        ComPtr<IRasterBand> band;
        dataset.As<IRasterBandCollection>()->Item(b, band.Put());
        auto props = band.As<IRasterProps>();
        rstPixelType type = PT_UNKNOWN;
        props->get_PixelType(&type);
        EXPECT_EQ(PT_UCHAR, type);
        Variant noData;
        props->get_NoDataValue(&noData);
        ASSERT_EQ(S_OK, VariantChangeType(&noData, &noData, 0, VT_R8));
        EXPECT_EQ(255.0, noData.dblVal);
    }
    auto reference = [](LONG band) {
        return [band](LONG x, LONG y) {
            const double value = ValueC(band, x, y);
            return value == 255.0 ? NAN : value;
        };
    };
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->CreateDefaultRaster(full.Put()));
    auto planes = ReadRaster(full.Get(), 16);
    for (LONG b = 0; b < 3; ++b)
        ExpectPlane(planes[b], reference(b));

    // Bands 3 and 1, in that order.
    auto selection = Create<IRasterBandCollection>(CLSID_GenericRaster);
    for (LONG b : {2, 0}) {
        ComPtr<IRasterBand> band;
        dataset.As<IRasterBandCollection>()->Item(b, band.Put());
        ASSERT_EQ(S_OK, selection->AppendBand(band.Get()));
    }
    planes = ReadRaster(selection.As<IRaster>().Get(), 16);
    ASSERT_EQ(2u, planes.size());
    ExpectPlane(planes[0], reference(2));
    ExpectPlane(planes[1], reference(0));
}

// A function raster dataset is itself an input: a chain reads depth first, block by block.
TEST_F(FunctionRasterDatasetFileTest, AChainOfFunctionDatasetsReadsThrough)
{
    auto sum = Arithmetic(toviRasterArithmeticPlus);
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(sum.Get());
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(2.0)));
    arguments->put_Operation(toviRasterArithmeticTimes);
    auto doubled = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, doubled.As<IRasterDataset>()->CreateDefaultRaster(raster.Put()));
    auto planes = ReadRaster(raster.Get(), 32);
    ExpectPlane(planes[0], [](LONG x, LONG y) { return 2.0 * (AAt(x, y) + BUnderA(x, y)); }, 1e-9);
}
