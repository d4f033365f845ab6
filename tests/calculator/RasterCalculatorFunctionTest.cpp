// The raster calculator function as a client drives it: arguments and function made by class
// identifier, GeoTIFFs written in the test, the function wrapped in a function raster dataset and
// every block checked against a per-pixel reference computed here.
#include "calculator/RasterCalculator.h"
#include "calculator/RasterCalculatorFunction.h"

#include "interfaces/filters.h"
#include "interfaces/terrain.h"
#include "platform/raster/BasicFunction.h"
#include "tests/calculator/CalculatorTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/adapters/AdapterTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"
#include "tests/support/QueryFailing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>

using namespace calculator_test;

namespace {

// A result as the calculator stores it: no finite number is NoData.
double Finite(double v) { return std::isfinite(v) ? v : NAN; }
// Comparisons and logic yield the doubles 1 and 0, so A < B with A = 2 and B = 3 gives 1.0.
double Truth(bool v) { return v ? 1.0 : 0.0; }

using Reference = std::function<double(double a, double b, double c)>;

// Wraps a two-operand formula in the strict NoData rule: NaN stands for NoData, and NoData in
// either operand makes the result NoData.
Reference Strict(std::function<double(double, double)> f)
{
    // The NaN test has to come before the call, because f can hide a NaN: pow(NaN, 0) is 1, and a
    // comparison with NaN is false, which Truth would turn into 0. f is captured by value since
    // the returned lambda outlives the parameter.
    return [f](double a, double b, double) { return std::isnan(a) || std::isnan(b) ? NAN : Finite(f(a, b)); };
}

// The strict rule for a formula of A alone. Domain errors need no case of their own: ln(0) is
// minus infinity, which Finite turns into NaN, and sqrt(-1) is NaN already.
Reference StrictA(std::function<double(double)> f)
{
    return [f](double a, double, double) { return std::isnan(a) ? NAN : Finite(f(a)); };
}

// One row of the operator table: a text for the calculator and the formula its pixels must equal.
struct OperatorCase {
    const wchar_t* expression;
    // Takes the three inputs of a pixel, NaN for NoData, and answers NaN where the result must be
    // NoData. It gets all three even if the expression names one.
    Reference reference;
};

// Every entry of the operator table, names in assorted letter case.
const OperatorCase c_operatorCases[] = {
    {L"-A", StrictA([](double a) { return -a; })},
    {L"A % B", Strict([](double a, double b) { return std::fmod(a, b); })},
    {L"A ** B", Strict([](double a, double b) { return std::pow(a, b); })},
    {L"A * B", Strict([](double a, double b) { return a * b; })},
    {L"A / B", Strict([](double a, double b) { return b == 0 ? NAN : a / b; })},
    {L"A + B", Strict([](double a, double b) { return a + b; })},
    {L"A - B", Strict([](double a, double b) { return a - b; })},
    {L"A & B", Strict([](double a, double b) { return Truth(a != 0 && b != 0); })},
    {L"A ^ B", Strict([](double a, double b) { return Truth((a != 0) != (b != 0)); })},
    {L"A | B", Strict([](double a, double b) { return Truth(a != 0 || b != 0); })},
    {L"A == B", Strict([](double a, double b) { return Truth(a == b); })},
    {L"A < B", Strict([](double a, double b) { return Truth(a < b); })},
    {L"A > B", Strict([](double a, double b) { return Truth(a > b); })},
    {L"A <= B", Strict([](double a, double b) { return Truth(a <= b); })},
    {L"A >= B", Strict([](double a, double b) { return Truth(a >= b); })},
    {L"A != B", Strict([](double a, double b) { return Truth(a != b); })},
    {L"A <> B", Strict([](double a, double b) { return Truth(a != b); })},
    {L"A && B", Strict([](double a, double b) { return Truth(a != 0 && b != 0); })},
    {L"A || B", Strict([](double a, double b) { return Truth(a != 0 || b != 0); })},
    {L"! A", StrictA([](double a) { return Truth(a == 0); })},
    {L"~A", StrictA([](double a) { return Truth(a == 0); })},
    {L"ABS(A)", StrictA([](double a) { return std::fabs(a); })},
    {L"exp(A)", StrictA([](double a) { return std::exp(a); })},
    {L"Exp10(A)", StrictA([](double a) { return std::pow(10.0, a); })},
    {L"exp2(A)", StrictA([](double a) { return std::exp2(a); })},
    {L"float(A)", StrictA([](double a) { return a; })},
    {L"INT(A)", StrictA([](double a) { return std::trunc(a); })},
    {L"ln(A)", StrictA([](double a) { return std::log(a); })},
    {L"log10(A)", StrictA([](double a) { return std::log10(a); })},
    {L"log2(A)", StrictA([](double a) { return std::log2(a); })},
    {L"pow(A, B)", Strict([](double a, double b) { return std::pow(a, b); })},
    {L"RoundDown(A)", StrictA([](double a) { return std::floor(a); })},
    {L"roundup(A)", StrictA([](double a) { return std::ceil(a); })},
    {L"sqr(A)", StrictA([](double a) { return a * a; })},
    {L"Square(A)", StrictA([](double a) { return a * a; })},
    {L"sqrt(A)", StrictA([](double a) { return std::sqrt(a); })},
    {L"SquareRoot(A)", StrictA([](double a) { return std::sqrt(a); })},
    {L"acos(A)", StrictA([](double a) { return std::acos(a); })},
    {L"acosh(A)", StrictA([](double a) { return std::acosh(a); })},
    {L"asin(A)", StrictA([](double a) { return std::asin(a); })},
    {L"asinh(A)", StrictA([](double a) { return std::asinh(a); })},
    {L"atan(A)", StrictA([](double a) { return std::atan(a); })},
    {L"atan2(A, B)", Strict([](double a, double b) { return std::atan2(a, b); })},
    {L"atanh(A)", StrictA([](double a) { return std::atanh(a); })},
    {L"cos(A)", StrictA([](double a) { return std::cos(a); })},
    {L"cosh(A)", StrictA([](double a) { return std::cosh(a); })},
    {L"sin(A)", StrictA([](double a) { return std::sin(a); })},
    {L"sinh(A)", StrictA([](double a) { return std::sinh(a); })},
    {L"tan(A)", StrictA([](double a) { return std::tan(a); })},
    {L"TANH(A)", StrictA([](double a) { return std::tanh(a); })},
    {L"isnull(A)", [](double a, double, double) { return Truth(std::isnan(a)); }},
    {L"SetNull(C, A)", [](double a, double, double c) { return c != 0 ? NAN : a; }},
    {L"Con(C, A, B)", [](double a, double b, double c) { return c != 0 ? a : b; }},
    {L"min(A, B)", Strict([](double a, double b) { return std::min(a, b); })},
    {L"MAX(A, B)", Strict([](double a, double b) { return std::max(a, b); })},
    // Nesting, precedence and the unary minus.
    {L"((A + B) * (A - (B / 2))) - -A", Strict([](double a, double b) { return (a + b) * (a - b / 2) + a; })},
    // con's validity is the branch taken: B's NoData shows only where A is not above 0.
    {L"Con(A > 0, A, -B) * 2", [](double a, double b, double) { return std::isnan(a) ? NAN : (a > 0 ? a : -b) * 2; }},
    {L"-A**2", StrictA([](double a) { return a * a; })},
    {L"A >= -1 & A ** -1 != 1.5e-3", StrictA([](double a) { return a == 0 ? NAN : Truth(a >= -1 && 1 / a != 0.0015); })},
    {L"A == -B", Strict([](double a, double b) { return Truth(a == -b); })},
};

// Binds all three inputs under A, B and C whether or not the expression uses them. Constant
// expressions rely on this for a grid, and a lookup in the cache of these arguments has to pass
// all three names.
ComPtr<IRasterCalculatorFunctionArguments> Over(const Inputs& inputs, const std::wstring& expression)
{
    auto a = inputs.Open(L"a.tif"), b = inputs.Open(L"b.tif"), c = inputs.Open(L"c.tif");
    return CalculatorArguments(expression, {L"A", L"B", L"C"}, {a.Get(), b.Get(), c.Get()});
}

// The reference side of an input: its generator's value at the pixel, taken through Valid, so
// nothing is read back from the GeoTIFF. The references test this value with isnan.
double Input(double (*value)(LONG, LONG, LONG), LONG x, LONG y) { return Valid(value(0, x, y)); }

// Every operator case over inputs of the width given, read in blocks of blockSize.
void ExpectEveryOperatorCase(const Inputs& inputs, LONG columns, LONG blockSize)
{
    // Over makes new arguments for every row, so no compiled template is carried from one
    // expression to the next.
    for (const OperatorCase& row : c_operatorCases) {
        // Copying wide characters one by one into a narrow string works because the expressions in
        // the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(row.expression, row.expression + std::wcslen(row.expression)));
        const std::vector<Plane> planes = Calculate(Over(inputs, row.expression).Get(), blockSize);
        // ASSERT leaves just this helper, not the test that called it. The rows after a failed one
        // are then skipped, which also keeps planes[0] from being read when there is none.
        ASSERT_EQ(1u, planes.size());
        ASSERT_EQ(columns, planes[0].width);
        // The tolerance allows for rounding where the calculator and the reference reach a value
        // by different steps, such as A ** -1 against 1 / a.
        ExpectPlane(
            planes[0],
            [&](LONG x, LONG y) {
                return row.reference(Input(AValue, x, y), Input(BValue, x, y), Input(CValue, x, y));
            },
            1e-12);
    }
}

// Fixture whose input files are written once and shared by its tests. Some tests add files of
// their own to the same folder (dem.tif, chain.afr), so a new file must not reuse the name of an
// input.
class Calculator : public testing::Test {
protected:
    // Runs once before the first test of the suite, so tests must treat the inputs as read-only: a
    // change to one would reach the tests after it.
    static void SetUpTestSuite() { s_inputs = new Inputs(); }
    static void TearDownTestSuite()
    {
        delete s_inputs;
        s_inputs = nullptr;
    }
    // Static, so that the lambdas without a capture further down can call it. It hides the
    // two-argument function of the same name, which is why the call in its body needs the leading
    // colons.
    static ComPtr<IRasterCalculatorFunctionArguments> Over(const std::wstring& expression)
    {
        return ::Over(*s_inputs, expression);
    }

