// The calculator's engine: the rewritten text and the token order of expressions, the codes of bad
// input, the nodes an expression compiles into and the engine's fixed texts and hashes.
#include "calculator/RasterCalculator.h"

#include "interfaces/adapters.h"
#include "interfaces/local.h"
#include "interfaces/terrain.h"
#include "platform/win/PlatformObject.h"
#include "tests/calculator/CalculatorTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

using namespace calculator_test;

namespace {

// A space goes in front of a text when something has already been joined, so an empty list gives
// an empty string and the result neither starts nor ends with a separator.
std::wstring Joined(const std::vector<std::wstring>& texts)
{
    std::wstring joined;
    for (const std::wstring& text : texts)
        joined += (joined.empty() ? L"" : L" ") + text;
    return joined;
}

// One expression with the two things the parser makes of it: the spaced text it writes back and
// the operands and operators in postfix order.
struct ParseCase {
    const wchar_t* expression;
    // Compared for refused expressions too, so a row needs this text even when it has no tokens.
    const wchar_t* rewritten;
    // Null marks an expression that Construct must refuse with E_INVALIDARG.
    const wchar_t* tokens;
};

// Postfix order shows how tightly operators bind. In -2**2 the minus goes first, giving "-2 2 **",
// which is 4 and not -4. 2**3**2 groups from the right, as 2**9, while A-B-A groups from the left.
// A unary minus before a number merges into the literal (-3), but before a name it stays a u-
// operator of its own. Without parentheses, abs takes the whole sum A + B.
const ParseCase c_parseCases[] = {
    {L"Con(A>0,A,-B)*2", L"Con ( A > 0 , A , u- B ) * 2", L"A 0 > A B u- con 2 *"},
    {L"A-B", L"A - B", L"A B -"},
    {L"2*-3", L"2 * u- 3", L"2 -3 *"},
    {L"A<>B", L"A != B", L"A B !="},
    {L"A - -B", L"A - u- B", L"A B u- -"},
    {L"(A) - 1", L"( A ) - 1", L"A 1 -"},
    {L"A%B", L"A%B", nullptr},
    {L"A % B", L"A % B", L"A B %"},
    {L"-2**2", L"u- 2 ** 2", L"-2 2 **"},
    {L"-A**2", L"u- A ** 2", L"A u- 2 **"},
    {L"2**3**2", L"2 ** 3 ** 2", L"2 3 2 ** **"},
    {L"A-B-A", L"A - B - A", L"A B - A -"},
    {L"ABS(A) + Abs(B)", L"ABS ( A ) + Abs ( B )", L"A abs B abs +"},
    {L"abs A + B", L"abs A + B", L"A B + abs"},
    // A minus after a two-character operator is a unary minus.
    {L"Con(A >= -1, A, 0)", L"Con ( A >= u- 1 , A , 0 )", L"A -1 >= A 0 con"},
    {L"A ** -1", L"A ** u- 1", L"A -1 **"},
    {L"A == -B", L"A == u- B", L"A B u- =="},
    {L"A | -B", L"A | u- B", L"A B u- |"},
    // Numbers with exponents stay one literal.
    {L"A*1.5e-3", L"A * 1.5e-3", L"A 1.5e-3 *"},
    {L"2.5e3-A", L"2.5e3 - A", L"2.5e3 A -"},
    {L"! A", L"! A", L"A !"},
    {L"!A", L"!A", nullptr},
    {L"nan + inf", L"nan + inf", L"nan inf +"},
};

}  // namespace

TEST(CalculatorParser, ExpressionsRewriteAndOrderAsWritten)
{
    // nan and inf are passed as variable names here, so the row that uses them shows them as named
    // operands, not as number literals.
    const std::vector<std::wstring> names = {L"A", L"B", L"nan", L"inf", c_DefaultRasterInfo};
    for (const ParseCase& row : c_parseCases) {
        SCOPED_TRACE(Narrow(row.expression));
        // Construct rewrites its text argument in place, so every row works on a copy of its own
        // expression.
        std::wstring text = row.expression;
        RasterCalculator::RPNExpression expression;
        const HRESULT hr = expression.Construct(text, names);
        // Checked ahead of the result code because the text is rewritten even when the expression
        // is refused: "A%B" comes back unchanged, with no spaces put around the percent sign.
        EXPECT_EQ(Narrow(row.rewritten), Narrow(text));
        if (!row.tokens) {
            EXPECT_EQ(E_INVALIDARG, hr);
            continue;
        }
        // A failure here leaves the whole test, so later rows are not run; the EXPECT checks let
        // the loop go on.
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(Narrow(row.tokens), Narrow(Joined(expression.Texts())));
    }
}

