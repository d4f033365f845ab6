// The convolution function through the function raster dataset on a GeoTIFF with NoData cells,
// against a brute-force sum of products in the test.
#include "interfaces/values.h"
#include "tests/functions/enhance/FilterTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace filter_test;

ComPtr<IDoubleArray> DoubleArrayOf(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

// A kernel as the function is given it, and as Convolve uses it for the expected values. Type -1
// is the caller's own kernel; for a stock type the coefficients must repeat the stock ones
// wherever the output is compared, or the two sides compute different sums.
struct Kernel {
    LONG type;
    LONG columns;
    LONG rows;
    std::vector<double> coefficients;  // row by row; the test's copy of a stock kernel
};

// Builds the arguments from a kernel without checking it, so that the tests can hand Bind wrong
// sizes, counts and types. An empty coefficient list still gives an array object, which is a
// different case from a null kernel.
ComPtr<IConvolutionFunctionArguments> ConvolutionArguments(IRasterDataset* input, const Kernel& kernel, bool mirror)
{
    auto arguments = Create<IConvolutionFunctionArguments>(CLSID_ConvolutionFunctionArguments);
    arguments->putref_Raster(input);
    arguments->put_Type(static_cast<toviRasterFilterTypeEnum>(kernel.type));
    arguments->put_Columns(kernel.columns);
    arguments->put_Rows(kernel.rows);
    arguments->put_Kernel(DoubleArrayOf(kernel.coefficients).Get());
    // The mirror flag is not part of IConvolutionFunctionArguments but of a second interface on
    // the same object, which another maker's arguments may lack.
    arguments.As<IConvolutionFunctionArgumentsImpl>()->put_MirrorEdges(mirror ? 1 : 0);
    return arguments;
}

// Reflects a position about the edge cell without repeating that cell: with n = 5, -1 becomes 1
// and 5 becomes 2 * 5 - 2 - 5 = 3. It reflects once, so p must lie from -(n - 1) to 2n - 2; the
// kernel's reach has to stay below the raster's size.
LONG Mirrored(LONG p, LONG n)
{
    return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p);
}

// The documented rule, cell by cell: NaN when the centre or a cell under a non-zero coefficient
// is NoData or, without mirroring, beyond the raster.
double Convolve(const Image& image, const Kernel& k, bool mirror, LONG x, LONG y)
{
    double sum = 0.0;
    for (LONG j = 0; j < k.rows; ++j)
        for (LONG i = 0; i < k.columns; ++i) {
            const double c = k.coefficients[j * k.columns + i];
            // Whole-number division puts the centre of an even side after the middle: 4 columns
            // give column 2, so the window runs from x - 2 to x + 1. With 2 rows the centre is row
            // 1 and the window covers y - 1 and y.
            const bool centre = i == k.columns / 2 && j == k.rows / 2;
            // A cell under a zero coefficient is not looked at, so its NoData does not spread. The
            // centre is the exception: it is tested even under a zero, because an invalid pixel
            // must stay invalid.
            if (c == 0.0 && !centre)
                continue;
            LONG sx = x + i - k.columns / 2, sy = y + j - k.rows / 2;
            // Positions are mirrored before validity is tested; the other way round, the border
            // would be NaN in the mirrored cases too. A mirrored cell that is NoData still makes
            // the result NaN.
            if (mirror) {
                sx = Mirrored(sx, image.width);
                sy = Mirrored(sy, image.height);
            }
            if (!image.Valid(sx, sy))
                return NAN;
            // The kernel is laid on the cells as written, not turned by 180 degrees, and the sum
            // is not divided by the coefficients' total. The kernel 1 .. 6 shows both: 1 falls on
            // the upper left cell of the window, and a constant image of 1 would give 21.
            sum += c * image.At(sx, sy);
        }
    return sum;
}

struct ConvolutionCase {
    const char* says;
    Kernel kernel;
    bool mirror;
};

class ConvolutionRule : public testing::TestWithParam<ConvolutionCase> {};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ConvolutionCase; a
// failing case is then printed as its sentence.
void PrintTo(const ConvolutionCase& row, std::ostream* out) { *out << row.says; }

TEST_P(ConvolutionRule, SumsTheProductsOfTheKernelAndTheCellsUnderIt)
{
    const ConvolutionCase& row = GetParam();
    TestFolder folder;
    const Image image = Pattern();
    auto input = WriteImage(folder, image);
    auto function = Create<IRasterFunction>(CLSID_ConvolutionFunction);
    const Plane output = ReadOutput(function.Get(), ConvolutionArguments(input.Get(), row.kernel, row.mirror).Get());
    // The expected sums are made in double with a ninth that has no exact binary form, hence a
    // tolerance and not equality.
    ExpectPlane(output, [&](LONG x, LONG y) { return Convolve(image, row.kernel, row.mirror, x, y); }, 1e-3);
}