    static Inputs* s_inputs;
};

Inputs* Calculator::s_inputs = nullptr;

}  // namespace

TEST_F(Calculator, EveryOperatorEqualsThePerPixelReference)
{
    ExpectEveryOperatorCase(*s_inputs, c_columns, 8);
}

// A block of many thousand pixels is computed a run at a time; its last run ends inside a mask
// byte, and C's bytes are converted run by run.
TEST(CalculatorLargeBlock, EveryOperatorEqualsThePerPixelReference)
{
    // With the block size equal to the 157 columns, the 41 rows fit in one block of 157 * 41 =
    // 6437 pixels. That is 804 * 8 + 5, so the last mask byte is used for 5 pixels.
    constexpr LONG columns = 157, rows = 41;
    // Inputs of this size are made for this test alone, as the suite's shared ones have other
    // dimensions.
    const Inputs inputs(columns, rows);
    ExpectEveryOperatorCase(inputs, columns, columns);
}

// No input is named in these expressions, yet the result needs an extent and a size. They come
// from the rasters bound beside the expression.
TEST_F(Calculator, ConstantsAloneFillTheCommonGrid)
{
    // The first text is an operator over two literals, the second a bare literal with no operator
    // at all. Both must give 5 at every pixel.
    for (const wchar_t* expression : {L"2 + 3", L"5"}) {
        const std::vector<Plane> planes = Calculate(Over(expression).Get());
        ASSERT_EQ(1u, planes.size());
        EXPECT_EQ(c_columns, planes[0].width);
        EXPECT_EQ(c_rows, planes[0].height);
        ExpectPlane(planes[0], [](LONG, LONG) { return 5.0; });
    }
}

TEST_F(Calculator, ASharedSubexpressionReadsEachInputOncePerBlock)
{
    // CountedRaster fills these in with the counters of its wrappers, so they may be dereferenced
    // only after the next two lines.
    std::shared_ptr<int> readsA, readsB;
    auto a = CountedRaster(s_inputs->Open(L"a.tif").Get(), &readsA);
    auto b = CountedRaster(s_inputs->Open(L"b.tif").Get(), &readsB);
    // The first expression repeats a whole subexpression, the second repeats an input directly. In
    // both, a naive evaluation would read A twice for a block.
    for (const wchar_t* expression : {L"(A+B)*(A+B)", L"A*A + B"}) {
        // Made once per expression, outside the inner loop, because the second pass has to find
        // the template that the first pass stored in these same arguments.
        auto arguments = CalculatorArguments(expression, {L"A", L"B"}, {a.Get(), b.Get()});
        // The second bind takes the template the first one compiled and cached in the arguments.
        for (const char* use : {"compiled", "cached"}) {
            SCOPED_TRACE(use);
            // The counters run on through both passes and both expressions, so a pass is judged by
            // the difference from its start.
            const int beforeA = *readsA, beforeB = *readsB;
            const std::vector<Plane> planes = Calculate(arguments.Get(), 8);
            // Rounds up in both directions to count partial blocks at the edges: 20 columns would
            // make (20 + 7) / 8 = 3 blocks of 8.
            const int blocks = ((c_columns + 7) / 8) * ((c_rows + 7) / 8);
            // The length printed on failure tells the expressions apart: 11 for the repeated sum,
            // 7 for A*A + B.
            EXPECT_EQ(blocks, *readsA - beforeA) << std::wstring(expression).size();
            EXPECT_EQ(blocks, *readsB - beforeB);
            ExpectPlane(planes[0], [&](LONG x, LONG y) {
                const double va = Input(AValue, x, y), vb = Input(BValue, x, y);
                // Picks the reference by the expression's text, so a new entry in the loop above
                // needs its own formula here.
                return std::wstring(expression) == L"A*A + B" ? va * va + vb : (va + vb) * (va + vb);
            });
        }
    }
}

// Compares functions called inside an expression with the same library function bound directly.
// The expected pixels come from the library and not from a formula written here, so this checks
// that the call and its arguments are passed on correctly.
TEST_F(Calculator, ExtensionFunctionsEqualTheLibrarysOwn)
{
    struct Row {
        const wchar_t* expression;
        // Builds the library's own dataset over the raster given, with properties that must match
        // the arguments written in the expression text.
        std::function<ComPtr<IFunctionRasterDataset2>(IRasterDataset*)> own;
    };
    auto slope = [](IRasterDataset* dem) {
        auto arguments = Create<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
        arguments->putref_DEM(dem);
        // Matches the 2 in slope(A, 2).
        arguments->put_ZFactor(2.0);
        return BindDataset(Create<IRasterFunction>(CLSID_SlopeFunction).Get(), arguments.Get());
    };
    auto focal = [](IRasterDataset* raster) {
        auto arguments = Create<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments);
        arguments->putref_Raster(raster);
        arguments->put_Type(static_cast<toviFocalStatisticType>(3));
        // The expression asks for a window of 5.9 by 3.2 and the own function gets 5 by 3, so
        // fractions of the window size are cut off: 5.9 becomes 5, not 6.
        arguments->put_Columns(5);
        arguments->put_Rows(3);
        return BindDataset(Create<IRasterFunction>(CLSID_StatisticsFunction).Get(), arguments.Get());
    };
    auto aspect = [](IRasterDataset* dem) {
        // Aspect has no settings, so the raster itself is bound in place of an arguments object.
        return BindDataset(Create<IRasterFunction>(CLSID_AspectFunction).Get(), dem);
    };
    for (const Row& row : {Row{L"slope(A, 2)", slope}, Row{L"focal_mean(A, 5.9, 3.2)", focal}, Row{L"aspect(A)", aspect}}) {
        SCOPED_TRACE(std::string(row.expression, row.expression + std::wcslen(row.expression)));
        // Opens the input anew, apart from the one that Over opens for the calculator, so the two
        // chains do not share a dataset.
        auto own = row.own(s_inputs->Open(L"a.tif").Get());
        ComPtr<IRaster> ownRaster;
        ASSERT_EQ(S_OK, own.As<IRasterDataset2>()->CreateFullRaster(ownRaster.Put()));
        const std::vector<Plane> expected = ReadRaster(ownRaster.Get(), 8);
        const std::vector<Plane> planes = Calculate(Over(row.expression).Get());
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return expected[0].At(x, y); }, 1e-9);
    }
}