TEST(CalculatorParser, TheTableFindsNamesInAnyCaseAndKeepsTheFirstEntry)
{
    // The exact size of the shared table. Adding or removing an operator means changing this
    // number as well.
    EXPECT_EQ(64u, RasterCalculator::s_OPERATORS.Size());
    // Looked up in capitals but returned with the table's own spelling, "abs", as the next checks
    // show.
    const RasterCalculator::OperatorToken* found = RasterCalculator::s_OPERATORS.Find(L"ABS");
    ASSERT_TRUE(found);
    EXPECT_EQ(L"abs", found->ToString());
    EXPECT_EQ(10, found->Code());
    EXPECT_FALSE(RasterCalculator::s_OPERATORS.Find(L"="));
    EXPECT_EQ(20, RasterCalculator::s_OPERATORS.Find(L"^")->Code());
    // Each inverse function's name ends with the name of the plain one, so these pairs make sure
    // that neither takes over the other's code.
    EXPECT_NE(RasterCalculator::s_OPERATORS.Find(L"acosh")->Code(), RasterCalculator::s_OPERATORS.Find(L"cosh")->Code());
    EXPECT_NE(RasterCalculator::s_OPERATORS.Find(L"atanh")->Code(), RasterCalculator::s_OPERATORS.Find(L"tanh")->Code());
    // The clashing entry goes into a table local to this test, so s_OPERATORS, which the other
    // checks read, is left as it is.
    RasterCalculator::Operators table = RasterCalculator::InitOperators();
    table.Add(RasterCalculator::OperatorToken(L"ABS", 99, nullptr, 2, false, -1, RasterCalculator::AssocNone));
    // "ABS" with code 99 meets the existing "abs" with code 10. The names are equal apart from
    // case, so the later entry is dropped and 10 remains.
    EXPECT_EQ(10, table.Find(L"abs")->Code());
    EXPECT_TRUE(RasterCalculator::s_OPERATORS.Find(L"Focal_Mean")->Clone());
}

namespace {

// The engine over variables named after names, with the default raster info's name last.
class Engine : public testing::Test {
protected:
    // Makes one variable object per name and compiles the expression over the two parallel lists.
    // The names are taken by value because the default raster info's name is appended here;
    // callers leave it out of their lists. Returns the engine's code, with the result in
    // m_template.
    HRESULT Build(const std::wstring& expression, std::vector<std::wstring> names = {L"A", L"B"})
    {
        names.push_back(c_DefaultRasterInfo);
        std::vector<IUnknown*> values;
        m_variables.clear();
        for (const std::wstring& name : names) {
            auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
            variable->put_Name(name.c_str());
            m_variables.push_back(variable);
            // values holds bare pointers; the references in m_variables keep the objects alive
            // during the call and for later identity checks.
            values.push_back(variable.Get());
        }
        // Emptied before each build, so that after a failure a template from an earlier expression
        // cannot pass for a new result.
        m_template.Reset();
        return RasterCalculator().BuildExpressionTemplate(BString(expression.c_str()), Names(names).Get(),
                                                          Objects(values).Get(), m_template.Put());
    }
    // Reads the description through the template's function interface; a null string counts as
    // empty text.
    std::wstring Description() const
    {
        BString text;
        m_template.As<IRasterFunction>()->get_Description(&text);
        return text ? std::wstring(static_cast<BSTR>(text)) : L"";
    }
    // Expects a node that is a function template; a plain variable has no arguments to hand out
    // here.
    ComPtr<IUnknown> Arguments(IUnknown* node) const
    {
        ComPtr<IUnknown> arguments;
        QueryTo<IRasterFunctionTemplate>(node)->get_Arguments(arguments.Put());
        return arguments;
    }
    // The nth operand of a local-operation node.
    ComPtr<IUnknown> Operand(IUnknown* node, LONG n) const
    {
        // The operands sit in an array under the argument name "Rasters", counted from 0. This
        // suits local-operation nodes; a buffered node keeps its input behind get_Raster instead.
        Variant rasters;
        QueryTo<IRasterFunctionArguments>(Arguments(node).Get())->GetValue(L"Rasters", &rasters);
        ComPtr<IUnknown> element;
        QueryTo<IArray>(rasters.punkVal)->get_Element(n, element.Put());
        return element;
    }
    // A node counts as buffered when its arguments object answers for the buffered arguments
    // interface.
    static bool Buffered(IUnknown* arguments) { return static_cast<bool>(QueryTo<IBufferedRasterFunctionArguments>(arguments)); }

