// The arithmetic function as a client drives it: objects made by class identifier, GeoTIFFs
// written through the platform's raster workspace, the function bound and wrapped in a function
// raster dataset, and every block read checked against a per-pixel reference computed here.
#include "functions/local/ArithmeticFunction.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/platform/framework/XmlDocument.h"
#include "tests/support/DebugLines.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "interfaces/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Two inputs on 10 m cells of one grid, with NoData and different extents. The first (unsigned
// 8-bit, NoData 255) covers 37 x 23 cells from (1000, 2000); the second (32-bit float, NoData
// -9999) covers 29 x 31 cells shifted 5 cells east and 4 cells up, so it misses the first's west
// and south.
constexpr LONG c_firstColumns = 37, c_firstRows = 23;
// Both sizes differ from the first input's, so exchanged frames or swapped axes do not go
// unnoticed.
constexpr LONG c_secondColumns = 29, c_secondRows = 31;
// Counted in cells; the files are placed by multiplying with the cell size of 10.
constexpr LONG c_shiftX = 5, c_shiftY = 4;

// Cell (0, 0) is NoData, while cell (1, 0) holds 13. Data values stay below 40, so none of them
// collides with the NoData value 255.
double FirstValue(LONG band, LONG x, LONG y) { return (x * 7 + y * 3) % 11 == 0 ? 255 : (x * 13 + y * 7 + band) % 40; }

double SecondValue(LONG band, LONG x, LONG y)
{
    // Data values lie between -6 and 6 for band 0, far from -9999. Cell (5, 0) holds 0, which
    // supplies a zero divisor.
    if ((x + y) % 9 == 0)
        return -9999;
    return (x % 5) * 1.5 - (y % 7) + band;  // zeros, negatives and halves
}

// The second input's value under cell (x, y) of the first input's grid; NaN outside its data.
double SecondUnderFirst(LONG x, LONG y)
{
    // Rows count down from the top while the files are placed by their lower left corner. The
    // second input's top edge is at 2000 + 40 + 310 = 2350 and the first's at 2230, which is 12
    // rows lower: 4 + 31 - 23. Columns 5 to 33 and rows 0 to 18 of the first grid are therefore
    // covered.
    const LONG sx = x - c_shiftX, sy = y + c_shiftY + c_secondRows - c_firstRows;
    if (sx < 0 || sy < 0 || sx >= c_secondColumns || sy >= c_secondRows)
        return NAN;
    const double v = SecondValue(0, sx, sy);
    // Exact comparison is enough, since SecondValue returns the literal -9999 for NoData.
    return v == -9999 ? NAN : v;
}

// What a 64-bit float output pixel holds for a and b (NaN for an invalid pixel): the operation in
// double, a zero divisor and a power without a number invalid, an infinite power at the type's
// bound, the remainder of the values truncated to integers.
double ExpectedOperation(LONG op, double a, double b)
{
    // Either input being invalid makes the result invalid, before the operation is looked at. This
    // also keeps a NaN out of the integer conversion of the remainder, which would be undefined.
    if (std::isnan(a) || std::isnan(b))
        return NAN;
    switch (op) {
    case 1: return a + b;
    case 2: return a - b;
    case 3: return a * b;
    case 4: return b == 0 ? NAN : a / b;
    // An infinity is brought to DBL_MAX, as for 0 raised to -2. A NaN, as for a negative base with
    // a fractional exponent, passes through std::clamp unchanged because both of its comparisons
    // are false.
    case 5: return std::clamp(std::pow(a, b), -DBL_MAX, DBL_MAX);
    default: {
        // Truncation comes before the zero test, so a divisor of 0.5 becomes 0 and the pixel is
        // invalid. The sign follows the dividend: 13 and -4.5 give 13 % -4 = 1.
        const auto x = static_cast<std::int32_t>(std::trunc(a)), y = static_cast<std::int32_t>(std::trunc(b));
        return y == 0 ? NAN : static_cast<double>(x % y);
    }
    }
}

ComPtr<IArithmeticFunctionArguments> ArithmeticArguments(IUnknown* first, IUnknown* second, LONG op)
{
    // A null input is accepted here; it is Bind that refuses it. Tests that combine a raster with
    // a number pass null for the second input and store the number afterwards.
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(first);
    arguments->putref_Raster2(second);
    // The cast lets a test pass a number outside the six operations.
    arguments->put_Operation(static_cast<toviRasterArithmeticOperation>(op));
    return arguments;
}

ComPtr<IFunctionRasterDataset2> Arithmetic(IArithmeticFunctionArguments* arguments, HRESULT expected = S_OK,
                                           rstPixelType pixelType = PT_UNKNOWN)
{
    auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    // The pixel type is put before the Bind, which settles it where it is still PT_UNKNOWN. Put
    // afterwards, it would no longer take part in describing the output.
    function->put_PixelType(pixelType);
    return BindDataset(function.Get(), arguments, expected);
}

// The default block size of 16 divides neither 37 nor 23, so blocks that cross the right and
// bottom edges are part of the check.
std::vector<Plane> ReadWhole(IFunctionRasterDataset2* dataset, LONG blockSize = 16)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    return ReadRaster(raster.Get(), blockSize);
}

