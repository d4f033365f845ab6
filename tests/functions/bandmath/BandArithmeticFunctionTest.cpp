// The band-arithmetic function as a client drives it: made by class identifier, bound to a
// seven-band GeoTIFF of every input pixel type with NoData cells, wrapped in a function raster
// dataset and read block by block; every pixel against a reference computed here in a plain loop.
#include "interfaces/bandmath.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// 37 columns are no multiple of the 16 later passed to ReadRaster (37 = 2 * 16 + 5), so the reads
// also meet a partly filled block. Seven bands are the least that the default GVITM case can use,
// as it reads band 7.
constexpr LONG c_columns = 37, c_rows = 23, c_bands = 7;

// The NoData value of each input type: a value the band values never take.
double NoDataOf(rstPixelType type)
{
    // The integer types use an end of their range. Band values stay between -49 and 49.25, so
    // neither these nor -9999 can turn up by chance as a computed input.
    switch (type) {
    case PT_UCHAR: return 255;
    case PT_USHORT: return 65535;
    case PT_SHORT: return -32768;
    case PT_ULONG: return 4294967295.0;
    case PT_LONG: return -2147483648.0;
    default: return -9999;
    }
}

// Relies on the enumeration's order: the types tested here from PT_LONG upward are all signed,
// while PT_ULONG comes before it and PT_SHORT has to be named.
bool IsSignedType(rstPixelType type) { return type == PT_SHORT || type >= PT_LONG; }

// Band values with zeros (zero divisors), negatives on signed types, fractions on float types and
// NoData cells that differ from band to band.
double ArithmeticInputValue(rstPixelType type, LONG band, LONG x, LONG y)
{
    // The band takes part in the sum, so a pixel can be NoData in one band and valid in the next:
    // at (0, 0) band 0 gives 0 and is NoData, while band 1 gives 3 and is valid.
    if ((x + 2 * y + 3 * band) % 13 == 0)
        return NoDataOf(type);
    // The band is zero-based here. Band 1 at (0, 0) gives 1; a signed type negates it to -1, as x
    // + y is divisible by 5, and a float type then holds -0.75.
    double v = (x * (band + 3) + y * (2 * band + 1) + band) % 50;
    if (IsSignedType(type) && (x + y) % 5 == 0)
        v = -v;
    // The fraction is added after the sign change, so it moves negative values towards zero. A
    // quarter is exact in binary, so both float types store it without rounding.
    if (type >= PT_FLOAT)
        v += 0.25;
    return v;
}

// The reference's rule for a zero divisor is a valid 0, not NoData, infinity or NaN.
double Ratio(double x, double y) { return y == 0 ? 0 : x / y; }

// One method with its text and its reference. The name becomes part of a GoogleTest name, so it
// may hold only letters, digits and underscores and must differ from the others.
struct MethodCase {
    std::string name;
    LONG method;
    std::wstring bandIndexes;
    rstPixelType outputType;
    LONG outputBands;
    // The value of output plane p from the seven band values (1-based b[1] .. b[7]); which bands
    // make a pixel valid.
    std::function<double(const double* b, LONG plane)> value;
    // One-based band numbers, as in the text. NoData in one of these bands invalidates the pixel
    // in every output plane; NoData in a band not listed must have no effect.
    std::vector<LONG> bandsRead;
};

// Lets the expression references round each operand to single precision before calculating,
// instead of rounding only the final double.
float F(double v) { return static_cast<float>(v); }