    // In the order of the names given to Build, with the default raster info's variable at the
    // back, where the constant tests look for it.
    std::vector<ComPtr<IRasterFunctionVariable>> m_variables;
    // The root of the last expression built, or empty when that build failed.
    ComPtr<IRasterFunctionTemplate> m_template;
};

}  // namespace

TEST_F(Engine, BadInputGivesACodeAndNothingElse)
{
    struct Row {
        const wchar_t* expression;
        std::vector<std::wstring> names;
        HRESULT expected;
    };
    // Two codes are told apart. Unbalanced parentheses, blank text and unknown names give
    // E_INVALIDARG; wrong operand counts and operands a function refuses give E_FAIL. A bare "A"
    // or "(((A)))" also fails, as it holds no operation to make a template from. In "x-y + 1" the
    // minus splits the name, so the variable x-y is not found. slope takes a plain number as its z
    // factor: the product 2 * 3 is refused, although its value would be positive.
    const Row rows[] = {
        {L"", {L"A"}, E_INVALIDARG},
        {L"   ", {L"A"}, E_INVALIDARG},
        {L"(A + B", {L"A", L"B"}, E_INVALIDARG},
        {L"A + B)", {L"A", L"B"}, E_INVALIDARG},
        {L"((A)))", {L"A"}, E_INVALIDARG},
        {L")", {L"A"}, E_INVALIDARG},
        {L"A +", {L"A"}, E_FAIL},
        {L"C + A", {L"A"}, E_INVALIDARG},
        {L"foo(A)", {L"A"}, E_INVALIDARG},
        {L"con(A, B)", {L"A", L"B"}, E_FAIL},
        {L"abs(A, B)", {L"A", L"B"}, E_FAIL},
        {L"A, B", {L"A", L"B"}, E_FAIL},
        {L"slope(A)", {L"A"}, E_FAIL},
        {L"slope(A, B)", {L"A", L"B"}, E_FAIL},
        {L"slope(A, 2 * 3)", {L"A"}, E_FAIL},
        {L"slope(A, -0.5)", {L"A"}, E_FAIL},
        {L"curv_prof(A, -1)", {L"A"}, E_FAIL},
        {L"focal_mean(A, 3)", {L"A"}, E_FAIL},
        {L"focal_max(A, 3, 1e20)", {L"A"}, E_FAIL},
        {L"A", {L"A"}, E_FAIL},
        {L"x-y + 1", {L"x-y"}, E_INVALIDARG},
        {L"min + 1", {L"min"}, E_FAIL},
        // Names are never read as patterns: brackets and backslashes are plain characters.
        {L"a]b + 1", {L"a]b"}, S_OK},
        {L"a\\b * 2", {L"a\\b"}, S_OK},
        {L"(((A)))", {L"A"}, E_FAIL},
        {L"2 + 3", {L"A"}, S_OK},
        {L"A >= -1", {L"A"}, S_OK},
        {L"A ** -1", {L"A"}, S_OK},
        {L"A == -B", {L"A", L"B"}, S_OK},
        {L"1.5e-3 * A", {L"A"}, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.expression));
        EXPECT_EQ(row.expected, Build(row.expression, row.names));
        // Ties the template to the code in both directions: success must hand one out and failure
        // must leave none.
        EXPECT_EQ(row.expected == S_OK, static_cast<bool>(m_template));
    }
    // Lists that do not pair up.
    IRasterFunctionTemplate* out = nullptr;
    RasterCalculator engine;
    // Two names against one object. m_variables still holds the variables of the last row built
    // above, so its first entry is a live one.
    EXPECT_EQ(E_INVALIDARG, engine.BuildExpressionTemplate(BString(L"A"), Names({L"A", L"B"}).Get(),
                                                           Objects({m_variables[0].Get()}).Get(), &out));
    EXPECT_EQ(E_INVALIDARG, engine.BuildExpressionTemplate(BString(L"1"), Names({}).Get(), Objects({}).Get(), &out));
    EXPECT_EQ(E_INVALIDARG, engine.BuildExpressionTemplate(BString(L"1"), nullptr, nullptr, &out));
    // The same null lists gave E_INVALIDARG one call earlier, so a missing output pointer is
    // reported ahead of bad lists.
    EXPECT_EQ(E_POINTER, engine.BuildExpressionTemplate(BString(L"1"), nullptr, nullptr, nullptr));
}