// The parameter is the operation and exists only under TEST_P; the TEST_F tests on the same
// fixture must not call GetParam.
class ArithmeticOnGeoTiffs : public testing::TestWithParam<LONG> {
protected:
    static void SetUpTestSuite()
    {
        // The files are written once for a suite and shared by its tests, so a test that needs to
        // write or alter a file makes its own folder. The parameterized tests and the plain ones
        // count as two suites, so this runs for both, with the tear-down in between.
        s_folder = new TestFolder();
        WriteGeoTiff(*s_folder, {L"first.tif", c_firstColumns, c_firstRows, 1, PT_UCHAR, 1000, 2000, 10, 255,
                                 FirstValue});
        // The corner is (1050, 2040), five cells east and four cells up from the first file's
        // corner.
        WriteGeoTiff(*s_folder, {L"second.tif", c_secondColumns, c_secondRows, 1, PT_FLOAT, 1000 + 10 * c_shiftX,
                                 2000 + 10 * c_shiftY, 10, -9999, SecondValue});
        // This one has no NoData value. Its bands hold 100, 200 and 300 plus x - y, so a result
        // shows which band was read; the smallest value is 100 - 22 = 78.
        WriteGeoTiff(*s_folder, {L"three.tif", c_firstColumns, c_firstRows, 3, PT_SHORT, 1000, 2000, 10, std::nullopt,
                                 [](LONG band, LONG x, LONG y) { return 100 * (band + 1) + x - y; }});
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        // Cleared so that the next set-up starts from null and no test can reach the deleted
        // folder.
        s_folder = nullptr;
    }
    static ComPtr<IRasterDataset> Open(const wchar_t* name) { return OpenGeoTiff(*s_folder, name); }

    static TestFolder* s_folder;
};

TestFolder* ArithmeticOnGeoTiffs::s_folder = nullptr;

}  // namespace

TEST_P(ArithmeticOnGeoTiffs, EveryBlockEqualsThePerPixelReference)
{
    const LONG op = GetParam();
    auto dataset = Arithmetic(ArithmeticArguments(Open(L"first.tif").Get(), Open(L"second.tif").Get(), op).Get());
    ASSERT_TRUE(dataset);

    // The output is the first input's grid, in 64-bit float (the working type of a float input),
    // with the first input's NoData.
    auto geo = dataset.As<IGeoDataset>();
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, geo->get_Extent(extent.Put()));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    // 37 columns and 23 rows of 10 m from (1000, 2000) end at (1370, 2230). The second input
    // reaches up to 2350, so an output that followed it or the union of both would fail here.
    EXPECT_DOUBLE_EQ(1000, xMin);
    EXPECT_DOUBLE_EQ(2000, yMin);
    EXPECT_DOUBLE_EQ(1000 + 10 * c_firstColumns, xMax);
    EXPECT_DOUBLE_EQ(2000 + 10 * c_firstRows, yMax);
    LONG bandCount = 0;
    dataset.As<IRasterBandCollection>()->get_Count(&bandCount);
    ASSERT_EQ(1, bandCount);
    // The size, type and NoData value are read from the band, where a block's reader finds them,
    // and not from the dataset.
    ComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, dataset.As<IRasterBandCollection>()->Item(0, band.Put()));
    auto bandProps = band.As<IRasterProps>();
    LONG width = 0, height = 0;
    rstPixelType type = PT_UNKNOWN;
    Variant noData;
    bandProps->get_Width(&width);
    bandProps->get_Height(&height);
    bandProps->get_PixelType(&type);
    bandProps->get_NoDataValue(&noData);
    EXPECT_EQ(c_firstColumns, width);
    EXPECT_EQ(c_firstRows, height);
    EXPECT_EQ(PT_DOUBLE, type);
    Variant noDataNumber;
    // The NoData value may arrive in another numeric variant type, so it is converted to a double
    // before the comparison; reading dblVal straight away would depend on how it was stored.
    ASSERT_EQ(S_OK, VariantChangeType(&noDataNumber, &noData, 0, VT_R8));
    EXPECT_EQ(255, noDataNumber.dblVal);

    const std::vector<Plane> planes = ReadWhole(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [&](LONG x, LONG y) -> double {
        const double a = FirstValue(0, x, y);
        // The first input's 255 is turned into NaN by hand, while SecondUnderFirst already answers
        // NaN for NoData and for cells outside the second input. ExpectPlane takes a NaN as an
        // invalid pixel.
        const double v = ExpectedOperation(op, a == 255 ? NAN : a, SecondUnderFirst(x, y));
        // The dataset marks the output's NoData value as NoData.
        return v == 255 ? NAN : v;
    });
}

// The end of testing::Range is excluded, so the operations run from 1 to 6.
INSTANTIATE_TEST_SUITE_P(AllOperations, ArithmeticOnGeoTiffs, testing::Range<LONG>(1, 7),
                         [](const testing::TestParamInfo<LONG>& info) {
                             return "Operation" + std::to_string(info.param);
                         });

TEST_F(ArithmeticOnGeoTiffs, ANumberCombinesWithEveryBandOnTheRastersGrid)
{
    struct Row {
        Variant number;
        LONG op;
        bool asScalar;  // given as the Scalar object get_Raster2 answers for a number
    };
    // The integer row gives sums from 78 - 250 = -172 upwards, so negative results are covered as
    // well. The last row repeats the first with the number wrapped in an object, and both must
    // give the same planes.
    for (const Row& row : {Row{Variant(2.5), 3, false}, Row{Variant(LONG{-250}, VT_I4), 1, false},
                           Row{Variant(2.5), 3, true}}) {
        SCOPED_TRACE(row.asScalar ? "Scalar" : "number");
        const LONG op = row.op;
        // Reads the member that matches the variant's type. The rows use just VT_R8 and VT_I4; a
        // row of another type would need a branch of its own.
        const double number = row.number.vt == VT_R8 ? row.number.dblVal : row.number.lVal;
        auto arguments = ArithmeticArguments(Open(L"three.tif").Get(), nullptr, op);
        // The number is stored by name because putref_Raster2 takes an object.
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", row.number));
        if (row.asScalar) {
            ComPtr<IUnknown> scalar;
            ASSERT_EQ(S_OK, arguments->get_Raster2(scalar.Put()));
            ASSERT_TRUE(QueryTo<IScalar>(scalar.Get()));
            // Replaces the stored number by the Scalar object made from it, so the Bind below
            // meets an object in place of a plain value.
            arguments->putref_Raster2(scalar.Get());
        }
        auto dataset = Arithmetic(arguments.Get());
        const std::vector<Plane> planes = ReadWhole(dataset.Get(), 8);
        ASSERT_EQ(3u, planes.size());
        for (LONG b = 0; b < 3; ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(c_firstColumns, planes[b].width);
            // The three-band file has no NoData and the number covers the whole grid, so no pixel
            // is expected to be invalid.
            ExpectPlane(planes[b], [&](LONG x, LONG y) -> double {
                return ExpectedOperation(op, 100.0 * (b + 1) + x - y, number);
            });
        }
    }
}