std::vector<MethodCase> Methods()
{
    // The last weight belongs to the sixth argument, which is band 7 when no bands are listed: the
    // default case passes over band 6.
    const double gv[6] = {-0.2848, -0.2435, -0.5436, 0.7243, 0.084, -0.18};
    auto gvitm = [gv](double b1, double b2, double b3, double b4, double b5, double b7) {
        return gv[0] * b1 + gv[1] * b2 + gv[2] * b3 + gv[3] * b4 + gv[4] * b5 + gv[5] * b7;
    };
    // The parameters are named for their role, not their position in the file. The default case
    // passes band 6 as b7, and the listed case passes bands 1 to 5 in order, so that band 2 serves
    // as b3.
    auto sultan = [](double b1, double b3, double b4, double b5, double b7, LONG plane) {
        // A zero divisor is replaced by 1 here, unlike in Ratio: with b5 = 20 and b7 = 0, plane 0
        // is 2000 rather than 0.
        auto one = [](double v) { return v == 0 ? 1.0 : v; };
        if (plane == 0)
            return 100 * b5 / one(b7);
        if (plane == 1)
            return 100 * b5 / one(b1);
        return ((b3 / one(b4)) * 100) * (b5 / one(b4));
    };
    return {
        {"Expression", 0, L"(B4 - B3) / (B4 + B3)", PT_FLOAT, 1,
         [](const double* b, LONG) {
             // The quotient is formed in float and only then widened. The zero test is on the
             // float sum, the divisor really used.
             const float x = F(b[4]) - F(b[3]), y = F(b[4]) + F(b[3]);
             return static_cast<double>(y == 0 ? 0.0f : x / y);
         },
         {4, 3}},
        {"ExpressionWithUnaryMinusAndNesting", 0, L"-b2 * ((B6 - 2.5) * -2) + B2 / 4", PT_FLOAT, 1,
         [](const double* b, LONG) {
             // Checks that unary minus, nested parentheses, a negative constant and a lower-case
             // band name are parsed with the usual precedence. For B2 = 4 and B6 = 4.5 it is -4 *
             // (2 * -2) + 4 / 4 = 17.
             return static_cast<double>(-F(b[2]) * ((F(b[6]) - 2.5f) * -2.0f) + F(b[2]) / 4.0f);
         },
         {2, 6}},
        {"Ndvi", 1, L"4 3", PT_FLOAT, 1, [](const double* b, LONG) { return Ratio(b[4] - b[3], b[4] + b[3]); }, {4, 3}},
        {"Savi", 2, L"4 3 0.5", PT_FLOAT, 1,
         [](const double* b, LONG) { return Ratio((b[4] - b[3]) * 1.5, (b[4] + b[3]) + 0.5); }, {4, 3}},
        {"Tsavi", 3, L"4 3 1.2 0.04 0.08", PT_FLOAT, 1,
         [](const double* b, LONG) {
             // The part of the divisor that depends on no band, worked out from the three numbers
             // in the text: 2.44 * 0.08 - 0.048 = 0.1472.
             const double k = (1.2 * 1.2 + 1) * 0.08 - 0.04 * 1.2;
             return Ratio(((b[4] - b[3] * 1.2) - 0.04) * 1.2, (0.04 * b[4] + b[3]) + k);
         },
         {4, 3}},
        {"Msavi", 4, L"4 3", PT_FLOAT, 1,
         [](const double* b, LONG) {
             // With negative values in band 3 the root's argument can fall below zero: b[4] = 0
             // and b[3] = -1 give 1 - 8 = -7. The reference is then NaN, the same value the test
             // uses for an invalid pixel.
             const double t = 2 * b[4] + 1;
             return (t - std::sqrt(t * t - 8 * (b[4] - b[3]))) * 0.5;
         },
         {4, 3}},
        {"Gemi", 5, L"4 3", PT_FLOAT, 1,
         [](const double* b, LONG) {
             const double n = b[4], r = b[3];
             // Two divisors can vanish, and either one makes the whole result 0. The second does
             // so whenever band 3 holds 1, whatever band 4 holds.
             if ((n + r) + 0.5 == 0 || 1 - r == 0)
                 return 0.0;
             const double eta = ((2 * (n * n - r * r) + 1.5 * n) + 0.5 * r) / ((n + r) + 0.5);
             return eta * (1 - 0.25 * eta) - (r - 0.125) / (1 - r);
         },
         {4, 3}},
        {"Pvi", 6, L"4 3 1.1 0.2", PT_FLOAT, 1,
         [](const double* b, LONG) { return ((b[4] - 1.1 * b[3]) - 0.2) / std::sqrt(1.1 * 1.1 + 1); }, {4, 3}},
        {"GvitmOfTheInputsBands", 7, L"", PT_FLOAT, 1,
         [gvitm](const double* b, LONG) { return gvitm(b[1], b[2], b[3], b[4], b[5], b[7]); }, {1, 2, 3, 4, 5, 7}},
        {"GvitmOfListedBands", 7, L"7 6 5 4 3 2", PT_FLOAT, 1,
         [gvitm](const double* b, LONG) { return gvitm(b[7], b[6], b[5], b[4], b[3], b[2]); }, {2, 3, 4, 5, 6, 7}},
        {"SultanOfTheInputsBands", 8, L"", PT_FLOAT, 3,
         [sultan](const double* b, LONG p) { return sultan(b[1], b[3], b[4], b[5], b[6], p); }, {1, 3, 4, 5, 6}},
        {"SultanOfListedBands", 8, L"1 2 3 4 5", PT_FLOAT, 3,
         [sultan](const double* b, LONG p) { return sultan(b[1], b[2], b[3], b[4], b[5], p); }, {1, 2, 3, 4, 5}},
    };
}