const double c_ninth = 1.0 / 9.0;
// In the delta case the eight zeros are skipped, so border cells keep their values without
// mirroring. The smoothing kernel appears twice with only the flag changed: the first expects NaN
// along the border, the second a mean taken over mirrored cells.
const ConvolutionCase c_convolutionCases[] = {
    {"a delta kernel is the identity, to the raster's edge", {-1, 3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}}, false},
    {"a caller's kernel of 2 rows and 3 columns is read row by row", {-1, 3, 2, {1, 2, 3, 4, 5, 6}}, false},
    {"an even kernel has its centre right and below of the middle", {-1, 4, 4, std::vector<double>(16, 0.0625)}, false},
    {"the stock 3x3 smoothing: NoData spreads to every window it falls in",
     {toviFilterSmoothing3x3, 3, 3, std::vector<double>(9, c_ninth)}, false},
    {"mirrored edges: the border is computed from the cells mirrored across it",
     {toviFilterSmoothing3x3, 3, 3, std::vector<double>(9, c_ninth)}, true},
    {"the stock line detector", {toviFilterLineDetectionHorizontal, 3, 3, {-1, -1, -1, 2, 2, 2, -1, -1, -1}}, true},
};
// The cases are named by index because their sentences hold spaces and punctuation, which a test
// name may not.
INSTANTIATE_TEST_SUITE_P(Convolution, ConvolutionRule, testing::ValuesIn(c_convolutionCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(ConvolutionFunction, RefusesKernelsThatComputeNothingOrNaN)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    const Kernel bad[] = {
        {-1, 3, 3, std::vector<double>(8, 1.0)},              // 8 coefficients for 3 x 3
        {-1, 0, 0, {}},                                       // no size at all
        {-1, -3, -3, std::vector<double>(9, 1.0)},            // negative sides whose product fits
        {-1, 3, 3, {0, 0, 0, 0, NAN, 0, 0, 0, 0}},            // a NaN coefficient
        {-1, 300, 1, std::vector<double>(300, 1.0)},          // wider than any margin a block reads
        {99, 3, 3, {}},                                       // no such stock kernel
    };
    for (const Kernel& kernel : bad) {
        // A new function for each kernel, so that a refusal cannot come from what an earlier Bind
        // left behind.
        auto function = Create<IRasterFunction>(CLSID_ConvolutionFunction);
        EXPECT_EQ(E_INVALIDARG, function->Bind(ConvolutionArguments(input.Get(), kernel, false).Get()))
            << "type " << kernel.type << ", " << kernel.columns << " x " << kernel.rows;
    }
    // A kernel stored as none is a missing object, not one without coefficients.
    auto none = ConvolutionArguments(input.Get(), {-1, 3, 3, {}}, false);
    // The array set by the helper is replaced by null while type and size stay valid, so E_POINTER
    // can only be about the kernel.
    none->put_Kernel(nullptr);
    EXPECT_EQ(E_POINTER, Create<IRasterFunction>(CLSID_ConvolutionFunction)->Bind(none.Get()));
}

// A type or size held as a text that is no number (from a form that stores whatever it is given)
// is refused by Bind, not read as the default; the JSON form skips a text and reads the rest.
TEST(ConvolutionFunction, RefusesATypeOrSizeThatIsNoNumber)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    for (const wchar_t* name : {L"Type", L"Columns", L"Rows"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        auto arguments = ConvolutionArguments(input.Get(), {-1, 3, 3, std::vector<double>(9, 1.0)}, false);
        // The same arguments bind before the text is put in, which ties the refusal after it to
        // that one value.
        ASSERT_EQ(S_OK, Create<IRasterFunction>(CLSID_ConvolutionFunction)->Bind(arguments.Get()));
        arguments.As<IRasterFunctionArguments>()->PutValue(name, Variant(L"three"));
        EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_ConvolutionFunction)->Bind(arguments.Get()));

        auto fresh = Create<IConvolutionFunctionArguments>(CLSID_ConvolutionFunctionArguments);
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        // For Columns the object holds the name twice, first as 5 and then as a text. For Type and
        // Rows the number 5 stands beside the text and shows that reading goes on after a skipped
        // value.
        ASSERT_EQ(S_OK, json->Parse((L"{\"Raster\": \"$$\", \"Columns\": 5, \"" + std::wstring(name) + L"\": \"3\"}").c_str()));
        EXPECT_EQ(S_OK, fresh.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
        Variant skipped;
        EXPECT_EQ(S_FALSE, fresh.As<IRasterFunctionArguments>()->GetValue(name, &skipped));
        LONG columns = 0;
        fresh->get_Columns(&columns);
        // With the name given twice the text is the one that counts, and since it is skipped
        // Columns stays unset and answers 0, not 5.
        EXPECT_EQ(std::wstring(name) == L"Columns" ? 0 : 5, columns);
    }
}