TEST_F(Calculator, CurvatureEqualsTheLibrarysOwnOnADem)
{
    // Curved along both axes and twisted, so that the three kinds differ; one hole.
    auto height = [](LONG, LONG x, LONG y) {
        // The second differences per cell are 1.0 along x and -0.6 along y, and the x * y term
        // adds the twist of 0.2. The single NoData cell also compares how NoData affects the cells
        // around it.
        return x == 9 && y == 6 ? c_noData : 0.5 * (x - 11) * (x - 11) - 0.3 * (y - 8) * (y - 8) + 0.2 * x * y;
    };
    WriteGeoTiff(s_inputs->Folder(), {L"dem.tif", c_columns, c_rows, 1, PT_DOUBLE, 500000, 4000000, 10, c_noData, height});
    struct Row {
        const wchar_t* expression;
        toviCurvatureType type;
        double zFactor;
    };
    std::vector<Plane> kinds;
    // Type and z factor are stated twice in a row, in the text and as values for the library's
    // function. The two must be kept in step when a row changes.
    for (const Row& row : {Row{L"curv_std(dem, 2)", toviCurvatureStandard, 2.0},
                           Row{L"Curv_Prof(dem, 1)", toviCurvatureProfile, 1.0},
                           Row{L"curv_plan(dem, 0.5)", toviCurvaturePlanform, 0.5}}) {
        SCOPED_TRACE(std::string(row.expression, row.expression + std::wcslen(row.expression)));
        auto dem = s_inputs->Open(L"dem.tif");
        auto arguments = Create<ICurvatureFunctionArguments>(CLSID_CurvatureFunctionArguments);
        arguments->putref_Raster(dem.Get());
        arguments->put_Type(row.type);
        arguments->put_ZFactor(row.zFactor);
        auto own = BindDataset(Create<IRasterFunction>(CLSID_CurvatureFunction).Get(), arguments.Get());
        ComPtr<IRaster> ownRaster;
        ASSERT_EQ(S_OK, own.As<IRasterDataset2>()->CreateFullRaster(ownRaster.Put()));
        // Kept beyond the loop, because the three planes are compared with each other at the end.
        kinds.push_back(ReadRaster(ownRaster.Get(), 8)[0]);
        const std::vector<Plane> planes = Calculate(CalculatorArguments(row.expression, {L"dem"}, {dem.Get()}).Get());
        ASSERT_EQ(1u, planes.size());
        // kinds.back() is the plane just pushed for this row, so the comparison must stay after
        // the push.
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return kinds.back().At(x, y); }, 1e-9);
    }
    // The kinds tell a wrong type apart on this DEM.
    auto differ = [](const Plane& p, const Plane& q) {
        // A difference that is NaN compares false, so a pixel that is NaN in either plane does not
        // count. The planes come from the same DEM, so one index serves both.
        for (size_t n = 0; n < p.values.size(); ++n)
            if (std::abs(p.values[n] - q.values[n]) > 1e-6)
                return true;
        return false;
    };
    // If two kinds gave equal planes, a calculator that picked the wrong type would still pass the
    // comparisons above. All three pairs are checked to rule that out.
    EXPECT_TRUE(differ(kinds[0], kinds[1]));
    EXPECT_TRUE(differ(kinds[1], kinds[2]));
    EXPECT_TRUE(differ(kinds[0], kinds[2]));
}

TEST_F(Calculator, BindRefusesInputsThatDoNotPairUpOrHoldNoRaster)
{
    auto a = s_inputs->Open(L"a.tif");
    // A scalar is a valid operand but has no extent or cell size, so inputs made of scalars alone
    // leave the result without a grid.
    auto scalar = Create<IScalar>(CLSID_Scalar);
    scalar->put_Value(Variant(2.0));
    struct Row {
        std::vector<std::wstring> names;
        // Plain pointers that hold no reference. The dataset and the scalar are kept alive by the
        // variables above for as long as the rows are used.
        std::vector<IUnknown*> inputs;
        const wchar_t* expression;
        HRESULT expected;
    };
    // The codes differ by cause. E_INVALIDARG covers three names for two inputs, no inputs, an
    // unclosed bracket and an unknown name. E_FAIL covers inputs without a raster, the bare input
    // A and an operator without its right operand.
    const Row rows[] = {
        {{L"A", L"B", L"C"}, {a.Get(), a.Get()}, L"A + B", E_INVALIDARG},
        {{}, {}, L"1 + 2", E_INVALIDARG},
        {{L"x", L"y"}, {scalar.Get(), scalar.Get()}, L"x + y", E_FAIL},
        {{L"A"}, {a.Get()}, L"A", E_FAIL},
        {{L"A"}, {a.Get()}, L"A + ", E_FAIL},
        {{L"A"}, {a.Get()}, L"(A + 1", E_INVALIDARG},
        {{L"A"}, {a.Get()}, L"B + 1", E_INVALIDARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names.size());
        auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
        EXPECT_EQ(row.expected, function->Bind(CalculatorArguments(row.expression, row.names, row.inputs).Get()));
        auto block = MakeBlock(1, 4, 4, PT_DOUBLE);
        // An unbound function answers E_PENDING even with null for the corner and the raster, so
        // the check for a binding comes before either is used.
        EXPECT_EQ(E_PENDING, function->Read(nullptr, nullptr, block.As<IPixelBlock>().Get()));
    }
    // A raster where the list of rasters belongs.
    auto arguments = Over(L"A + 1");
    // Storing the value succeeds although it is a dataset and not an array: the type is judged
    // when Bind reads it, not when it is put.
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"Rasters", Variant(a.As<IUnknown>().Get())));
    EXPECT_EQ(E_INVALIDARG, Create<IRasterFunction>(CLSID_RasterCalculatorFunction)->Bind(arguments.Get()));
    // A stored value the getter refuses, after a good Bind: nothing of that binding is read.
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    arguments = Over(L"A + 1");
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // The text is accepted as a stored value. It is refused when Bind asks for the extent type,
    // which is a number.
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"ExtentType", Variant(L"abc")));
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    auto block = MakeBlock(1, 4, 4, PT_DOUBLE);
    // E_PENDING shows that the failed Bind also dropped the earlier good binding. A valid corner
    // is passed, so the answer cannot come from a null argument.
    EXPECT_EQ(E_PENDING, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.As<IPixelBlock>().Get()));
}