TEST_F(ArithmeticOnGeoTiffs, AThreeBandInputIsReducedToTheBandTheOtherDesignates)
{
    for (bool threeFirst : {true, false}) {
        SCOPED_TRACE(threeFirst);
        auto three = Open(L"three.tif"), one = Open(L"first.tif");
        // Subtraction is used because it shows the order of the inputs: at a cell where three
        // holds 100 and one holds 13 the results are 87 and -87.
        auto dataset = Arithmetic(threeFirst ? ArithmeticArguments(three.Get(), one.Get(), 2).Get()
                                             : ArithmeticArguments(one.Get(), three.Get(), 2).Get());
        const std::vector<Plane> planes = ReadWhole(dataset.Get());
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) -> double {
            // 100 + x - y is band 0 of the three-band file. Reading band 1 or 2 by mistake would
            // be off by 100 or 200.
            const double threeValue = 100.0 + x - y, oneValue = FirstValue(0, x, y);
            if (oneValue == 255)
                return NAN;
            const double v = threeFirst ? threeValue - oneValue : oneValue - threeValue;
            // The first input's NoData is the output's: none for the three-band file.
            return !threeFirst && v == 255 ? NAN : v;
        });
    }
}

TEST_F(ArithmeticOnGeoTiffs, AFixedOutputPixelTypeClampsAndRounds)
{
    // first / second into unsigned 8-bit: quotients round half up, negatives clamp to 0.
    auto dataset =
        Arithmetic(ArithmeticArguments(Open(L"first.tif").Get(), Open(L"second.tif").Get(), 4).Get(), S_OK, PT_UCHAR);
    const std::vector<Plane> planes = ReadWhole(dataset.Get());
    // The return type is spelled out because NAN is a float and the other result a double; two
    // return statements of different types would not be deduced.
    ExpectPlane(planes[0], [&](LONG x, LONG y) -> double {
        const double a = FirstValue(0, x, y);
        const double v = ExpectedOperation(4, a == 255 ? NAN : a, SecondUnderFirst(x, y));
        if (std::isnan(v))
            return NAN;
        // At cell (9, 3) the inputs are 18 and 5, and the quotient 3.6 is stored as 4. At cell (6,
        // 0) they are 38 and -3.5, and the negative quotient is stored as 0.
        const double stored = std::floor(std::min(std::max(v, 0.0), 255.0) + 0.5);
        return stored == 255 ? NAN : stored;
    });
}

TEST(ArithmeticFunction, AReadIntoABlockOfAnotherTypeClampsToTheFunctionsType)
{
    TestFolder folder;
    // Makes a fill function that ignores band and position. The value is captured by copy, since
    // the parameter is gone once the outer lambda returns.
    const auto constant = [](double value) { return [value](LONG, LONG, LONG) { return value; }; };
    auto first = CreateFilledDataset(folder, {L"", 2, 2, 1, PT_UCHAR, 0, 0, 10, std::nullopt, constant(200)}, L"MEM");
    auto second = CreateFilledDataset(folder, {L"", 2, 2, 1, PT_UCHAR, 0, 0, 10, std::nullopt, constant(100)}, L"MEM");
    ASSERT_TRUE(first && second);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, first.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    struct Row {
        const char* why;
        rstPixelType function;
        rstPixelType block;
        double sum;  // of 200 + 100
        bool undecidedAfterBind = false;
    };
    // The sum of 200 and 100 passes two limits, the function's pixel type and the block's, and the
    // narrower one decides. For byte inputs an undecided type settles on unsigned 16-bit, which
    // holds 300.
    const Row rows[] = {
        {"a float block holds no more than the function's bytes", PT_UCHAR, PT_FLOAT, 255},
        {"a 16-bit block holds no more than the function's bytes", PT_UCHAR, PT_USHORT, 255},
        {"the settled type holds the sum", PT_UNKNOWN, PT_FLOAT, 300},
        {"a byte block holds no more than a byte", PT_FLOAT, PT_UCHAR, 255},
        {"a type undecided after the Bind leaves the block's range", PT_UCHAR, PT_FLOAT, 300, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
        function->put_PixelType(row.function);
        ASSERT_EQ(S_OK, function->Bind(ArithmeticArguments(first.Get(), second.Get(), toviRasterArithmeticPlus).Get()));
        // Putting PT_UNKNOWN after the Bind takes the function's limit away again, so the float
        // block receives the full 300.
        if (row.undecidedAfterBind)
            function->put_PixelType(PT_UNKNOWN);
        auto block = MakeBlock(1, 2, 2, row.block);
        // The function is read directly, because a block made by the dataset's raster would not
        // let the test choose a type that differs from the function's.
        ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));
        EXPECT_EQ(std::vector<double>(4, row.sum), Read(block.Get(), 0, 4));
        // A clamped pixel remains valid; clamping is not treated as missing data.
        EXPECT_EQ(std::vector<int>(4, 1), Validity(block.Get(), 0, 4));
    }
}