TEST(ConvolutionFunction, Type255PassesTheInputThroughAndIsInactive)
{
    TestFolder folder;
    const Image image = Pattern(9, 7);
    auto input = WriteImage(folder, image);
    auto function = Create<IRasterFunction>(CLSID_ConvolutionFunction);
    const Plane output =
        ReadOutput(function.Get(), ConvolutionArguments(input.Get(), {toviFilterNone, 3, 3, {1, 2}}, false).Get());
    ExpectPlane(output, [&](LONG x, LONG y) { return image.At(x, y); }, 1e-4);

    auto active = function.As<IRasterFunction2>();
    // Starts as true so that the false expected below has to be written by the call.
    VARIANT_BOOL isActive = VARIANT_TRUE;
    EXPECT_EQ(S_OK, active->get_IsActive(&isActive));
    EXPECT_EQ(VARIANT_FALSE, isActive);
    EXPECT_EQ(E_INVALIDARG, active->get_IsActive(nullptr));
}

TEST(ConvolutionFunction, AFilterThePlatformCannotMakeFailsTheBindWithADebugLine)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    const auto [hr, lines] = BindWithoutTheFilter<CLSID_RasterConvolutionFilter>(
        CLSID_ConvolutionFunction, ConvolutionArguments(input.Get(), {toviFilterSharpen, 3, 3, {}}, false).Get());
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(FilterNotMadeLines(CLSID_RasterConvolutionFilter, IID_IPixelFilter), lines);
}

// Filters of another maker that pass blocks through and know the convolution interfaces only in
// part: the plain pixel filter, and the one with stock kernels but without the mirror setting.
class PlainFilter final : public PlatformObject<PlainFilter, IPixelFilter> {
public:
    HRESULT Filter(IPnt*, IPixelBlock*) override { return S_OK; }
};

// Offers the stock kernels and no IRasterConvolutionFilterImpl, so a Bind with a stock type gets
// past the first query and fails at the one for the mirror setting.
class StockOnlyFilter final : public PlatformObject<StockOnlyFilter, IPixelFilter, IStockConvolutionFilter> {
public:
    HRESULT Filter(IPnt*, IPixelBlock*) override { return S_OK; }
    HRESULT put_Type(LONG) override { return S_OK; }
    HRESULT get_Type(LONG*) override { return E_NOTIMPL; }
};

TEST(ConvolutionFunction, AFilterWithoutAConvolutionInterfaceFailsTheBindWithADebugLine)
{
    // The type decides which interface Bind asks the filter for: a custom kernel needs
    // IRasterConvolutionFilter, a stock one IStockConvolutionFilter and then
    // IRasterConvolutionFilterImpl.
    struct Row {
        ClassFactoryMaker filter;
        LONG type;
        const IID& missing;
    };
    const Row rows[] = {
        {&PlatformClassFactory<PlainFilter>::GetClassObject, toviFilterCustom, IID_IRasterConvolutionFilter},
        {&PlatformClassFactory<PlainFilter>::GetClassObject, toviFilterSharpen, IID_IStockConvolutionFilter},
        {&PlatformClassFactory<StockOnlyFilter>::GetClassObject, toviFilterSharpen, IID_IRasterConvolutionFilterImpl},
    };
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    for (const Row& row : rows) {
        SCOPED_TRACE(GuidToText(row.missing));
        const auto [hr, lines] = BindWithTheFilterReplaced<CLSID_RasterConvolutionFilter>(
            row.filter, CLSID_ConvolutionFunction,
            ConvolutionArguments(input.Get(), {row.type, 3, 3, std::vector<double>(9, 1.0)}, false).Get());
        EXPECT_EQ(E_POINTER, hr);
        // Exactly one line is expected, so Bind must stop at the first interface that is not there
        // and report nothing further.
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(row.missing, E_NOINTERFACE)}, lines);
    }
}