// With nothing stored each getter answers the argument's own default; only the names tell an
// unset argument apart (S_FALSE). A NULL out pointer is E_POINTER for every one.
TEST(CalculatorArguments, GettersOfNothingStoredAnswerTheArgumentsDefaults)
{
    // Made by its program identifier, so the registration under this name is covered too.
    auto arguments = CreateByProgID<IRasterCalculatorFunctionArguments>(L"RasterCalculatorFunctionArguments");
    ASSERT_TRUE(arguments);
    struct Getter {
        const char* name;
        HRESULT expected;
        const char* value;
        // Calls one getter, with a null out pointer if nullOut is set, and writes what came out as
        // text so that objects, strings and enums fit one table.
        std::function<HRESULT(bool nullOut, std::string* value)> call;
    };
    IRasterCalculatorFunctionArguments* a = arguments.Get();
    // Generic, so it serves interface pointers and the BSTR alike. For the string this tells a
    // null BSTR from one that was allocated but is empty.
    auto object = [](auto* p) { return std::string(p ? "an object" : "NULL"); };
    const Getter getters[] = {
        {"Rasters", S_OK, "NULL",
         [&](bool nullOut, std::string* value) {
             ComPtr<IArray> rasters;
             const HRESULT hr = a->get_Rasters(nullOut ? nullptr : rasters.Put());
             *value = object(rasters.Get());
             return hr;
         }},
        {"InputNames", S_FALSE, "NULL",
         [&](bool nullOut, std::string* value) {
             // The one getter in the table whose success code differs: S_FALSE says that no names
             // were stored, while the out pointer stays null.
             ComPtr<IStringArray> names;
             const HRESULT hr = a->get_InputNames(nullOut ? nullptr : names.Put());
             *value = object(names.Get());
             return hr;
         }},
        {"Expression", S_OK, "NULL",
         [&](bool nullOut, std::string* value) {
             BString text;
             const HRESULT hr = a->get_Expression(nullOut ? nullptr : &text);
             *value = object(static_cast<BSTR>(text));
             return hr;
         }},
        {"ExtentType", S_OK, "0",
         [&](bool nullOut, std::string* value) {
             // Starts at a value that is not the default, so a getter that returned S_OK without
             // writing would show as -7 and not as 0.
             toviExtentType type = static_cast<toviExtentType>(-7);
             const HRESULT hr = a->get_ExtentType(nullOut ? nullptr : &type);
             *value = std::to_string(type);
             return hr;
         }},
        {"CellsizeType", S_OK, "1",
         [&](bool nullOut, std::string* value) {
             // The same start value for the same reason: the default here is 1, and an untouched
             // variable would read -7.
             toviCellsizeType type = static_cast<toviCellsizeType>(-7);
             const HRESULT hr = a->get_CellsizeType(nullOut ? nullptr : &type);
             *value = std::to_string(type);
             return hr;
         }},
    };
    for (const Getter& getter : getters) {
        SCOPED_TRACE(getter.name);
        std::string value;
        EXPECT_EQ(getter.expected, getter.call(false, &value));
        EXPECT_EQ(getter.value, value);
        // Only the code is checked. The text is overwritten by this call as well, so the
        // comparison of the value has to come before it.
        EXPECT_EQ(E_POINTER, getter.call(true, &value));
    }
}

// A variable stands for its value, taken one step: a variable holding another variable stands
// for that variable, which opens as the raster its chain ends in but is no number.
TEST_F(Calculator, AnInputHeldByAVariableIsItsValueTakenOneStep)
{
    auto scalar = Create<IScalar>(CLSID_Scalar);
    scalar->put_Value(Variant(2.0));
    auto b = s_inputs->Open(L"b.tif");
    // Wraps a value in a new variable. In the nested calls below the inner variable's own pointer
    // is gone after the declaration, so it lives on through the outer variable's reference.
    const auto holding = [](IUnknown* value) {
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Value(Variant(value));
        return variable.As<IUnknown>();
    };
    struct Row {
        const char* input;
        ComPtr<IUnknown> value;
        HRESULT expected;
    };
    // The last two rows differ only in what ends the chain. After one step both leave a variable:
    // opening it as a raster works for the dataset, but a scalar has no raster to open, and a
    // variable is not accepted as a number.
    const Row rows[] = {
        {"a variable holding a scalar", holding(scalar.Get()), S_OK},
        {"a variable holding a variable holding a raster", holding(holding(b.Get()).Get()), S_OK},
        {"a variable holding a variable holding a scalar", holding(holding(scalar.Get()).Get()), E_INVALIDARG},
    };
    auto a = s_inputs->Open(L"a.tif");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
        // The variable is bound next to a real raster, so the scalar row has a grid and its
        // success depends on the variable alone.
        EXPECT_EQ(row.expected,
                  function->Bind(CalculatorArguments(L"A + x", {L"A", L"x"}, {a.Get(), row.value.Get()}).Get()));
    }
}

// The engine keys its nodes by names in braces ("{+(A,2)}", "{#3}" for a long one) and its
// literals by their text: an input so named would be read in their place, so Bind refuses it.
TEST_F(Calculator, BindRefusesInputNamesThatStandForTheEnginesOwnKeys)
{
    auto a = s_inputs->Open(L"a.tif"), b = s_inputs->Open(L"b.tif");
    const auto bind = [&](const wchar_t* name) {
        // The expression contains the node {+(A,2)} and the literals 2 and 1. The second input is
        // not used in it, so a refusal can come only from the input's name.
        auto arguments = CalculatorArguments(L"(A + 2) * 1", {L"A", name}, {a.Get(), b.Get()});
        return Create<IRasterFunction>(CLSID_RasterCalculatorFunction)->Bind(arguments.Get());
    };
    // The names {#3} and -2 do not occur as keys in this expression and are refused all the same:
    // what counts is the form of the name, not whether it collides here.
    for (const wchar_t* name : {L"{+(A,2)}", L"{#3}", L"2", L"-2"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(E_INVALIDARG, bind(name));
    }
    // A lone opening brace is allowed, which shows that the refusal is no ban on the character.
    EXPECT_EQ(S_OK, bind(L"{B"));
}

TEST_F(Calculator, BindAnswersTheFailureOfAnInputThatDoesNotOpen)
{
    auto workspace = Create<IWorkspaceName>(CLSID_WorkspaceName);
    workspace->put_PathName(BString(s_inputs->Folder().Path().c_str()));
    auto missing = Create<IDatasetName>(CLSID_RasterDatasetName);
    // A dataset name that points into the existing folder but to a file that was not written, so
    // the failure comes from opening it and not from a malformed name.
    missing->put_Name(BString(L"missing.tif"));
    missing->putref_WorkspaceName(workspace.Get());
    ComPtr<IRaster> none;
    // Opens the same name directly first, to learn which code the failure has. The test then
    // expects that code without spelling it out.
    const HRESULT opening = BasicFunction::Open(missing.Get(), none.Put());
    ASSERT_TRUE(FAILED(opening));
    // Bind answers E_INVALIDARG for refusals of its own. If opening failed with the same code, the
    // test could not tell a code passed on from one that Bind chose.
    ASSERT_NE(E_INVALIDARG, opening);
    auto a = s_inputs->Open(L"a.tif");
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    EXPECT_EQ(opening, function->Bind(CalculatorArguments(L"A + M", {L"A", L"M"}, {a.Get(), missing.Get()}).Get()));
}

TEST(CalculatorStream, LoadTakesEveryVersionUpToTheOneWritten)
{
    // Saves one function at the newest stream version and then varies its bytes, so the rest of
    // the record stays valid and the version alone decides.
    auto stream = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, Create<IPersistStream>(CLSID_RasterCalculatorFunction)->Save(stream.Get(), FALSE));
    std::vector<BYTE> bytes = BytesOf(stream.Get());
    ASSERT_GE(bytes.size(), 2u);
    // The values lie on both sides of the limit: 1 is the highest accepted and 2 the lowest
    // refused. Zero and negative versions load too, so the check is an upper bound and not a
    // range.
    for (const short version : {short{1}, short{0}, short{-1}, short{SHRT_MIN}, short{2}, short{SHRT_MAX}}) {
        SCOPED_TRACE(version);
        // The version is the last two bytes of the record. Each pass overwrites the previous one
        // in place, so the buffer needs no restoring.
        std::memcpy(bytes.data() + bytes.size() - 2, &version, 2);
        // A new object for every load, so a failed one leaves no state for the next.
        EXPECT_EQ(version < 2 ? S_OK : E_FAIL,
                  Create<IPersistStream>(CLSID_RasterCalculatorFunction)->Load(StreamOfBytes(bytes).Get()));
    }
}

