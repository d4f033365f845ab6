// The calculator at scale: long chains of operations bind and compute in the order written, and
// hostile texts (megabytes of digits, sums and nestings far deeper than any real expression,
// parentheses that never close, the engine's own placeholders) answer a code without exhausting
// the stack, the memory or the time. The work of every case is linear in its text, so the table
// runs in seconds; the bounds themselves are measured outside the tests.
#include "calculator/RasterCalculator.h"
#include "interfaces/adapters.h"

#include "tests/calculator/CalculatorTestSupport.h"
#include "tests/functions/mosaic/MergeTestSupport.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace calculator_test;

namespace {

std::wstring Repeated(const std::wstring& piece, size_t count)
{
    std::wstring text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// first op first op ... first, count times first.
std::wstring Chain(const std::wstring& first, const std::wstring& op, size_t count)
{
    return first + Repeated(op + first, count - 1);
}

// A tree of 2^levels terms, each level the one below plus itself times a number.
std::wstring Balanced(int levels)
{
    std::wstring text = L"A";
    for (int level = 0; level < levels; ++level)
        text = L"(" + text + L") + (" + text + L" * " + std::to_wstring(level) + L")";
    return text;
}

struct HostileCase {
    const char* what;
    std::function<std::wstring()> text;
    HRESULT expected;
};

const HostileCase c_hostileCases[] = {
    {"1 MB of digits", [] { return Repeated(L"9", 1 << 20); }, E_INVALIDARG},
    {"1 MB of digits with a point", [] { return L"A + " + Repeated(L"9", 1 << 19) + L"." + Repeated(L"9", 1 << 19); }, E_INVALIDARG},
    {"a sum as deep as the engine takes", [] { return Chain(L"A", L"+", RasterCalculator::c_maximumDepth + 1); }, S_OK},
    {"a sum one term deeper", [] { return Chain(L"A", L"+", RasterCalculator::c_maximumDepth + 2); }, E_INVALIDARG},
    {"a sum of 10,000 terms", [] { return Chain(L"A", L"+", 10000); }, E_INVALIDARG},
    {"a sum of 100,000 terms", [] { return Chain(L"A", L"+", 100000); }, E_INVALIDARG},
    {"1 MB of literals summed", [] { return Chain(L"1.5e-3", L"+", 150000); }, E_INVALIDARG},
    {"2 ** 2 ** ... 100,000 deep", [] { return Chain(L"2", L"**", 100000); }, E_INVALIDARG},
    {"abs( as deep as the engine takes",
     [] { return Repeated(L"abs(", RasterCalculator::c_maximumDepth) + L"A" + Repeated(L")", RasterCalculator::c_maximumDepth); },
     S_OK},
    {"abs( 10,000 deep", [] { return Repeated(L"abs(", 10000) + L"A" + Repeated(L")", 10000); }, E_INVALIDARG},
    {"abs( 100,000 deep", [] { return Repeated(L"abs(", 100000) + L"A" + Repeated(L")", 100000); }, E_INVALIDARG},
    {"u- 100,000 deep", [] { return Repeated(L"-", 100000) + L"A"; }, E_INVALIDARG},
    {"100,000 unclosed parentheses", [] { return Repeated(L"(", 100000) + L"A"; }, E_INVALIDARG},
    {"100,000 unopened parentheses", [] { return L"A" + Repeated(L")", 100000); }, E_INVALIDARG},
    {"abs( never closed", [] { return Repeated(L"abs(", 100000) + L"A"; }, E_INVALIDARG},
    // A wide expression of shallow depth compiles (8,190 operations, few of them distinct); one
    // of a megabyte asks for too many nodes.
    {"a balanced tree of 4,096 terms", [] { return Balanced(12); }, S_OK},
    {"a balanced tree of 65,536 terms", [] { return Balanced(16); }, E_INVALIDARG},
    // The engine's placeholders are no literals when a user types them.
    {"a literal's placeholder", [] { return std::wstring(L"1e5 + __nUm0__"); }, E_INVALIDARG},
    {"a literal's placeholder alone", [] { return std::wstring(L"__nUm0__"); }, E_INVALIDARG},
};

HRESULT Compile(const std::wstring& expression, ComPtr<IRasterFunctionTemplate>* made)
{
    std::vector<IUnknown*> values;
    std::vector<ComPtr<IRasterFunctionVariable>> variables;
    const std::vector<std::wstring> names = {L"A", L"B", c_DefaultRasterInfo};
    for (const std::wstring& name : names) {
        variables.push_back(Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable));
        variables.back()->put_Name(name.c_str());
        values.push_back(variables.back().Get());
    }
    return RasterCalculator().BuildExpressionTemplate(BString(expression.c_str()), Names(names).Get(),
                                                      Objects(values).Get(), made->Put());
}

std::wstring DescriptionOf(IUnknown* node)
{
    ComPtr<IRasterFunction> function;
    QueryTo<IRasterFunctionTemplate>(node)->get_Function(function.Put());
    BString text;
    function->get_Description(&text);
    return text ? std::wstring(static_cast<BSTR>(text)) : L"";
}

// The first operand of a node's operation, past the buffer the node may compute through.
ComPtr<IUnknown> FirstOperand(IUnknown* node)
{
    ComPtr<IUnknown> arguments;
    QueryTo<IRasterFunctionTemplate>(node)->get_Arguments(arguments.Put());
    if (ComPtr<IBufferedRasterFunctionArguments> buffered = QueryTo<IBufferedRasterFunctionArguments>(arguments.Get())) {
        ComPtr<IUnknown> computed;
        buffered->get_Raster(computed.Put());
        return FirstOperand(computed.Get());
    }
    Variant rasters;
    QueryTo<IRasterFunctionArguments>(arguments.Get())->GetValue(L"Rasters", &rasters);
    ComPtr<IUnknown> element;
    if (ComPtr<IArray> array = QueryTo<IArray>(rasters.vt == VT_UNKNOWN ? rasters.punkVal : nullptr))
        array->get_Element(0, element.Put());
    return element;
}

}  // namespace