TEST_F(Engine, ACallersScalarIsANumberOperandAlsoByReference)
{
    // The by-reference variants below store the addresses of these two locals, so both must
    // outlive the rows.
    double fraction = 2.5;
    LONG whole = 3;
    // Sets the type tag and the address by hand. The target must match the tag: a double for
    // VT_R8, a LONG for VT_I4.
    auto reference = [](VARTYPE type, void* target) {
        Variant value;
        value.vt = type | VT_BYREF;
        value.byref = target;
        return value;
    };
    struct Row {
        const char* name;
        Variant value;
        HRESULT expected;
        double zFactor;
    };
    // A scalar object bound to the name Z must serve as slope's z factor just as a literal would;
    // the integer 3 arrives as 3.0. The text "2" is refused although it reads as a number.
    const Row rows[] = {
        {"a double", Variant(1.5), S_OK, 1.5},
        {"a double by reference", reference(VT_R8, &fraction), S_OK, 2.5},
        {"an integer by reference", reference(VT_I4, &whole), S_OK, 3.0},
        {"a text", Variant(L"2"), E_FAIL, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto z = Create<IScalar>(CLSID_Scalar);
        ASSERT_EQ(S_OK, z->put_Value(row.value));
        auto a = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        ComPtr<IRasterFunctionTemplate> made;
        EXPECT_EQ(row.expected, RasterCalculator().BuildExpressionTemplate(
                                    BString(L"slope(A, Z)"), Names({L"A", L"Z"}).Get(),
                                    Objects({a.Get(), z.Get()}).Get(), made.Put()));
        if (row.expected != S_OK)
            continue;
        ASSERT_TRUE(made);
        double zFactor = 0;
        ComPtr<IUnknown> arguments;
        made->get_Arguments(arguments.Put());
        // Read back from the compiled arguments, which proves that the value itself got through
        // and not merely that the build succeeded.
        QueryTo<ISlopeFunctionArguments>(arguments.Get())->get_ZFactor(&zFactor);
        EXPECT_EQ(row.zFactor, zFactor);
    }
}

// A z factor that is no number or that the arguments refuse fails the generator with nothing
// handed out: neither the function nor its arguments.
TEST(CalculatorExtensions, AZFactorTheArgumentsRefuseLeavesNothingMade)
{
    using Generator = HRESULT (*)(IArray*, ComPtr<IRasterFunction>&, ComPtr<IUnknown>&);
    struct Row {
        const char* name;
        Generator generator;
        Variant z;
        HRESULT expected;
    };
    // The refusal is E_INVALIDARG at this level, while the same negative z written in an
    // expression, as in slope(A, -0.5), comes out of the engine as E_FAIL. Zero is accepted, so
    // the limit lies below it.
    const Row rows[] = {
        {"slope, a negative z", RasterCalculator::OperatorXtensions::SlopeFxGenImpl, Variant(-0.5), E_INVALIDARG},
        {"curv_std, a negative z", RasterCalculator::OperatorXtensions::CurvatureStdFxGenImpl, Variant(-1.0),
         E_INVALIDARG},
        {"slope, a text", RasterCalculator::OperatorXtensions::SlopeFxGenImpl, Variant(L"2"), E_INVALIDARG},
        {"curv_plan, a zero z", RasterCalculator::OperatorXtensions::CurvaturePlanarFxGenImpl, Variant(0.0), S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto dem = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        auto z = Create<IScalar>(CLSID_Scalar);
        ASSERT_EQ(S_OK, z->put_Value(row.z));
        // Both outputs start out filled, so finding them empty after a failure proves that the
        // generator cleared them and did not just leave them alone.
        ComPtr<IRasterFunction> function = Create<IRasterFunction>(CLSID_IdentityFunction);
        ComPtr<IUnknown> arguments = dem.As<IUnknown>();  // stale values the generator must drop
        EXPECT_EQ(row.expected, row.generator(Objects({dem.Get(), z.Get()}).Get(), function, arguments));
        EXPECT_EQ(row.expected == S_OK, static_cast<bool>(function));
        EXPECT_EQ(row.expected == S_OK, static_cast<bool>(arguments));
    }
}

// A map value becomes an operand object: an object as itself, a number (also behind a reference,
// then copied out of it) as a new scalar; anything else, a dispatch object included, is refused.
TEST(CalculatorMapValues, AnObjectIsItselfANumberAScalarAnythingElseIsRefused)
{
    double fraction = 2.5;
    Variant byReference;
    byReference.vt = VT_R8 | VT_BYREF;
    byReference.pdblVal = &fraction;
    const auto object = Create<IUnknown>(CLSID_Pnt);
    Variant dispatch(object.Get());
    // Changing the tag alone keeps the reference count in balance, since clearing a VT_DISPATCH
    // variant releases the stored pointer just as clearing a VT_UNKNOWN one does.
    dispatch.vt = VT_DISPATCH;  // the same object, offered as a dispatch object
    struct Row {
        const char* name;
        Variant value;
        HRESULT expected;
        // The type the new scalar must hold. VT_EMPTY means that no scalar is expected: either the
        // value is refused or the object itself comes back.
        VARTYPE scalarType;
    };
    const Row rows[] = {
        {"an object", Variant(object.Get()), S_OK, VT_EMPTY},
        {"an integer", Variant(7, VT_I4), S_OK, VT_I4},
        {"a double by reference", byReference, S_OK, VT_R8},
        {"a text", Variant(L"7"), E_INVALIDARG, VT_EMPTY},
        {"a dispatch object", dispatch, E_INVALIDARG, VT_EMPTY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IUnknown> made;
        ASSERT_EQ(row.expected, RasterCalculator::GetValueAsObject(row.value, &made));
        EXPECT_EQ(row.expected == S_OK, made != nullptr);
        if (row.scalarType == VT_EMPTY) {
            if (made) {
                EXPECT_EQ(object.Get(), made.Get());
            }
            continue;
        }
        Variant held;
        ASSERT_EQ(S_OK, QueryTo<IScalar>(made.Get())->get_Value(&held));
        // For the double by reference this must be plain VT_R8. A leftover VT_BYREF bit would mean
        // that the scalar still points at the caller's variable.
        EXPECT_EQ(row.scalarType, held.vt);
    }
}

TEST_F(Engine, TheRootIsNamedAndDescribedWithTheTextAndTheRecurringInputs)
{
    struct Row {
        const wchar_t* expression;
        const wchar_t* description;
        bool rootBuffered;
    };
    // The description joins the rewritten text and the names used more than once, separated by
    // commas: in A * B + A that is A alone, in A + B + A + B it is A,B. With no such name the list
    // is empty but the space before it stays. A recurring input does not by itself make the root
    // buffered, as A + A shows.
    const Row rows[] = {
        {L"Con(A>0,A,-B)*2", L"XPRSN:= Con ( A > 0 , A , u- B ) * 2 RCRVN:= A", true},
        {L"A + B", L"XPRSN:= A + B RCRVN:= ", false},
        {L"A + A", L"XPRSN:= A + A RCRVN:= A", false},
        {L"A * B + A", L"XPRSN:= A * B + A RCRVN:= A", false},
        {L"A + B + A + B", L"XPRSN:= A + B + A + B RCRVN:= A,B", true},
        {L"-5", L"XPRSN:= u- 5 RCRVN:= ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.expression));
        ASSERT_EQ(S_OK, Build(row.expression));
        BString name;
        m_template.As<IRasterFunction>()->get_Name(&name);
        EXPECT_STREQ(c_CalculatorOutputName, static_cast<BSTR>(name));
        EXPECT_EQ(Narrow(row.description), Narrow(Description()));
        EXPECT_EQ(row.rootBuffered, Buffered(Arguments(m_template.Get()).Get()));
    }
}

TEST_F(Engine, ASubexpressionWrittenTwiceIsOneBufferedNode)
{
    ASSERT_EQ(S_OK, Build(L"min(A,B) + MIN(A,B)"));
    auto first = Operand(m_template.Get(), 0), second = Operand(m_template.Get(), 1);
    // Equal pointers mean that both operands are one node, although the second call is written in
    // capitals.
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_TRUE(Buffered(Arguments(first.Get()).Get()));
    // The buffer reads a copy of the node's former computation.
    ComPtr<IUnknown> former;
    // The shared node keeps its identity and becomes the buffer, while its earlier function moves
    // to the template behind get_Raster. The description {min(A,B)} identifies that inner
    // computation.
    QueryTo<IBufferedRasterFunctionArguments>(Arguments(first.Get()).Get())->get_Raster(former.Put());
    BString description;
    ComPtr<IRasterFunction> function;
    QueryTo<IRasterFunctionTemplate>(former.Get())->get_Function(function.Put());
    function->get_Description(&description);
    EXPECT_STREQ(L"{min(A,B)}", static_cast<BSTR>(description));
}

TEST_F(Engine, ConstantsGetTheDefaultRasterInfo)
{
    ASSERT_EQ(S_OK, Build(L"5"));
    ComPtr<IRasterFunction> function;
    m_template->get_Function(function.Put());
    GUID clsid{};
    QueryTo<IPersist>(function.Get())->GetClassID(&clsid);
    EXPECT_EQ(CLSID_ConstantFunction, clsid);
    Variant info;
    QueryTo<IRasterFunctionArguments>(Arguments(m_template.Get()).Get())->GetValue(L"RasterInfo", &info);
    // Both sides are taken as IUnknown because COM guarantees equal pointers for one object on
    // that interface alone. The object must be the very one that Build passed under the default
    // raster info's name.
    EXPECT_EQ(m_variables.back().As<IUnknown>().Get(), QueryTo<IUnknown>(info.punkVal).Get());

    // An operation on constants alone has no raster to take its extent from, so the sum needs the
    // default raster info as well.
    ASSERT_EQ(S_OK, Build(L"2 + 3"));
    Variant sumInfo;
    QueryTo<IRasterFunctionArguments>(Arguments(m_template.Get()).Get())->GetValue(L"RasterInfo", &sumInfo);
    EXPECT_EQ(m_variables.back().As<IUnknown>().Get(), QueryTo<IUnknown>(sumInfo.punkVal).Get());
    ASSERT_EQ(S_OK, Build(L"A + 3"));
    Variant none;
    QueryTo<IRasterFunctionArguments>(Arguments(m_template.Get()).Get())->GetValue(L"RasterInfo", &none);
    // With A among the operands no default is set, and the variant stays empty.
    EXPECT_EQ(VT_EMPTY, none.vt);
}

TEST(CalculatorEngine, WithoutADefaultRasterInfoConstantsCoverTheWorldAtOneDegree)
{
    RasterCalculator::VariableMap variables;
    // The name is present but holds a number instead of an object, which must lead to the fallback
    // just as a missing entry would.
    variables.emplace(c_DefaultRasterInfo, Variant(3.0));
    ComPtr<IRasterInfo> info = QueryTo<IRasterInfo>(RasterCalculator::GetDefaultRasterInfo(variables).Get());
    ASSERT_TRUE(info);
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    // Comparing the four coordinates as vectors checks them in one expectation and prints them
    // together on a mismatch.
    EXPECT_EQ((std::vector<double>{-180, -90, 180, 90}), (std::vector<double>{xMin, yMin, xMax, yMax}));
    ComPtr<IPnt> cell;
    info->get_CellSize(cell.Put());
    double cx = 0, cy = 0;
    cell->QueryCoords(&cx, &cy);
    EXPECT_EQ(1.0, cx);
    EXPECT_EQ(1.0, cy);
    // The type and the band count start at values other than the expected ones, so a getter that
    // writes nothing is noticed.
    rstPixelType type = PT_UCHAR;
    LONG bands = 0;
    info->get_PixelType(&type);
    info->get_BandCount(&bands);
    EXPECT_EQ(PT_UNKNOWN, type);
    EXPECT_EQ(1, bands);
    ComPtr<ISpatialReference> spatialReference;
    info->get_NativeSpatialReference(spatialReference.Put());
    LONG code = 0;
    ASSERT_TRUE(spatialReference);
    spatialReference->get_FactoryCode(&code);
    // 4326 is the EPSG code of WGS 84, whose unit is the degree; this is what makes the extent the
    // whole world and the cell one degree wide.
    EXPECT_EQ(4326, code);
}

namespace {

// A spatial reference environment that answers every system as made but hands out none.
class EmptyHandedFactory final : public PlatformObject<EmptyHandedFactory, ISpatialReferenceFactory2> {
public:
    // Success with a null pointer is the case that a test of the HRESULT alone would miss. The
    // methods of this class all answer alike, so the outcome does not depend on which one the
    // caller picks.
    HRESULT CreateGeographicCoordinateSystem(LONG, IGeographicCoordinateSystem** system) override
    {
        *system = nullptr;
        return S_OK;
    }
    HRESULT CreateProjectedCoordinateSystem(LONG, IProjectedCoordinateSystem** system) override
    {
        *system = nullptr;
        return S_OK;
    }
    HRESULT CreateSpatialReference(LONG, ISpatialReference** system) override
    {
        *system = nullptr;
        return S_OK;
    }
    HRESULT CreateSpatialReferenceFromWKT(LPCWSTR, ISpatialReference** system) override
    {
        *system = nullptr;
        return S_OK;
    }
};

}  // namespace

TEST(CalculatorEngine, AFallbackWithoutItsCoordinateSystemIsReportedAndNotMade)
{
    // Set up ahead of the call, so that the spatial reference environment created inside it is
    // this factory.
    PlatformClassReplaced<CLSID_SpatialReferenceEnvironment> replaced(
        &PlatformClassFactory<EmptyHandedFactory>::GetClassObject);
    ComPtr<IRasterInfo> info;
    const auto lines = CaptureDebugLines([&] { info = RasterCalculator::GetFallbackRasterInfo(1.0, 1.0, PT_UNKNOWN); });
    EXPECT_FALSE(info);
    // The whole list is compared, so exactly one line may be written: the failed query for the
    // geographic system, with E_POINTER for the null object.
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IGeographicCoordinateSystem, E_POINTER)}, lines);
}

TEST(CalculatorEngine, ToRasterOfNoTemplateFailsAndGivesNoRaster)
{
    auto held = Create<IRaster>(CLSID_GenericRaster);
    // A bare copy of the pointer, with no reference of its own; held stays the owner. It starts
    // non-null so that the check below proves that ToRaster overwrote it.
    IRaster* raster = held.Get();
    EXPECT_EQ(E_FAIL, RasterCalculator::ToRaster(nullptr, &raster));
    EXPECT_EQ(nullptr, raster);
    // The missing output pointer is reported ahead of the missing template, which by itself gives
    // E_FAIL.
    EXPECT_EQ(E_POINTER, RasterCalculator::ToRaster(nullptr, nullptr));
}

TEST(CalculatorEngine, HashesOfTextsAndNameSets)
{
    // The value is above 2147483647, so the hash must reach the double as an unsigned 32-bit
    // number; taken as signed it would turn negative.
    EXPECT_EQ(4216411921.0, RasterCalculator::GetHashCode(L"abc"));
    EXPECT_EQ(0.0, RasterCalculator::GetHashCode(L""));
    EXPECT_EQ(1529435739.0, RasterCalculator::GetHashCode(Names({L"a", L"b"}).Get()));
    // Same value as for a, b: the order of the names does not count.
    EXPECT_EQ(1529435739.0, RasterCalculator::GetHashCode(Names({L"b", L"a"}).Get()));
    // A repeated name does count, so the list is not reduced to its distinct names before hashing.
    EXPECT_NE(1529435739.0, RasterCalculator::GetHashCode(Names({L"a", L"a", L"b"}).Get()));
    EXPECT_EQ(0.0, RasterCalculator::GetHashCode(Names({}).Get()));
}