TEST_F(Calculator, BindLeavesTheCallersNamesAndRastersAsTheyWere)
{
    auto a = s_inputs->Open(L"a.tif");
    // A raster and not a dataset is passed, because a raster carries settings such as size and
    // pixel type that a Bind could change under its owner.
    ComPtr<IRaster> own;
    ASSERT_EQ(S_OK, a.As<IRasterDataset2>()->CreateFullRaster(own.Put()));
    auto names = Names({L"A"});
    // The helper gets no names. The list made above is set afterwards, so that the test holds the
    // very object the arguments refer to.
    auto arguments = CalculatorArguments(L"A * 2", {}, {own.Get()});
    arguments->putref_InputNames(names.Get());
    arguments->put_CellsizeType(toviCellsizeMinOf);
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // A Bind that added names to the caller's list, or removed some, would show in this count.
    LONG count = 0;
    names->get_Count(&count);
    EXPECT_EQ(1, count);
    rstPixelType type = PT_UNKNOWN;
    own.As<IRasterProps>()->get_PixelType(&type);
    // AdjustRasters changes the rasters it is given, as the grid test below shows by the width.
    // Bind must therefore work on rasters of its own, and the caller's keeps its type.
    EXPECT_EQ(PT_DOUBLE, type);
}

TEST(CalculatorGrid, AdjustRastersSnapsTheExtentToWholeCellsFromTheUpperLeft)
{
    TestFolder folder;
    auto fill = [](LONG, LONG, LONG) { return 1.0; };
    // Cell sizes are 1 here and 0.1 in the other two files, so the widths are 10, 10.3 and 10.5
    // units. Taking the larger cell size means that the union has to be measured in cells of 1.
    WriteGeoTiff(folder, {L"unit.tif", 10, 10, 1, PT_UCHAR, 0, 0, 1.0, std::nullopt, fill});
    WriteGeoTiff(folder, {L"wide3.tif", 103, 10, 1, PT_UCHAR, 0, 0, 0.1, std::nullopt, fill});
    WriteGeoTiff(folder, {L"wide5.tif", 105, 10, 1, PT_UCHAR, 0, 0, 0.1, std::nullopt, fill});
    // The union of a 10-cell raster and one 10.3 (10.5) units wide, at the larger cell size 1.
    for (const auto& [name, columns] : {std::pair<const wchar_t*, LONG>{L"wide3.tif", 10}, {L"wide5.tif", 11}}) {
        ComPtr<IRaster> first, second;
        OpenGeoTiff(folder, L"unit.tif").As<IRasterDataset2>()->CreateFullRaster(first.Put());
        OpenGeoTiff(folder, name).As<IRasterDataset2>()->CreateFullRaster(second.Put());
        ComPtr<IRasterInfo> info;
        // The call has two results: the common grid in info, and the rasters themselves set to
        // that grid.
        ASSERT_EQ(S_OK, RasterCalculatorFunction::AdjustRasters({first.Get(), second.Get()}, toviExtentUnionOf,
                                                                toviCellsizeMaxOf, info.Put()));
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        EXPECT_DOUBLE_EQ(0.0, xMin);
        // The column count can stand for the coordinate because the extent starts at 0 and a cell
        // is 1 unit wide. xMin and yMax are expected unmoved, so the rounding falls on the right
        // edge.
        EXPECT_DOUBLE_EQ(columns, xMax);
        EXPECT_DOUBLE_EQ(10.0, yMax);
        LONG width = 0;
        second.As<IRasterProps>()->get_Width(&width);
        // Read from the raster and not from the info: 103 or 105 columns of its own have become
        // the columns of the common grid.
        EXPECT_EQ(columns, width);
    }
    ComPtr<IRasterInfo> none;
    // With no rasters there is no first extent to take, and the call fails. Bind gives the same
    // code when its inputs are scalars alone.
    EXPECT_EQ(E_FAIL, RasterCalculatorFunction::AdjustRasters({}, toviExtentFirstOf, toviCellsizeMinOf, none.Put()));
}

TEST(CalculatorGrid, ThePixelTypeHoldsEveryInput)
{
    struct Row {
        std::vector<rstPixelType> inputs;
        rstPixelType expected;
    };
    // The result is a type whose range covers both inputs. Unsigned and signed 8-bit values (0 to
    // 255, -128 to 127) need PT_SHORT, while 4-bit values up to 15 fit into PT_CHAR. Mixing
    // PT_USHORT with a signed type goes to PT_DOUBLE, not to a wider integer, and so do the float
    // and PT_ULONG rows.
    const Row rows[] = {
        {{PT_UCHAR, PT_SHORT}, PT_SHORT},   {{PT_UCHAR, PT_FLOAT}, PT_DOUBLE}, {{PT_UCHAR, PT_CHAR}, PT_SHORT},
        {{PT_CHAR, PT_USHORT}, PT_DOUBLE},  {{PT_USHORT, PT_SHORT}, PT_DOUBLE}, {{PT_U4, PT_CHAR}, PT_CHAR},
        {{PT_UCHAR, PT_USHORT}, PT_USHORT}, {{PT_ULONG, PT_UCHAR}, PT_DOUBLE}, {{PT_CHAR, PT_SHORT}, PT_SHORT},
    };
    // The message indexes two inputs, so a row needs at least two types.
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, RasterCalculatorFunction::CommonPixelType(row.inputs)) << row.inputs[0] << " " << row.inputs[1];
}

namespace {

// Reads the stored cache record straight from the arguments. The code of GetValue is ignored on
// purpose: with nothing stored the Variant stays VT_EMPTY, which is what callers test for.
Variant CachedValue(IRasterCalculatorFunctionArguments* arguments)
{
    Variant value;
    // This key is written out again where tests plant a record, so all of them have to change
    // together with the one the function uses.
    QueryTo<IRasterFunctionArguments>(arguments)->GetValue(L"__prevcomputeprops__", &value);
    return value;
}

HRESULT TryCached(IRasterCalculatorFunctionArguments* arguments, const wchar_t* expression,
                  const std::vector<std::wstring>& names)
{
    ComPtr<IRasterFunctionTemplate> found;
    // Asks the function's own lookup without binding. The template found is released on return,
    // since callers want only the code: S_OK for a usable record of this text and these names.
    return RasterCalculatorFunction::TryGetCachedXpressionTemplate(
        QueryTo<IRasterFunctionArguments>(arguments).Get(), expression, Names(names).Get(), found.Put());
}

// Two texts of one hash: the expressions "a+<n>" searched until two collide.
std::pair<std::wstring, std::wstring> CollidingExpressions()
{
    // Keyed by the hash, with the first text that had it as the value.
    std::map<double, std::wstring> seen;
    // The loop has no upper limit and ends at the first repeated hash. The number differs in every
    // round, so two texts with one hash are truly different texts.
    for (int n = 0;; ++n) {
        const std::wstring text = L"a+" + std::to_wstring(n);
        // emplace leaves an existing entry alone and returns it, so on a collision found still
        // holds the earlier text.
        auto [found, inserted] = seen.emplace(RasterCalculator::GetHashCode(text.c_str()), text);
        if (!inserted)
            return {found->second, text};
    }
}

}  // namespace