TEST(CalculatorHostileExpressions, AnswerACodeOrCompileInLinearWork)
{
    for (const HostileCase& row : c_hostileCases) {
        SCOPED_TRACE(row.what);
        ComPtr<IRasterFunctionTemplate> made;
        EXPECT_EQ(row.expected, Compile(row.text(), &made));
        EXPECT_EQ(row.expected == S_OK, static_cast<bool>(made));
    }
}

TEST(CalculatorHostileExpressions, NodeNamesGrowWithTheOperationNotTheSubexpression)
{
    ComPtr<IRasterFunctionTemplate> made;
    const size_t terms = RasterCalculator::c_maximumDepth + 1;
    ASSERT_EQ(S_OK, Compile(Chain(L"A", L"+", terms), &made));
    // Down the chain from the root: every name is short, and a name that would repeat a long one
    // refers to it.
    size_t nodes = 0, longest = 0;
    for (ComPtr<IUnknown> node = FirstOperand(made.Get()); QueryTo<IRasterFunctionTemplate>(node.Get());
         node = FirstOperand(node.Get())) {
        ++nodes;
        longest = std::max(longest, DescriptionOf(node.Get()).size());
    }
    EXPECT_EQ(terms - 2, nodes);
    EXPECT_LE(longest, RasterCalculator::c_longestRepeatedName + 20);
    // Short names stay the whole subexpression's canonical text.
    ASSERT_EQ(S_OK, Compile(L"abs(A) + B * 2 - A", &made));
    EXPECT_EQ(L"{+({abs(A)},{*(B,2)})}", DescriptionOf(FirstOperand(made.Get()).Get()));
}

namespace {

// count single-band 64-bit float rasters of 7 x 5 cells in memory, with values that make the
// order of the additions show in the last bits; *values holds them all, raster after raster.
std::vector<ComPtr<IRasterDataset>> SumInputs(const TestFolder& folder, size_t count, std::vector<double>* values)
{
    std::vector<ComPtr<IRasterDataset>> inputs;
    for (size_t i = 0; i < count; ++i) {
        auto value = [i](LONG, LONG x, LONG y) { return 1.0 / (3.0 + static_cast<double>(i) + x * 0.7 + y * 1.3) * (i % 3 ? 1e4 : 1e-3); };
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 7; ++x)
                values->push_back(value(0, x, y));
        inputs.push_back(CreateFilledDataset(
            folder, {L"m" + std::to_wstring(i), 7, 5, 1, PT_DOUBLE, 500000, 4000000, 10, std::nullopt, value}, L"MEM"));
    }
    return inputs;
}