// The faults of the arithmetic binding that the function guards against.
TEST_F(ArithmeticOnGeoTiffs, InputsWithoutACommonCellAreRefusedAndAFailedBindKeepsThePreviousOne)
{
    // Side by side: their intersection holds no cell; their union does.
    TestFolder folder;
    // West covers x from 0 to 100, east from 50 to 150 and far from 500 to 600. West and east
    // therefore share five columns, while west and far share none.
    WriteGeoTiff(folder,
                 {L"west.tif", 10, 10, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    WriteGeoTiff(folder,
                 {L"east.tif", 10, 10, 1, PT_UCHAR, 50, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 2.0; }});
    WriteGeoTiff(folder,
                 {L"far.tif", 10, 10, 1, PT_UCHAR, 500, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 4.0; }});
    auto west = OpenGeoTiff(folder, L"west.tif");
    auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    auto arguments = ArithmeticArguments(west.Get(), OpenGeoTiff(folder, L"east.tif").Get(), 1);
    // 2 asks for the union of the extents; the disjoint pair below asks for the intersection with
    // 1.
    arguments->put_ExtentType(2);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));

    auto disjoint = ArithmeticArguments(west.Get(), OpenGeoTiff(folder, L"far.tif").Get(), 1);
    disjoint->put_ExtentType(1);
    EXPECT_EQ(E_INVALIDARG, function->Bind(disjoint.Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ArithmeticArguments(west.Get(), nullptr, 1).Get()));
    // A first input the helper cannot bind (it reports no cell size) after the grid was settled
    // by the second: the helper keeps the previous first input and its description.
    ComPtr<IRasterInfo> described;
    // Taken after two refused Binds and before the third, so it is still the description made by
    // the one that succeeded.
    ASSERT_EQ(S_OK, function->get_RasterInfo(described.Put()));
    auto noCellSize = helper_test::Wrap(helper_test::FullRaster(OpenGeoTiff(folder, L"far.tif").Get()).Get());
    noCellSize->noCellSize = true;
    // East is a good second input, so this Bind gets further than the earlier two before it fails.
    auto unbindable = ArithmeticArguments(noCellSize.As<IUnknown>().Get(), OpenGeoTiff(folder, L"east.tif").Get(), 1);
    unbindable->put_ExtentType(2);
    EXPECT_EQ(E_FAIL, function->Bind(unbindable.Get()));
    ComPtr<IRasterInfo> describedAfter;
    ASSERT_EQ(S_OK, function->get_RasterInfo(describedAfter.Put()));
    // Compares the objects and not their contents: a failed Bind must not even replace the
    // description by an equal one.
    EXPECT_EQ(described.Get(), describedAfter.Get());
    // Starts as false, so the check passes only if the getter writes the value.
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);

    // Reads go on over the union of west and east: 15 columns, both valid in columns 5 to 9.
    auto block = MakeBlock(1, 15, 10, PT_USHORT);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // No raster is handed in, and the values still come from the inputs of the successful Bind.
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    const std::vector<double> values = Read(block.Get(), 0, 150);
    const std::vector<int> validity = Validity(block.Get(), 0, 150);
    // Looks at the top row, whose 15 pixels come first in the block. Columns 0 to 4 have west
    // alone and 10 to 14 east alone, so a sum exists in 5 to 9, where 1 + 2 gives 3.
    for (LONG x = 0; x < 15; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(x >= 5 && x < 10, validity[x] == 1);
        if (validity[x]) {
            EXPECT_EQ(3, values[x]);
        }
    }
}