TEST_F(Calculator, TheCompiledTemplateServesTheSameTextAndNameSetOnly)
{
    auto a = s_inputs->Open(L"a.tif"), b = s_inputs->Open(L"b.tif");
    auto arguments = CalculatorArguments(L"a+b", {L"a", L"b"}, {a.Get(), b.Get()});
    // Before any Bind there is no record. The test asks for anything but S_OK and leaves the exact
    // code open.
    EXPECT_NE(S_OK, TryCached(arguments.Get(), L"a+b", {L"a", L"b"}));
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    EXPECT_EQ(S_OK, TryCached(arguments.Get(), L"a+b", {L"a", L"b"}));
    // The order of the names does not matter, so the record found is the same for a, b and b, a.
    EXPECT_EQ(S_OK, TryCached(arguments.Get(), L"a+b", {L"b", L"a"}));
    // The text is compared as written: added spaces miss, and so does the other letter case on the
    // next line, even though both would compute the same.
    EXPECT_EQ(E_FAIL, TryCached(arguments.Get(), L"a + b", {L"a", L"b"}));
    EXPECT_EQ(E_FAIL, TryCached(arguments.Get(), L"A+B", {L"a", L"b"}));
    // A repeated name is no match either, although the distinct names are the same two.
    EXPECT_EQ(E_FAIL, TryCached(arguments.Get(), L"a+b", {L"a", L"a", L"b"}));

    // A second bind reuses the record; reordered inputs with their names read the same pixels.
    const Variant stored = CachedValue(arguments.Get());
    // Names and rasters are both turned round, so every name keeps its raster. The record planted
    // below was compiled for the order a, b.
    auto reordered = CalculatorArguments(L"a+b", {L"b", L"a"}, {b.Get(), a.Get()});
    // Must be stored before Calculate, whose Bind then finds a record that these arguments did not
    // make themselves.
    QueryTo<IRasterFunctionArguments>(reordered.Get())->PutValue(L"__prevcomputeprops__", stored);
    const std::vector<Plane> planes = Calculate(reordered.Get());
    ExpectPlane(planes[0], [&](LONG x, LONG y) { return Input(AValue, x, y) + Input(BValue, x, y); });

    // Update drops the record.
    ASSERT_EQ(S_OK, function->Update());
    EXPECT_EQ(VT_EMPTY, CachedValue(arguments.Get()).vt);

    // A value that is no record is passed over.
    QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"__prevcomputeprops__", Variant(3.0));
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_RasterCalculatorFunction)->Bind(arguments.Get()));
}

namespace {

// Binds arguments with the class clsid missing: the template's record cannot be made.
template <const CLSID& Clsid>
HRESULT BindWithoutClass(IRasterFunction* function, IRasterCalculatorFunctionArguments* arguments)
{
    // The class is replaced until this object goes out of scope at the return, so it is missing
    // for this Bind and present for the next. The identifier is a template argument because the
    // replacing type takes it as one.
    PlatformClassReplaced<Clsid> missing(&PlatformClassReplaced<Clsid>::Missing);
    return function->Bind(arguments);
}

}  // namespace

// The cache only spares a compilation: a template whose record cannot be made is bound all the
// same, nothing is cached, and the next Bind compiles again and caches it.
TEST_F(Calculator, ABindWhoseTemplateCannotBeCachedBindsAndTheNextCompilesAgain)
{
    struct Row {
        const char* missing;
        // The two instances of the template have the same signature, so a plain function pointer
        // can hold either.
        HRESULT (*bind)(IRasterFunction*, IRasterCalculatorFunctionArguments*);
    };
    const Row rows[] = {
        {"memory blob stream", &BindWithoutClass<CLSID_MemoryBlobStream>},
        {"object stream", &BindWithoutClass<CLSID_ObjectStream>},
    };
    for (const Row& row : rows) {
        auto arguments = Over(L"A + B");
        auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
        // Failing to make the record must not fail the Bind, as the template itself was compiled
        // and can be used.
        EXPECT_EQ(S_OK, row.bind(function.Get(), arguments.Get())) << row.missing;
        EXPECT_EQ(VT_EMPTY, CachedValue(arguments.Get()).vt) << row.missing;
        auto block = MakeBlock(1, 4, 4, PT_DOUBLE);
        // Reads a block to show that the function is truly bound and computes from the template
        // that was not cached.
        EXPECT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.As<IPixelBlock>().Get()))
            << row.missing;
        // The same function and arguments once more, now with the class available. With no record
        // to find it has to compile again, and this time it stores the result.
        ASSERT_EQ(S_OK, function->Bind(arguments.Get())) << row.missing;
        EXPECT_NE(VT_EMPTY, CachedValue(arguments.Get()).vt) << row.missing;
        // The names are the three that Over binds, not just the two in the expression.
        EXPECT_EQ(S_OK, TryCached(arguments.Get(), L"A + B", {L"A", L"B", L"C"})) << row.missing;
    }
}

TEST_F(Calculator, TwoTextsOfOneHashNeverShareATemplate)
{
    const auto [first, second] = CollidingExpressions();
    // Guards the premise: without equal hashes the checks below would pass on the hash alone.
    ASSERT_EQ(RasterCalculator::GetHashCode(first.c_str()), RasterCalculator::GetHashCode(second.c_str()));
    auto a = s_inputs->Open(L"a.tif");
    auto arguments = CalculatorArguments(first, {L"a"}, {a.Get()});
    ASSERT_EQ(S_OK, Create<IRasterFunction>(CLSID_RasterCalculatorFunction)->Bind(arguments.Get()));
    EXPECT_EQ(S_OK, TryCached(arguments.Get(), first.c_str(), {L"a"}));
    // The hash matches the stored record, so this refusal comes from comparing the text itself.
    EXPECT_EQ(E_FAIL, TryCached(arguments.Get(), second.c_str(), {L"a"}));
    // Changes the text in the same arguments while the record of the first expression is still in
    // place. Using that record would add the first number instead of the second.
    arguments->put_Expression(second.c_str());
    // Skips the two characters "a+" to get the number: "a+123" gives 123.
    const double number = std::stod(std::string(second.begin() + 2, second.end()));
    ExpectPlane(Calculate(arguments.Get())[0], [&](LONG x, LONG y) { return Input(AValue, x, y) + number; });
}

namespace {

// An identifier of this test's own, by which a saved template is made again when a cache record
// loads.
const CLSID CLSID_TemplateWithoutFunction = GuidFromText("3C1E7B52-94AD-4F0B-8E26-5A7D1C9F0B43");

// A template of another maker that saves and loads (as nothing) but is no function, and holds
// nothing.
class TemplateWithoutFunction final
    : public PlatformObject<TemplateWithoutFunction, IRasterFunctionTemplate, IPersistStream> {
public:
    // The getters of this class answer S_OK with null, so a caller gets no error code to act on
    // and has to look at the pointer.
    HRESULT get_Function(IRasterFunction** function) override { return *function = nullptr, S_OK; }
    HRESULT putref_Function(IRasterFunction*) override { return E_NOTIMPL; }
    HRESULT putref_Arguments(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_Arguments(IUnknown** arguments) override { return *arguments = nullptr, S_OK; }
    HRESULT get_Variables(IArray** variables) override { return *variables = nullptr, S_OK; }
    HRESULT get_Help(BSTR* help) override { return *help = nullptr, S_OK; }
    HRESULT put_Help(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT get_Properties(IPropertySet** properties) override { return *properties = nullptr, S_OK; }
    HRESULT putref_Properties(IPropertySet*) override { return E_NOTIMPL; }
    // The identifier goes into the saved record, and loading looks the class up by it, so it must
    // be the one registered below.
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = CLSID_TemplateWithoutFunction, S_OK; }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return S_OK; }
    // Save writes nothing and Load reads nothing. The two must agree, or the objects after it in a
    // stream would be read from the wrong place.
    HRESULT Save(IStream*, BOOL) override { return S_OK; }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return size->QuadPart = 0, S_OK; }
};