// What an output pixel of the type holds for value v. Through a dataset every method's output is
// the function's PixelType, 32-bit float until one is put; the integer stores are the kernels'
// (IndexKernelsTest).
double Stored(double v, rstPixelType type) { return type == PT_FLOAT ? static_cast<float>(v) : v; }

// Holds its method by value, so each test instance owns its text, band list and reference
// function.
struct Param {
    rstPixelType inputType;
    MethodCase method;
};

class BandArithmeticOnGeoTiffs : public testing::TestWithParam<Param> {};

std::vector<Param> EveryTypeAndMethod()
{
    // Crosses seven input types with twelve methods, giving 84 instances. A method added to
    // Methods() is run on all seven types without a change here.
    std::vector<Param> params;
    for (rstPixelType type : {PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE})
        for (const MethodCase& method : Methods())
            params.push_back({type, method});
    return params;
}

// Builds a new arguments object at each call. The setters' results are dropped, so a test learns
// whether the values are acceptable from what Bind returns. A null raster or text is passed on as
// it is, which the refusal cases use.
ComPtr<IBandArithmeticFunctionArguments> BandArithmeticArguments(IUnknown* raster, LONG method,
                                                                 const wchar_t* bandIndexes)
{
    auto arguments = Create<IBandArithmeticFunctionArguments>(CLSID_BandArithmeticFunctionArguments);
    arguments->putref_Raster(raster);
    arguments->put_Method(static_cast<toviRasterBandArithmeticMethod>(method));
    arguments->put_BandIndexes(bandIndexes);
    return arguments;
}

}  // namespace