// numpy's sum of the rasters in values, added one raster at a time from the first.
std::vector<double> NumpyLeftSum(const TestFolder& folder, const std::vector<double>& values, size_t count)
{
    auto path = [&](const wchar_t* name) {
        const std::wstring wide = folder.File(name);
        return std::string(wide.begin(), wide.end());
    };
    const std::string in = path(L"in.f64"), out = path(L"out.f64"), script = path(L"sum.py");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                              static_cast<std::streamsize>(values.size() * sizeof(double)));
    std::ofstream(script) << "import functools, sys, numpy\n"
                             "stack = numpy.fromfile(sys.argv[1], dtype='<f8').reshape(int(sys.argv[3]), -1)\n"
                             "functools.reduce(numpy.add, stack).tofile(sys.argv[2])\n";
    RunTool("/usr/bin/python3.11 '" + script + "' '" + in + "' '" + out + "' " + std::to_string(count));
    std::vector<double> sum(values.size() / count);
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(sum.data()),
                                              static_cast<std::streamsize>(sum.size() * sizeof(double)));
    return sum;
}

}  // namespace

TEST(CalculatorLongChains, SumsOfManyRastersEqualNumpyAddingInTheOrderWritten)
{
    for (size_t count : {size_t(16), size_t(100), RasterCalculator::c_maximumDepth + 1}) {
        SCOPED_TRACE(count);
        TestFolder folder;
        std::vector<double> values;
        const auto datasets = SumInputs(folder, count, &values);
        std::vector<std::wstring> names;
        std::vector<IUnknown*> inputs;
        std::wstring expression;
        for (size_t i = 0; i < count; ++i) {
            names.push_back(L"M" + std::to_wstring(i + 1));
            inputs.push_back(datasets[i].Get());
            expression += (i ? L" + " : L"") + names.back();
        }
        const std::vector<double> expected = NumpyLeftSum(folder, values, count);
        auto arguments = CalculatorArguments(expression, names, inputs);
        // The second bind takes the compiled template from the arguments' cache.
        for (int bind = 0; bind < 2; ++bind) {
            const std::vector<Plane> planes = Calculate(arguments.Get(), 4);
            ASSERT_EQ(1u, planes.size());
            ASSERT_EQ(expected.size(), planes[0].values.size());
            for (size_t n = 0; n < expected.size(); ++n)
                ASSERT_EQ(expected[n], planes[0].values[n]) << "cell " << n << ", bind " << bind;
        }
    }
}

// The deepest sum the engine takes compiles, binds, reads, comes back from the arguments' cache and
// is released on the stack of a worker thread: every recursion over the levels of a template fits.
TEST(CalculatorLongChains, TheDeepestSumRunsOnASmallStack)
{
    TestFolder folder;
    std::vector<double> values;
    const auto datasets = SumInputs(folder, 2, &values);
    const size_t terms = RasterCalculator::c_maximumDepth + 1, cells = values.size() / 2;
    std::wstring expression = L"M1";
    std::vector<double> expected(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(cells));
    for (size_t i = 1; i < terms; ++i) {
        expression += i % 2 ? L" + M2" : L" + M1";
        for (size_t n = 0; n < cells; ++n)
            expected[n] += values[(i % 2) * cells + n];
    }
    auto arguments = CalculatorArguments(expression, {L"M1", L"M2"}, {datasets[0].Get(), datasets[1].Get()});
    RunOnSmallStack([&] {
        // The second bind takes the compiled template from the arguments' cache.
        for (int bind = 0; bind < 2; ++bind) {
            const std::vector<Plane> planes = Calculate(arguments.Get(), 4);
            ASSERT_EQ(1u, planes.size());
            EXPECT_EQ(expected, planes[0].values) << "bind " << bind;
        }
    });
}