// The comma expression turns the registration into the initial value of a constant, so it runs
// before the tests start. Nothing reads the constant, hence the attribute.
[[maybe_unused]] const bool g_templateWithoutFunctionRegistered =
    (TOVIRegisterPlatformClass(CLSID_TemplateWithoutFunction, &PlatformClassFactory<TemplateWithoutFunction>::GetClassObject),
     true);

// A function raster dataset of another maker that takes any function and has no full raster.
class DatasetWithoutFullRaster final : public PlatformObject<DatasetWithoutFullRaster, IFunctionRasterDataset> {
public:
    // Accepts whatever it is given, so that Bind gets past this step and fails at the next, the
    // query for IRasterDataset2, which this class does not implement.
    HRESULT Init(IRasterFunction*, IUnknown*) override { return S_OK; }
    HRESULT get_Function(IRasterFunction** function) override { return *function = nullptr, S_OK; }
    HRESULT get_Arguments(IUnknown** arguments) override { return *arguments = nullptr, S_OK; }
    HRESULT get_RasterInfo(IRasterInfo** info) override { return *info = nullptr, S_OK; }
};

}  // namespace

// Arguments that cannot hold the cache, a cached template that is no function and a dataset
// without its full raster are each refused with E_POINTER after the query's line, leaving the
// function unbound.
TEST_F(Calculator, BindRefusesWhatItsRasterCannotBeMadeThroughWithTheQuerysLine)
{
    const struct {
        const char* says;
        // The interface whose query is expected to fail. The expected debug line is built from it.
        const IID& missing;
        // Sets up its own obstacle and binds the function given, returning the code of Bind.
        std::function<HRESULT(IRasterFunction*)> bind;
    } rows[] = {
        {"arguments that cannot hold the cache", IID_IRasterFunctionArguments,
         [](IRasterFunction* function) {
             // Wraps good arguments and refuses one interface. The rest of the arguments is in
             // order, so the refused query is the cause of the failure.
             auto refusing = ComPtr<QueryFailing>::Adopt(
                 new QueryFailing(Over(L"A + B").Get(), IID_IRasterFunctionArguments, E_NOINTERFACE));
             return function->Bind(static_cast<IUnknown*>(refusing.Get()));
         }},
        {"a cached template that is no function", IID_IRasterFunction,
         [](IRasterFunction* function) {
             auto arguments = Over(L"A + B");
             Variant record;
             // Makes the record with the function's own routine, so the hashes, text and names are
             // right and just the template inside is unsuitable.
             EXPECT_EQ(S_OK, RasterCalculatorFunction::XpressionCacheValue(
                                 L"A + B", Names({L"A", L"B", L"C"}).Get(),
                                 ComPtr<IRasterFunctionTemplate>::Adopt(new TemplateWithoutFunction).Get(), &record));
             arguments.As<IRasterFunctionArguments>()->PutValue(L"__prevcomputeprops__", record);
             // Confirms that the lookup accepts the record. The failure must therefore come later,
             // when Bind asks the template for IRasterFunction.
             EXPECT_EQ(S_OK, TryCached(arguments.Get(), L"A + B", {L"A", L"B", L"C"}));
             return function->Bind(IdentityOf(arguments).Get());
         }},
        {"a dataset without its full raster", IID_IRasterDataset2,
         [](IRasterFunction* function) {
             // The arguments and their datasets are made before the class is replaced, so the
             // substitute is met by Bind and not by the set-up.
             auto arguments = IdentityOf(Over(L"A + B"));
             PlatformClassReplaced<CLSID_FunctionRasterDataset> replaced(
                 &PlatformClassFactory<DatasetWithoutFullRaster>::GetClassObject);
             return function->Bind(arguments.Get());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        auto function = CreateByProgID<IRasterFunction>(L"RasterCalculatorFunction");
        HRESULT hr = S_OK;
        // Collects the debug lines written while the Bind runs. Its code is carried out through
        // hr, as the lambda returns nothing.
        const auto lines = CaptureDebugLines([&] { hr = row.bind(function.Get()); });
        EXPECT_EQ(E_POINTER, hr);
        // Compares the whole list, so a second line would fail the test just as a missing one
        // would.
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(row.missing, E_NOINTERFACE)}, lines);
        auto block = MakeBlock(1, 4, 4, PT_DOUBLE);
        EXPECT_EQ(E_PENDING, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.As<IPixelBlock>().Get()));
    }
}

namespace {

// Appends the raw bytes of a value in the machine's own byte order and layout.
void Append(std::vector<BYTE>& bytes, const void* data, size_t size)
{
    bytes.insert(bytes.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
}

// The record of an array of count NULL objects: the saved empty array with its count (its last
// field) and its length set, then count NULL records, all zero bytes.
std::vector<BYTE> NullArrayRecord(LONG count)
{
    auto stream = StreamAt(toviGravonVersionNewest);
    EXPECT_EQ(S_OK, SaveObject(Create<IArray>(CLSID_Array).Get(), stream.Get(), FALSE));
    std::vector<BYTE> record = BytesOf(stream.Get());
    // A NULL object is saved as a class identifier and a length, 16 + 4 = 20 bytes.
    const size_t nullRecord = sizeof(GUID) + sizeof(LONG);
    // The length counts what follows the record's own identifier and length, so those 20 bytes
    // come off the size. The NULL records are added: with count 2 the length grows by 40.
    const LONG length = static_cast<LONG>(record.size() - nullRecord + nullRecord * count);
    std::memcpy(record.data() + sizeof(GUID), &length, sizeof(length));
    // The count is found from the end of the empty array's record, so it has to be written before
    // the record is extended.
    std::memcpy(record.data() + record.size() - sizeof(LONG), &count, sizeof(count));
    // resize fills with zeros, which is exactly what NULL records consist of.
    record.resize(record.size() + nullRecord * count);
    return record;
}

// head deflated as CompressBuffer stores it: its length in 8 bytes, then its zlib stream.
Variant CompressedValue(const std::vector<BYTE>& head)
{
    // compressBound gives the largest size the stream can have, so the deflate step cannot run out
    // of room. The 8 extra bytes are for the length in front.
    std::vector<BYTE> packed(8 + compressBound(static_cast<uLong>(head.size())));
    const std::uint64_t length = head.size();
    std::memcpy(packed.data(), &length, 8);
    // Used both ways: it goes in as the room available and comes out as the bytes written.
    uLongf size = static_cast<uLongf>(packed.size() - 8);
    EXPECT_EQ(Z_OK, compress2(packed.data() + 8, &size, head.data(), static_cast<uLong>(head.size()), 1));
    // Sized by the actual stream and not by the buffer, so the value ends where the stream does.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(8 + size));
    std::memcpy(array->pvData, packed.data(), 8 + size);
    Variant value;
    value.vt = VT_ARRAY | VT_UI1;
    // The array now belongs to the Variant and must not be destroyed here.
    value.parray = array;
    return value;
}

}  // namespace

// The cached template travels with the arguments, so in others' files. A value that inflates far
// beyond what such data compresses to is refused before it is inflated, and one whose leading
// hashes are not those of the expression before any object of it loads; the expression compiles.
TEST_F(Calculator, ACacheRecordFromOthersIsCheckedBeforeItsObjectsLoad)
{
    // The hashes are computed by the calculator's own functions, one overload for the text and one
    // for the list of names, so the records below differ from a valid one just where a case wants
    // them to.
    const double expressionHash = RasterCalculator::GetHashCode(L"a+b");
    const double namesHash = RasterCalculator::GetHashCode(Names({L"a", L"b"}).Get());
    // The layout before compression: the hash of the expression, the hash of the names, both as
    // doubles, and then the saved object.
    auto headed = [](double first, double second, const std::vector<BYTE>& record) {
        std::vector<BYTE> bytes;
        Append(bytes, &first, sizeof(first));
        Append(bytes, &second, sizeof(second));
        Append(bytes, record.data(), record.size());
        return bytes;
    };
    // The hand-made array record is what the array saves.
    auto two = Create<IArray>(CLSID_Array);
    two->Add(nullptr);
    two->Add(nullptr);
    auto saved = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, SaveObject(two.Get(), saved.Get(), FALSE));
    // Checks the hand-made bytes against a real save. Without this, a mistake in the record's
    // layout could make the cases below fail for the wrong reason.
    ASSERT_EQ(BytesOf(saved.Get()), NullArrayRecord(2));
    // A record of an unknown class, which a load would answer with a code of its own.
    std::vector<BYTE> unknown(sizeof(GUID) + sizeof(LONG), 0x5A);