// Writes the input from ArithmeticInputValue and later calls the same function to rebuild the band
// values for the reference, so the expected pixels never come from reading the file back.
TEST_P(BandArithmeticOnGeoTiffs, EveryPixelEqualsThePlainLoopsReference)
{
    const rstPixelType type = GetParam().inputType;
    const MethodCase& method = GetParam().method;
    TestFolder folder;
    WriteGeoTiff(folder, {L"bands.tif", c_columns, c_rows, c_bands, type, 1000, 2000, 10, NoDataOf(type),
                          [type](LONG b, LONG x, LONG y) { return ArithmeticInputValue(type, b, x, y); }});
    auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
    auto dataset = BindDataset(function.Get(), BandArithmeticArguments(OpenGeoTiff(folder, L"bands.tif").Get(),
                                                                       method.method, method.bandIndexes.c_str())
                                                   .Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Starting from PT_UNKNOWN makes a getter that fails without writing show up as a mismatch,
    // since its result is not checked.
    rstPixelType outputType = PT_UNKNOWN;
    raster.As<IRasterProps>()->get_PixelType(&outputType);
    EXPECT_EQ(method.outputType, outputType);
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(static_cast<size_t>(method.outputBands), planes.size());
    for (LONG p = 0; p < method.outputBands; ++p) {
        SCOPED_TRACE(p);
        ExpectPlane(
            planes[p],
            [&](LONG x, LONG y) -> double {
                // Slot 0 stays unused so that indexes match the one-based numbers in the text; the
                // generator counts from zero, hence band - 1 below.
                double b[c_bands + 1] = {};
                for (LONG band = 1; band <= c_bands; ++band)
                    b[band] = ArithmeticInputValue(type, band - 1, x, y);
                // The validity test comes before the calculation, so a NoData number is never used
                // as an operand, and it looks only at the bands the method reads.
                for (LONG band : method.bandsRead)
                    if (b[band] == NoDataOf(type))
                        return NAN;
                // Rounding to the output type has to come before the comparison with NoData,
                // because the stored number is the one that can equal it.
                const double v = Stored(method.value(b, p), method.outputType);
                // The output keeps the input's NoData value, which marks equal pixels NoData.
                return v == NoDataOf(type) ? NAN : v;
            },
            method.outputType == PT_FLOAT ? 1e-3 : 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(InputTypesAndMethods, BandArithmeticOnGeoTiffs, testing::ValuesIn(EveryTypeAndMethod()),
                         [](const testing::TestParamInfo<Param>& info) {
                             // The type's number keeps names unique, since every method name
                             // occurs once per input type.
                             return info.param.method.name + "_Type" + std::to_string(info.param.inputType);
                         });

namespace {

// Gives each test an eight-band raster without NoData whose zero-based band b holds b * 10 + x +
// y. Neighbouring bands therefore differ by 10 at every pixel, and the largest value, 79, fits the
// 8-bit type.
class BandArithmeticBinding : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"eight.tif", 6, 5, 8, PT_UCHAR, 0, 0, 1, std::nullopt,
                                [](LONG b, LONG x, LONG y) { return b * 10 + x + y; }});
        m_raster = OpenGeoTiff(m_folder, L"eight.tif");
    }

    // Hands back Bind's result unchecked, so that tests can expect refusals as well as success.
    HRESULT Bind(IRasterFunction* function, LONG method, const wchar_t* text)
    {
        return function->Bind(BandArithmeticArguments(m_raster.Get(), method, text).Get());
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_raster;
};

}  // namespace

TEST_F(BandArithmeticBinding, RefusesWhatAReadCouldNotComputeAndKeepsThePreviousBinding)
{
    struct Refusal {
        LONG method;
        const wchar_t* text;
        HRESULT expected;
    };
    // The raster has eight bands counted from 1, so both B0 and B9 are out of range. Methods 9 and
    // -1 come with a list that suits method 1, which shows that E_NOTIMPL is due to the method
    // number alone.
    const Refusal refusals[] = {
        {0, L"B9 + B1", E_INVALIDARG},       {0, L"B0", E_INVALIDARG},          {0, L"", E_INVALIDARG},
        {0, nullptr, E_INVALIDARG},          {0, L"_B1", E_INVALIDARG},         {0, L"B1 B2", E_INVALIDARG},
        {0, L"(B1 + B2", E_INVALIDARG},      {0, L"B1 + * B2", E_INVALIDARG},   {0, L"2 * 3", E_INVALIDARG},
        {0, L"B1 % B2", E_INVALIDARG},       {0, L"C1 + B2", E_INVALIDARG},     {0, L"B1e30", E_INVALIDARG},
        {1, L"0 1", E_INVALIDARG},           {1, L"9 1", E_INVALIDARG},         {2, L"4 0.5", E_INVALIDARG},
        {1, L"4", E_INVALIDARG},             {1, nullptr, E_INVALIDARG},        {2, L"4 3", E_INVALIDARG},
        {3, L"4 3 1.2 x 0.08", E_INVALIDARG}, {7, L"1 2 3 4 5", E_INVALIDARG},  {8, L"1 2 3 4", E_INVALIDARG},
        {9, L"4 3", E_NOTIMPL},              {-1, L"4 3", E_NOTIMPL},
    };
    // All refusals go to this one object, which is bound successfully first; the read after the
    // loops can then show that none of them disturbed that binding.
    auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
    // A band listed beyond the two an index reads is selected all the same.
    ASSERT_EQ(S_OK, Bind(function.Get(), 1, L"4.9 3 2"));
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << r.method << " '" << (r.text ? r.text : L"(null)") << "'");
        EXPECT_EQ(r.expected, Bind(function.Get(), r.method, r.text));
    }
    // Refusals of the text come with error information that says what is wrong.
    for (const auto& [text, said] : {std::pair<const wchar_t*, const wchar_t*>{L"B9 + B1", L"B9"},
                                     {L"(B1 + B2", L"(B1 + B2"}, {L"", L"empty"}, {L"B1 B2", L"no arithmetic"}}) {
        // Empties the error state first, so that a description left by an earlier refusal cannot
        // satisfy the checks below.
        RasterUtil::ClearErrors();
        EXPECT_EQ(E_INVALIDARG, Bind(function.Get(), 0, text));
        ComPtr<IErrorInfo> error;
        // GetErrorInfo answers S_FALSE when no error object is set, so comparing with S_OK demands
        // that one exists.
        ASSERT_EQ(S_OK, GetErrorInfo(0, error.Put()));
        BString description;
        ASSERT_TRUE(error);
        error->GetDescription(&description);
        // Looks only for the telling fragment, so the rest of the wording may change freely.
        EXPECT_NE(std::wstring::npos, std::wstring(description).find(said)) << std::wstring(description);
    }
    // Still the NDVI of bands 4 and 3 (the tokens 4.9 and 3, truncated).
    auto block = MakeBlock(1, 6, 5, PT_DOUBLE);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    const std::vector<double> values = Read(block.Get(), 0, 30);
    // At the first pixel band 4 holds 30 and band 3 holds 20, giving 10 / 50.
    EXPECT_DOUBLE_EQ(10.0 / 50.0, values[0]);

    // Arguments whose raster does not open still leave their method and text for a Bind to a
    // raster alone.
    EXPECT_EQ(E_INVALIDARG, function->Bind(BandArithmeticArguments(nullptr, 0, L"B2 - B1").Get()));
    // The failed Bind has not replaced the working binding: the read still gives the index, not
    // the difference of bands.
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_DOUBLE_EQ(10.0 / 50.0, Read(block.Get(), 0, 30)[0]);
    ASSERT_EQ(S_OK, function->Bind(m_raster.Get()));
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    // Now the text of the failed Bind is in force: B2 - B1 is 10 - 0 at the first pixel.
    EXPECT_EQ(10, Read(block.Get(), 0, 30)[0]);
}