TEST_F(ArithmeticOnGeoTiffs, AnUnknownOperationFailsTheReadInsteadOfDeliveringGarbage)
{
    // Operation 7 is one past the last known one. Arithmetic expects S_OK here, so the Bind lets
    // it through and the failure has to come from the read.
    auto dataset = Arithmetic(ArithmeticArguments(Open(L"first.tif").Get(), Open(L"second.tif").Get(), 7).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(4, 4);
    ComPtr<IPixelBlock> block;
    ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
    // Read through the raster, which shows that the function's error reaches a client of the
    // dataset and is not swallowed on the way.
    EXPECT_EQ(E_NOTIMPL, raster->Read(topLeft.Get(), block.Get()));
}

// A read for which the helper reads nothing hands out none of the pixels of the read before.
TEST_F(ArithmeticOnGeoTiffs, AnEmptyReadLeavesEveryPixelOfTheBlockNoData)
{
    auto dataset = Arithmetic(ArithmeticArguments(Open(L"first.tif").Get(), Open(L"second.tif").Get(), 1).Get());
    ComPtr<IRasterFunction> function;
    ASSERT_EQ(S_OK, dataset->get_Function(function.Put()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    rstPixelType type = PT_UNKNOWN;
    LONG bands = 0;
    raster.As<IRasterProps>()->get_PixelType(&type);
    raster.As<IRasterBandCollection>()->get_Count(&bands);
    // The block has the raster's own type and band count and is used for both reads, so bits left
    // over from the first would still be set after the second.
    auto block = MakeBlock(bands, 4, 4, type);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Columns 8 to 11 and rows 8 to 11 lie inside the area covered by both inputs.
    topLeft->SetCoords(8, 8);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    const std::vector<int> validity = Validity(block.Get(), 0, 16);
    // Without a valid pixel after the first read, the check at the end would pass even if the
    // second read did nothing.
    ASSERT_NE(0, std::count(validity.begin(), validity.end(), 1));
    auto nothing = helper_test::Wrap(raster.Get());
    nothing->noSize = true;
    // Reading nothing counts as success, so the caller learns of it from the cleared validity
    // alone.
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nothing.As<IRaster>().Get(), block.As<IPixelBlock>().Get()));
    for (LONG b = 0; b < bands; ++b)
        EXPECT_EQ(std::vector<int>(16, 0), Validity(block.Get(), b, 16)) << b;
}

// Arithmetic arguments of the first interface alone, made outside the library.
class FirstInterfaceArguments final : public PlatformObject<FirstInterfaceArguments, IArithmeticFunctionArguments> {
public:
    // Must be set before use: each method passes its call on to this object without testing it for
    // null.
    ComPtr<IArithmeticFunctionArguments> inner;

    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_Raster2(IUnknown** raster) override { return inner->get_Raster2(raster); }
    HRESULT putref_Raster2(IUnknown* raster) override { return inner->putref_Raster2(raster); }
    HRESULT put_Operation(toviRasterArithmeticOperation op) override { return inner->put_Operation(op); }
    HRESULT get_Operation(toviRasterArithmeticOperation* op) override { return inner->get_Operation(op); }
    HRESULT get_ExtentType(LONG* type) override { return inner->get_ExtentType(type); }
    HRESULT put_ExtentType(LONG type) override { return inner->put_ExtentType(type); }
    HRESULT get_CellsizeType(LONG* type) override { return inner->get_CellsizeType(type); }
    HRESULT put_CellsizeType(LONG type) override { return inner->put_CellsizeType(type); }
};

TEST_F(ArithmeticOnGeoTiffs, BindRefusesArgumentsItCannotOpen)
{
    auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // An object that exists but is no arguments object is refused with the same code as null.
    EXPECT_EQ(E_INVALIDARG, function->Bind(Create<IUnknown>(CLSID_IdentityFunction).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ArithmeticArguments(Open(L"first.tif").Get(), nullptr, 1).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(ArithmeticArguments(nullptr, nullptr, 1).Get()));
    // Only arguments of the second interface are taken.
    auto firstOnly = ComPtr<FirstInterfaceArguments>::Adopt(new FirstInterfaceArguments());
    // The inner arguments are complete and would bind by themselves, so the refusal below is due
    // to the interface missing on the outer object.
    firstOnly->inner = ArithmeticArguments(Open(L"first.tif").Get(), Open(L"second.tif").Get(), 1);
    EXPECT_EQ(E_INVALIDARG, function->Bind(firstOnly.As<IUnknown>().Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // None of the Binds so far has succeeded, so there is nothing to read from. Any failure code
    // is accepted.
    EXPECT_TRUE(FAILED(function->Read(topLeft.Get(), nullptr, MakeBlock(1, 2, 2, PT_DOUBLE).Get())));

    // A caller's raster that cannot tell its bands or its frame is reported and refused, also
    // where it is the grid a number is laid on.
    const auto without = [&](const IID& hidden) {
        auto raster = helper_test::Wrap(helper_test::FullRaster(Open(L"first.tif").Get()).Get());
        // Keeps the address of the identifier, which must outlive the wrapper. The callers pass
        // the global IID constants, so it remains valid after the lambda returns.
        raster->hidden = &hidden;
        return raster.As<IUnknown>();
    };
    const struct {
        const char* what;
        ComPtr<IArithmeticFunctionArguments> arguments;
        // Names the interface that is hidden in this row, from which the expected debug line is
        // built.
        const IID& missing;
    } cases[] = {
        {"a first input without its bands", ArithmeticArguments(without(IID_IRasterImpl).Get(), Open(L"second.tif").Get(), 1),
         IID_IRasterImpl},
        {"a second input without its bands", ArithmeticArguments(Open(L"first.tif").Get(), without(IID_IRasterImpl).Get(), 1),
         IID_IRasterImpl},
        {"a second input without its properties",
         ArithmeticArguments(Open(L"first.tif").Get(), without(IID_IRasterProps).Get(), 1), IID_IRasterProps},
        {"a number on a raster without its properties", ArithmeticArguments(without(IID_IRasterProps).Get(), nullptr, 1),
         IID_IRasterProps},
    };
    // The index refers to the last row, the one with a null second input. It gets its number here
    // because ArithmeticArguments takes objects only; moving the rows means changing the index.
    cases[3].arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(2.5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = S_OK;
        // The comparison covers the whole list of captured lines, so a second report of the same
        // failure, or an unrelated line, fails the test too.
        const auto lines = CaptureDebugLines([&] { hr = function->Bind(c.arguments.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(c.missing, E_NOINTERFACE)}, lines);
    }
}

// ---- Working pixel type -------------------------------------------------------------------------

namespace {

struct TypeCase {
    rstPixelType first;
    rstPixelType second;
    LONG op;
    rstPixelType working;
    const char* why;
};

// Found by GoogleTest through the type's namespace, so a failing case prints its reason instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const TypeCase& c) { return out << c.why; }

class WorkingPixelType : public testing::TestWithParam<TypeCase> {};

}  // namespace

TEST_P(WorkingPixelType, HoldsBothInputsAndTheOperationsResults)
{
    const TypeCase& c = GetParam();
    EXPECT_EQ(c.working, ArithmeticFunction::WorkingPixelType(c.first, c.second, c.op));
    // The type must not depend on the order of the inputs, even for a difference or a quotient,
    // where the results do.
    EXPECT_EQ(c.working, ArithmeticFunction::WorkingPixelType(c.second, c.first, c.op)) << "in either order";
}

// The bounds behind some rows: 255 + 255 = 510 and 65535 + 65535 = 131070 outgrow the input types,
// 15 + 15 = 30 fits signed 8-bit, and 0 - 255 needs a sign. 65535 * -32768 = -2147450880 still
// fits signed 32-bit. Unsigned 16-bit mixed with a signed type goes to 64-bit float in the
// remainder and sum rows, but to signed 32-bit in the product row.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkingPixelType,
    testing::Values(TypeCase{PT_UCHAR, PT_UCHAR, 1, PT_USHORT, "a sum of bytes needs 16 bits"},
                    TypeCase{PT_UCHAR, PT_UCHAR, 2, PT_SHORT, "a difference of bytes is signed 16-bit"},
                    TypeCase{PT_USHORT, PT_USHORT, 2, PT_LONG, "a difference of unsigned 16-bit is signed 32-bit"},
                    TypeCase{PT_USHORT, PT_SHORT, 3, PT_LONG, "a product of 16-bit values is 32-bit"},
                    TypeCase{PT_USHORT, PT_USHORT, 1, PT_ULONG, "a sum of unsigned 16-bit is unsigned 32-bit"},
                    TypeCase{PT_U4, PT_U4, 1, PT_CHAR, "a sum of 4-bit values fits signed 8-bit"},
                    TypeCase{PT_SHORT, PT_SHORT, 4, PT_SHORT, "a quotient keeps the type"},
                    TypeCase{PT_UCHAR, PT_UCHAR, 5, PT_LONG, "a power works in 32-bit"},
                    TypeCase{PT_UCHAR, PT_FLOAT, 6, PT_DOUBLE, "a float input works in 64-bit float"},
                    TypeCase{PT_ULONG, PT_UCHAR, 4, PT_DOUBLE, "a 32-bit input works in 64-bit float"},
                    // Where the larger code alone would lose values.
                    TypeCase{PT_UCHAR, PT_CHAR, 4, PT_SHORT, "a quotient of a byte and a signed byte is signed 16-bit"},
                    TypeCase{PT_USHORT, PT_SHORT, 6, PT_DOUBLE, "unsigned and signed 16-bit need more than 16 bits"},
                    TypeCase{PT_USHORT, PT_CHAR, 1, PT_DOUBLE, "a sum of unsigned 16-bit and a negative needs a sign"},
                    TypeCase{PT_U1, PT_U1, 2, PT_CHAR, "a difference of 1-bit values can be negative"},
                    TypeCase{PT_U4, PT_U4, 3, PT_UCHAR, "a product of 4-bit values reaches 225"}),
    [](const testing::TestParamInfo<TypeCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(ArithmeticOnGeoTiffs, MixedSignednessInputsKeepTheirValues)
{
    // 200 / -1 in the larger code (signed 8-bit) would read 127 / -1.
    TestFolder folder;
    WriteGeoTiff(folder, {L"bytes.tif", 4, 4, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return 200.0 + x; }});
    WriteGeoTiff(
        folder, {L"signed.tif", 4, 4, 1, PT_CHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG y) { return -1.0 - y; }});
    auto dataset = Arithmetic(
        ArithmeticArguments(OpenGeoTiff(folder, L"bytes.tif").Get(), OpenGeoTiff(folder, L"signed.tif").Get(), 4)
            .Get());
    // Quotients round half up, towards the larger number: 201 / -2 = -100.5 is expected as -100,
    // while 200 / -3 = -66.67 becomes -67.
    ExpectPlane(ReadWhole(dataset.Get())[0], [](LONG x, LONG y) { return std::floor((200.0 + x) / (-1.0 - y) + 0.5); });
}

TEST_F(ArithmeticOnGeoTiffs, ARemainderOfUnsigned32BitValuesBeyondTheSignedRangeIsInvalid)
{
    // Read as signed 32-bit values 3000000001 would be -1294967295, whose remainder is -6.
    TestFolder folder;
    // Columns 0 and 1 lie above 2147483647, the largest signed 32-bit value. Columns 2 and 3 hold
    // 14 and 15, whose remainders by 7 are 0 and 1, so ordinary values are shown to work in the
    // same read.
    WriteGeoTiff(folder, {L"large.tif", 4, 1, 1, PT_ULONG, 0, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return x < 2 ? 3000000001.0 : 12.0 + x; }});
    WriteGeoTiff(folder, {L"sevens.tif", 4, 1, 1, PT_ULONG, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 7.0; }});
    auto dataset = Arithmetic(ArithmeticArguments(OpenGeoTiff(folder, L"large.tif").Get(),
                                                  OpenGeoTiff(folder, L"sevens.tif").Get(), 6)
                                  .Get());
    ExpectPlane(ReadWhole(dataset.Get())[0], [](LONG x, LONG) { return x < 2 ? NAN : std::fmod(12.0 + x, 7.0); });
}

TEST(ArithmeticFunction, AnUndecidedPixelTypeIsSettledByTheFirstBindAndKeptByLaterOnes)
{
    TestFolder folder;
    for (const wchar_t* name : {L"a.tif", L"b.tif"})
        WriteGeoTiff(folder, {name, 4, 4, 1, PT_UCHAR, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    auto a = OpenGeoTiff(folder, L"a.tif"), b = OpenGeoTiff(folder, L"b.tif");
    struct Row {
        const char* why;
        rstPixelType asked;
        bool firstBindFails;
        rstPixelType afterFirst;   // PixelType after a Bind of plus
        rstPixelType secondOutput;  // the output of a later Bind of minus
    };
    // In the first row the sum of bytes settles unsigned 16-bit, and the later difference keeps it
    // although its own working type is signed. In the last row the failed Bind leaves the type
    // open, so the difference settles signed 16-bit itself.
    const Row rows[] = {
        {"undecided: the sum's working type stays", PT_UNKNOWN, false, PT_USHORT, PT_USHORT},
        {"asked for: it stays", PT_UCHAR, false, PT_UCHAR, PT_UCHAR},
        {"a failed Bind settles nothing", PT_UNKNOWN, true, PT_UNKNOWN, PT_SHORT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
        function->put_PixelType(row.asked);
        // A missing second input is what makes the first Bind fail.
        auto first = ArithmeticArguments(a.Get(), row.firstBindFails ? nullptr : b.Get(), toviRasterArithmeticPlus);
        EXPECT_EQ(row.firstBindFails ? E_INVALIDARG : S_OK, function->Bind(first.Get()));
        rstPixelType type = PT_UNKNOWN;
        function->get_PixelType(&type);
        EXPECT_EQ(row.afterFirst, type);

        ASSERT_EQ(S_OK, function->Bind(ArithmeticArguments(a.Get(), b.Get(), toviRasterArithmeticMinus).Get()));
        ComPtr<IRasterInfo> info;
        ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
        // Asks the description of the bound output, which is what a reader of the dataset gets,
        // and not the function's PixelType property.
        info->get_PixelType(&type);
        EXPECT_EQ(row.secondOutput, type);
    }
}

TEST(ArithmeticOnMemoryRasters, InputsReadInPlaceGiveTheSumsAndLaterWritesShowInTheNextRead)
{
    // Whole-width blocks of in-memory inputs of the output's working type are read where they are
    // stored; narrower blocks are copied. The first input has NoData, the second none.
    TestFolder folder;
    auto first = CreateFilledDataset(
        folder, {L"", c_firstColumns, c_firstRows, 1, PT_UCHAR, 1000, 2000, 10, 255, FirstValue}, L"MEM");
    // Stays below 50, so sums with the first input reach at most 39 + 49 = 88 and no clamping
    // takes part in the comparison.
    const auto secondValue = [](LONG, LONG x, LONG y) { return static_cast<double>((x + 2 * y) % 50); };
    auto second = CreateFilledDataset(
        folder, {L"", c_firstColumns, c_firstRows, 1, PT_UCHAR, 1000, 2000, 10, std::nullopt, secondValue}, L"MEM");
    ASSERT_TRUE(first && second);
    auto dataset = Arithmetic(ArithmeticArguments(first.Get(), second.Get(), toviRasterArithmeticPlus).Get());
    const auto sum = [&](double offset) {
        // The offset is captured by copy because it is a parameter of the outer lambda and ends
        // with that call, while the returned lambda is used later. FirstValue and secondValue
        // outlive both.
        return [&, offset](LONG x, LONG y) {
            const double a = FirstValue(0, x, y);
            return a == 255 ? NAN : a + secondValue(0, x, y) + offset;
        };
    };
    // 64 exceeds both sides of the raster and gives one whole-width block, 16 gives partial
    // widths, and 1 reads pixel by pixel.
    for (LONG blockSize : {64, 16, 1})
        ExpectPlane(ReadWhole(dataset.Get(), blockSize)[0], sum(0));

    auto plusOne = MakeBlock(1, c_firstColumns, c_firstRows, PT_UCHAR);
    std::vector<double> values;
    // Filled row by row with x running fastest, the order in which a block's values lie.
    for (LONG y = 0; y < c_firstRows; ++y)
        for (LONG x = 0; x < c_firstColumns; ++x)
            values.push_back(secondValue(0, x, y) + 1);
    Fill(plusOne.Get(), 0, values);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Writes to the second input after the Bind, and the function is not bound again. A dataset
    // that kept a copy of its inputs would still answer the old sums.
    ASSERT_EQ(S_OK, second.As<IRasterDataset3>()->Write(topLeft.Get(), plusOne.Get()));
    ExpectPlane(ReadWhole(dataset.Get(), 64)[0], sum(1));
}

// ---- ArithmeticArguments and persistence ------------------------------------------------------------------

TEST(ArithmeticFunctionArguments, GettersAnswerTheDefaultsUntilValuesArePut)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    // Each variable starts with something other than the default, so a getter that answers S_OK
    // without writing is caught.
    toviRasterArithmeticOperation operation = toviRasterArithmeticMinus;
    LONG extentType = 7, cellsizeType = 7;
    EXPECT_EQ(S_OK, arguments->get_Operation(&operation));
    EXPECT_EQ(S_OK, arguments->get_ExtentType(&extentType));
    EXPECT_EQ(S_OK, arguments->get_CellsizeType(&cellsizeType));
    EXPECT_EQ(toviRasterArithmeticPlus, operation);
    EXPECT_EQ(0, extentType);
    EXPECT_EQ(1, cellsizeType);
    EXPECT_EQ(E_POINTER, arguments->get_Operation(nullptr));
    EXPECT_EQ(E_POINTER, arguments->get_Raster2(nullptr));

    arguments->put_Operation(toviRasterArithmeticPower);
    arguments->put_ExtentType(2);
    arguments->put_CellsizeType(3);
    arguments->get_Operation(&operation);
    arguments->get_ExtentType(&extentType);
    arguments->get_CellsizeType(&cellsizeType);
    EXPECT_EQ(toviRasterArithmeticPower, operation);
    EXPECT_EQ(2, extentType);
    EXPECT_EQ(3, cellsizeType);

    // An object comes back as itself from either getter.
    auto object = Create<IUnknown>(CLSID_ArithmeticFunctionArguments);
    ComPtr<IUnknown> first, second;
    arguments->putref_Raster(object.Get());
    arguments->putref_Raster2(object.Get());
    EXPECT_EQ(S_OK, arguments->get_Raster(first.Put()));
    EXPECT_EQ(S_OK, arguments->get_Raster2(second.Put()));
    // Compares object identity: an object must come back as it was put, without a wrapper around
    // it.
    EXPECT_EQ(object.Get(), first.Get());
    EXPECT_EQ(object.Get(), second.Get());

    // Any other stored value of the second input, an empty one or a dispatch object too, comes
    // back wrapped in a new scalar.
    auto stored = arguments.As<IRasterFunctionArguments>();
    Variant dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = object.Get();
    // Assigning pdispVal counts no reference, yet clearing the variant releases one, so it is
    // added by hand. Without it the object would be released once too often.
    object->AddRef();
    // The dispatch variant holds the very object that came back unwrapped above. What decides is
    // the type of the stored value, not whether there is an object in it.
    for (const Variant& value : {Variant(), dispatch}) {
        ASSERT_EQ(S_OK, stored->PutValue(L"Raster2", value));
        ComPtr<IUnknown> wrapped;
        EXPECT_EQ(S_OK, arguments->get_Raster2(wrapped.Put())) << value.vt;
        EXPECT_TRUE(QueryTo<IScalar>(wrapped.Get())) << value.vt;
    }
}

TEST(ArithmeticFunctionArguments, FromJSONTakesTheNumbersPresentAndKeepsTheRest)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    // CellsizeType is missing from the JSON text and 4 is not its default, so the last check tells
    // a kept value from one that was reset.
    arguments->put_CellsizeType(4);
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"Operation\": 3, \"ExtentType\": 2}"));
    EXPECT_EQ(E_INVALIDARG, arguments.As<IRasterFunctionArguments2>()->FromJSON(nullptr, nullptr));
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    toviRasterArithmeticOperation operation{};
    LONG extentType = 0, cellsizeType = 0;
    arguments->get_Operation(&operation);
    arguments->get_ExtentType(&extentType);
    arguments->get_CellsizeType(&cellsizeType);
    EXPECT_EQ(toviRasterArithmeticTimes, operation);
    EXPECT_EQ(2, extentType);
    EXPECT_EQ(4, cellsizeType);
}

TEST(ArithmeticFunction, StreamHoldsVersionOneFromDocumentVersionFour)
{
    auto function = Create<IPersistStream>(CLSID_ArithmeticFunction);
    // A document version before 4 has no form for this function, so saving fails instead of
    // leaving out the object.
    EXPECT_EQ(E_FAIL, function->Save(StreamAt(toviGravonVersion3).Get(), FALSE));
    auto stream = StreamAt(toviGravonVersion4);
    ASSERT_EQ(S_OK, function->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    ASSERT_GE(bytes.size(), 2u);
    // The record ends with its 16-bit version, low byte first: 1, 0.
    EXPECT_EQ(1, bytes[bytes.size() - 2]);
    EXPECT_EQ(0, bytes[bytes.size() - 1]);
    EXPECT_EQ(S_OK, Create<IPersistStream>(CLSID_ArithmeticFunction)->Load(StreamOfBytes(bytes).Get()));
    // Changing the low byte to 2 makes it a version newer than the one known, which Load must
    // refuse. The unchanged bytes loaded just before, so the version alone is the cause.
    bytes[bytes.size() - 2] = 2;
    EXPECT_EQ(E_FAIL, Create<IPersistStream>(CLSID_ArithmeticFunction)->Load(StreamOfBytes(bytes).Get()));
}

namespace {

// The saved bytes stand for the object's state in the comparisons below: they cover whatever the
// object saves, without a list of its properties here.
std::vector<BYTE> RecordOf(IUnknown* object)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, SaveObject(object, stream.Get(), FALSE));
    return BytesOf(stream.Get());
}

// The object read back from its record and from its XML document, each saving the same record.
void ExpectRoundTrips(IUnknown* object)
{
    const std::vector<BYTE> record = RecordOf(object);
    ComPtr<IUnknown> copy;
    // LoadObject creates the object from the class recorded in the stream, so the copy does not
    // depend on the type of the original.
    ASSERT_EQ(S_OK, LoadObject(copy.PutVoid(), IID_IUnknown, StreamOfBytes(record).Get()));
    EXPECT_EQ(record, RecordOf(copy.Get()));

    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(object, L"Value", &xml));
    ComPtr<IUnknown> fromXml;
    ASSERT_EQ(S_OK, ReadXmlDocument(xml, &fromXml)) << static_cast<BSTR>(xml);
    // Compares the binary record of the object read from XML with the original's, so both forms
    // must carry the same state. The document is printed on a mismatch.
    EXPECT_EQ(record, RecordOf(fromXml.Get())) << static_cast<BSTR>(xml);
}

}  // namespace