    const struct {
        const char* name;
        std::vector<BYTE> bytes;
    } cases[] = {
        // 64 MB of 3.3 million NULL records behind the right hashes, from some 65 KB.
        {"an array of millions of NULL records", headed(expressionHash, namesHash, NullArrayRecord(3300000))},
        {"the hashes of another expression", headed(expressionHash + 1, namesHash, unknown)},
        {"the hashes of other names", headed(expressionHash, namesHash + 1, unknown)},
        {"an object that is no property set", headed(expressionHash, namesHash, NullArrayRecord(2))},
    };
    auto a = s_inputs->Open(L"a.tif"), b = s_inputs->Open(L"b.tif");
    for (const auto& c : cases) {
        auto arguments = CalculatorArguments(L"a+b", {L"a", L"b"}, {a.Get(), b.Get()});
        // Plants the value before any Bind of these arguments, as if it had come with them from a
        // file.
        QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"__prevcomputeprops__", CompressedValue(c.bytes));
        // One code for every case. For the unknown class, E_FAIL also shows that its load was not
        // attempted.
        EXPECT_EQ(E_FAIL, TryCached(arguments.Get(), L"a+b", {L"a", L"b"})) << c.name;
        // The bind compiles and stores its own template in place of the value.
        EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_RasterCalculatorFunction)->Bind(arguments.Get())) << c.name;
        // The lookup that failed above now succeeds with the same text and names, so the planted
        // value has been replaced.
        EXPECT_EQ(S_OK, TryCached(arguments.Get(), L"a+b", {L"a", L"b"})) << c.name;
    }
}

TEST_F(Calculator, AChainSavedAsAFileReopensWithTheSamePixels)
{
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    // The expression mixes a function call, a unary minus, a literal and a repeated subexpression,
    // so the saved chain has to restore each of these kinds of node.
    auto dataset = BindDataset(function.Get(), Over(L"Con(C, A, -B) * 2 + (A + B) * (A + B)").Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Read before saving, so that the reference does not depend on anything the save might change.
    const std::vector<Plane> before = ReadRaster(raster.Get(), 8);
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"chain.afr", s_inputs->Folder().Workspace().Get()));
    // A new dataset object that knows the chain from the file alone, so nothing held in memory by
    // the first one can help it.
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(s_inputs->Folder().File(L"chain.afr").c_str()));
    ComPtr<IRaster> again;
    ASSERT_EQ(S_OK, reopened.As<IRasterDataset2>()->CreateFullRaster(again.Put()));
    const std::vector<Plane> after = ReadRaster(again.Get(), 8);
    ASSERT_EQ(1u, after.size());
    ExpectPlane(after[0], [&](LONG x, LONG y) { return before[0].At(x, y); });
}

// A local-operation node marks its NoData, the lowest double, in what it computes, so that the
// dataset that reads it (through a template or not) may spare looking for it: a result that equals
// it is NoData all the same, and every other result keeps its value.
TEST(CalculatorNoData, AResultEqualToTheLowestDoubleIsNoDataInTheNodesDataset)
{
    TestFolder folder;
    // Column 3 holds the lowest double itself where the pattern would give 3 - 4 = -1. The other
    // columns run from -4 to 4.
    const auto value = [](LONG, LONG x, LONG) { return x == 3 ? -DBL_MAX : x - 4.0; };
    WriteGeoTiff(folder, {L"a.tif", 9, 2, 1, PT_DOUBLE, 500000, 4000000, 10, c_noData, value});
    auto one = Create<IScalar>(CLSID_Scalar);
    one->put_Value(Variant(1.0));
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "in a template" : "alone");
        auto function = Create<IRasterFunction>(CLSID_LocalRFx);
        auto arguments = Create<IRasterFunctionArguments>(CLSID_LocalRFxArgs);
        // The second operand is the scalar 1, with which the operation leaves a value as it is.
        // The lowest double therefore arrives in the result unchanged, and the other pixels can be
        // compared with the input.
        auto operands = Objects({OpenGeoTiff(folder, L"a.tif").Get(), one.Get()});
        arguments->PutValue(L"Rasters", Variant(static_cast<IUnknown*>(operands.Get())));
        // Passed explicitly as VT_I4, the type of a LONG.
        arguments->PutValue(L"Operation", Variant(3L, VT_I4));
        ComPtr<IFunctionRasterDataset2> dataset;
        if (wrapped) {
            auto holder = Create<IRasterFunctionTemplate5>(CLSID_RasterFunctionTemplate);
            holder->putref_Function(function.Get());
            holder->putref_Arguments(arguments.Get());
            // The template is bound as a function in its own right. It already holds the node's
            // arguments, so an empty property set is enough here.
            dataset = BindDataset(QueryTo<IRasterFunction>(holder.Get()).Get(), Create<IPropertySet>(CLSID_PropertySet).Get());
        } else {
            dataset = BindDataset(function.Get(), arguments.Get());
        }
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // A block of 16 covers the 9 by 2 raster in a single read.
        const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        // The same expectation for both ways of binding: column 3 is NoData, and its neighbours -2
        // and 0 keep their values.
        ExpectPlane(planes[0], [](LONG x, LONG) { return x == 3 ? NAN : x - 4.0; });
    }
}

// A reader's own NoData is marked in what the calculator computes, whatever the nodes and the
// buffers below vouched for about theirs.
TEST(CalculatorNoData, AReadersOwnNoDataIsMarkedInTheResult)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"a.tif", 9, 2, 1, PT_DOUBLE, 500000, 4000000, 10, c_noData,
                          [](LONG, LONG x, LONG) { return x - 4.0; }});
    auto a = OpenGeoTiff(folder, L"a.tif");
    // One node and three nested ones: in the longer text the result passes through intermediate
    // buffers before it reaches the reader. Multiplying by 1 keeps the pixels equal to the input.
    for (const wchar_t* expression : {L"A * 1", L"((A * 1) * 1) * 1"}) {
        SCOPED_TRACE(testing::Message() << std::wstring(expression).size());
        auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
        auto dataset = BindDataset(function.Get(), CalculatorArguments(expression, {L"A"}, {a.Get()}).Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // Set on the raster after the function was bound, so the calculator cannot have known the
        // value 2 when it compiled. It is an ordinary number in the file.
        ASSERT_EQ(S_OK, QueryTo<IRasterProps>(raster.Get())->put_NoDataValue(Variant(2.0)));
        const std::vector<Plane> planes = ReadRaster(raster.Get(), 16);
        ASSERT_EQ(1u, planes.size());
        // Column 6 holds 6 - 4 = 2, the reader's NoData, and is the one pixel of a row that must
        // turn into NoData.
        ExpectPlane(planes[0], [](LONG x, LONG) { return x == 6 ? NAN : x - 4.0; });
    }
}