// A raster of another maker without what the band choice asks of it fails Bind with the query's
// line.
TEST_F(BandArithmeticBinding, ARasterWithoutWhatTheBandChoiceNeedsFailsWithTheQuerysLine)
{
    // Hides one interface at a time behind a fresh wrapper and a fresh function, so each failure
    // has a single cause.
    for (const IID* hidden : {&IID_IRasterImpl, &IID_IRasterBandCollection}) {
        ComPtr<IRaster> full;
        ASSERT_EQ(S_OK, m_raster.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
        auto wrapped = helper_test::Wrap(full.Get());
        wrapped->hidden = hidden;
        auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
        HRESULT hr = S_OK;
        const auto lines = CaptureDebugLines([&] {
            hr = function->Bind(BandArithmeticArguments(static_cast<IRaster*>(wrapped.Get()), 1, L"4 3").Get());
        });
        EXPECT_TRUE(FAILED(hr));
        // Comparing the whole list also fails the test if another line is written or the same
        // query is reported twice.
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(*hidden, E_NOINTERFACE)}, lines);
    }
}

TEST_F(BandArithmeticBinding, DescribesOneFloatBandUntilBoundAndReadsNothingBefore)
{
    auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
    rstPixelType type = PT_UNKNOWN;
    function->get_PixelType(&type);
    EXPECT_EQ(PT_FLOAT, type);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // An unbound function answers E_PENDING, distinct from the E_INVALIDARG and E_NOTIMPL that
    // Bind gives for bad arguments.
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, MakeBlock(1, 2, 2, PT_FLOAT).Get()));

    // Bound to the raster itself: the method and band list stay those of the last Bind.
    ASSERT_EQ(S_OK, Bind(function.Get(), 0, L"B2 - b1"));
    ASSERT_EQ(S_OK, function->Bind(m_raster.Get()));
    auto block = MakeBlock(1, 6, 5, PT_FLOAT);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    // Bands 2 and 1 differ by 10 at every pixel, so an expression lost in the second Bind would
    // show at this index as at any other.
    EXPECT_EQ(10, Read(block.Get(), 0, 30)[7]);
}