// Arguments of another maker that know the convolution arguments and not the mirror flag.
class FirstConvolutionArguments final
    : public PlatformObject<FirstConvolutionArguments, IConvolutionFunctionArguments> {
public:
    // The test passes in a temporary pointer, so the reference held in inner is what keeps the
    // wrapped arguments alive.
    explicit FirstConvolutionArguments(IConvolutionFunctionArguments* forwarded) : inner(forwarded) {}

    // The getters and setters hand the call and its result on unchanged. Only the class's
    // interface list differs: a query for IConvolutionFunctionArgumentsImpl fails even though the
    // wrapped object would answer it.
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT put_Type(toviRasterFilterTypeEnum type) override { return inner->put_Type(type); }
    HRESULT get_Type(toviRasterFilterTypeEnum* type) override { return inner->get_Type(type); }
    HRESULT put_Columns(LONG columns) override { return inner->put_Columns(columns); }
    HRESULT get_Columns(LONG* columns) override { return inner->get_Columns(columns); }
    HRESULT put_Rows(LONG rows) override { return inner->put_Rows(rows); }
    HRESULT get_Rows(LONG* rows) override { return inner->get_Rows(rows); }
    HRESULT get_Kernel(IDoubleArray** kernel) override { return inner->get_Kernel(kernel); }
    HRESULT put_Kernel(IDoubleArray* kernel) override { return inner->put_Kernel(kernel); }

private:
    ComPtr<IConvolutionFunctionArguments> inner;
};

// Bound first with mirrored edges, the function is not to go on with that flag for arguments
// that give none.
TEST(ConvolutionFunction, ArgumentsWithoutTheMirrorFlagFailTheBindWithADebugLine)
{
    TestFolder folder;
    auto input = WriteImage(folder, Pattern(5, 5));
    const Kernel smoothing{toviFilterSmoothing3x3, 3, 3, {}};
    auto function = Create<IRasterFunction>(CLSID_ConvolutionFunction);
    // This first Bind must succeed with the flag set, or there would be no earlier value for the
    // second Bind to fall back on.
    ASSERT_EQ(S_OK, function->Bind(ConvolutionArguments(input.Get(), smoothing, true).Get()));
    ComPtr<IUnknown> arguments;
    ASSERT_EQ(S_OK, FirstConvolutionArguments::CreateInstance(IID_IUnknown, arguments.PutVoid(),
                                                              ConvolutionArguments(input.Get(), smoothing, false).Get()));
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Bind(arguments.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IConvolutionFunctionArgumentsImpl, E_NOINTERFACE)},
              lines);
}

TEST(ConvolutionFunctionArguments, AnswersTheirDefaultsAndReadJson)
{
    auto arguments = Create<IConvolutionFunctionArguments>(CLSID_ConvolutionFunctionArguments);
    toviRasterFilterTypeEnum type = toviFilterNone;
    LONG columns = -1;
    short mirror = -1;
    EXPECT_EQ(S_OK, arguments->get_Type(&type));
    EXPECT_EQ(toviFilterSharpen, type);
    // An unset size is told apart from a stored one by S_FALSE; the call still writes 0 over the
    // -1 put there before.
    EXPECT_EQ(S_FALSE, arguments->get_Columns(&columns));
    EXPECT_EQ(0, columns);
    arguments.As<IConvolutionFunctionArgumentsImpl>()->put_MirrorEdges(5);
    arguments.As<IConvolutionFunctionArgumentsImpl>()->get_MirrorEdges(&mirror);
    // Any non-zero flag is meant to come back as VARIANT_TRUE, which is -1, so the 5 itself is not
    // kept.
    EXPECT_EQ(VARIANT_TRUE, mirror);

    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"Type\": -1, \"Columns\": 2, \"Rows\": 1, "
                                L"\"Kernel\": [0.5, 1.5], \"MirrorEdges\": false}"));
    // Read into the arguments already in use: the mirror flag was just set to true, so the false
    // found afterwards must come from the JSON.
    EXPECT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    ComPtr<IDoubleArray> kernel;
    LONG count = 0, rows = 0;
    double second = 0;
    arguments->get_Type(&type);
    arguments->get_Columns(&columns);
    arguments->get_Rows(&rows);
    ASSERT_EQ(S_OK, arguments->get_Kernel(kernel.Put()));
    kernel->get_Count(&count);
    // Elements count from 0, so index 1 is the second coefficient, 1.5, which also shows that the
    // order was kept.
    kernel->get_Element(1, &second);
    arguments.As<IConvolutionFunctionArgumentsImpl>()->get_MirrorEdges(&mirror);
    EXPECT_EQ(toviFilterCustom, type);
    EXPECT_EQ(2, columns);
    EXPECT_EQ(1, rows);
    EXPECT_EQ(2, count);
    EXPECT_EQ(1.5, second);
    EXPECT_EQ(VARIANT_FALSE, mirror);
}

}  // namespace