TEST(ArithmeticFunction, FunctionAndArgumentsReadBackFromTheirStreamAndXmlForms)
{
    auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
    function->put_PixelType(PT_FLOAT);
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    // Operation and cell size type differ from their defaults, so a property lost on the way
    // changes the record. The number in Raster2 adds a stored value that is not a raster.
    arguments->put_Operation(toviRasterArithmeticRemainder);
    arguments->put_CellsizeType(2);
    arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(2.5));
    ExpectRoundTrips(function.Get());
    ExpectRoundTrips(arguments.Get());
}

// Inputs of one type that a read resamples are blended in the working type: two signed 32-bit
// inputs (working type 64-bit float) half a cell apart, read bilinearly, add the half-way values,
// not those values rounded to whole numbers first.
TEST_F(ArithmeticOnGeoTiffs, ResampledInputsOfOneTypeAreBlendedInTheWorkingType)
{
    TestFolder folder;
    // Zeros make the sum equal to the second input's resampled value, so the check sees the
    // blending alone.
    WriteGeoTiff(folder, {L"zero.tif", 6, 4, 1, PT_LONG, 0, 0, 10, std::nullopt, [](LONG, LONG, LONG) { return 0.0; }});
    // Seven columns from -5 reach to 65 and enclose the first input's 0 to 60, so each output
    // column has a neighbour on both sides.
    WriteGeoTiff(folder, {L"odd.tif", 7, 4, 1, PT_LONG, -5, 0, 10, std::nullopt,
                          [](LONG, LONG x, LONG) { return 3.0 * x; }});
    auto dataset = Arithmetic(
        ArithmeticArguments(OpenGeoTiff(folder, L"zero.tif").Get(), OpenGeoTiff(folder, L"odd.tif").Get(), 1).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    // The method is put on the raster before the read.
    ASSERT_EQ(S_OK, raster->put_ResampleMethod(RSP_BilinearInterpolation));
    // Output column x is centred half-way between the second input's columns x and x + 1.
    ExpectPlane(ReadRaster(raster.Get(), 16)[0], [](LONG x, LONG) { return 3.0 * x + 1.5; });
}