// Sultan's three bands are written in the block's first plane type: a caller's block whose later
// planes are narrower is refused before anything is read into it.
TEST_F(BandArithmeticBinding, ACallersBlockOfNarrowerLaterPlanesIsRefusedUntouched)
{
    auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
    ASSERT_EQ(S_OK, Bind(function.Get(), 8, L"1 2 3 4 5"));
    ExpectMixedBlockRefusedUntouched(function.Get(), nullptr, 6, 5, {PT_FLOAT, PT_UCHAR, PT_UCHAR});
}

TEST_F(BandArithmeticBinding, AnOutputTypeWithoutAKernelFailsTheReadAfterTheValidityIsWritten)
{
    // NoData 0: only pixel 0 of the first band is invalid.
    WriteGeoTiff(m_folder, {L"holed.tif", 6, 5, 8, PT_UCHAR, 0, 0, 1, 0.0,
                            [](LONG b, LONG x, LONG y) { return b * 10 + x + y; }});
    auto holed = OpenGeoTiff(m_folder, L"holed.tif");
    // All three cases read band 1, so its single NoData pixel has to be invalid in each output
    // plane, including all three of method 8.
    std::vector<int> expected(30, 1);
    expected[0] = 0;
    struct {
        LONG method;
        const wchar_t* text;
        LONG planes;
    } cases[] = {{0, L"B1 + B2", 1}, {1, L"1 2", 1}, {8, L"1 2 3 4 5", 3}};
    for (const auto& c : cases) {
        auto function = Create<IRasterFunction>(CLSID_BandArithmeticFunction);
        ASSERT_EQ(S_OK, function->Bind(BandArithmeticArguments(holed.Get(), c.method, c.text).Get())) << c.method;
        // Bind has already succeeded, so it is the type of the block handed to Read that decides
        // the refusal. The same bound function serves all three types.
        for (rstPixelType type : {PT_CHAR, PT_LONG, PT_COMPLEX}) {
            auto block = MakeBlock(c.planes, 6, 5, type);
            // Marks everything invalid beforehand; the 29 valid pixels found afterwards can only
            // have been written by the failing Read.
            for (LONG p = 0; p < c.planes; ++p)
                SetValidity(block.Get(), p, std::vector<int>(30, 0));
            auto topLeft = Create<IPnt>(CLSID_Pnt);
            EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), nullptr, block.Get())) << c.method << ", " << type;
            for (LONG p = 0; p < c.planes; ++p)
                EXPECT_EQ(expected, Validity(block.Get(), p, 30)) << c.method << ", " << type << ", plane " << p;
            // A complex pixel is a pair of numbers, so the comparison with single doubles is made
            // for the other two types only. Zeros show that no result was stored: B1 + B2 would
            // put 12 in pixel 1.
            if (type != PT_COMPLEX) {
                EXPECT_EQ(std::vector<double>(30, 0.0), Read(block.Get(), 0, 30)) << c.method << ", " << type;
            }
        }
    }
}
