// The calculator's compilation of expressions of 10 to 100,000 terms into templates (the engine
// alone: no raster is opened or read). Two shapes over one input A and distinct literals:
//   Balanced: ((A * 1 + A * 2) + (A * 3 + A * 4)) + ..., a tree of depth log2(terms) that
//     compiles at every size into terms * 2 - 1 nodes;
//   Chain: A * 1 + A * 2 + A * 3 + ..., nested one level per term, which compiles up to the
//     engine's depth cap and is refused beyond it.
// Time per term that stays flat from 10 to 100,000 terms is the linear growth the engine keeps;
// the counter "nodes" is the size of the compiled template (0 where the text was refused).
// BM_Bind times the whole Bind of the calculator function on the balanced shape over a small
// raster, the cached template dropped before each: compile, clone, store and the bind of every
// node of the template through the function raster dataset.
#include "bench/BenchSupport.h"
#include "calculator/RasterCalculator.h"
#include "interfaces/calculator.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::wstring Term(long i) { return L"A * " + std::to_wstring(i); }

// Terms first .. first + count - 1, summed as a balanced tree.
std::wstring Balanced(long first, long count)
{
    if (count == 1)
        return Term(first);
    const long half = count / 2;
    return L"(" + Balanced(first, half) + L") + (" + Balanced(first + half, count - half) + L")";
}

std::wstring Chain(long count)
{
    std::wstring text = Term(1);
    for (long i = 2; i <= count; ++i)
        text += L" + " + Term(i);
    return text;
}

void Compile(benchmark::State& state, const std::wstring& expression)
{
    auto names = Create<IStringArray>(CLSID_StrArray);
    auto values = Create<IArray>(CLSID_Array);
    for (const wchar_t* name : {L"A", c_DefaultRasterInfo}) {
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Name(name);
        names->Add(name);
        values->Add(variable.Get());
    }
    const BString text(expression.c_str());
    HRESULT hr = S_OK;
    for (auto _ : state) {
        ComPtr<IRasterFunctionTemplate> made;
        hr = RasterCalculator().BuildExpressionTemplate(text, names.Get(), values.Get(), made.Put());
        benchmark::DoNotOptimize(made.Get());
    }
    const double terms = static_cast<double>(state.range(0));
    state.counters["nodes"] = SUCCEEDED(hr) ? terms * 2 - 1 : 0;
    state.counters["per_term"] = benchmark::Counter(terms, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["text_kb"] = static_cast<double>(expression.size()) / 1024;
}

void BM_Bind(benchmark::State& state)
{
    const long terms = static_cast<long>(state.range(0));
    const std::vector<double> values(16 * 16, 1.0);
    ComPtr<IRasterDataset> input = MemoryRaster(L"A", 16, 16, PT_DOUBLE, values.data());
    auto rasters = Create<IArray>(CLSID_Array);
    auto names = Create<IStringArray>(CLSID_StrArray);
    rasters->Add(input.Get());
    names->Add(L"A");
    auto arguments = Create<IRasterCalculatorFunctionArguments>(CLSID_RasterCalculatorFunctionArguments);
    arguments->putref_Rasters(rasters.Get());
    arguments->putref_InputNames(names.Get());
    arguments->put_Expression(Balanced(1, terms).c_str());
    HRESULT hr = S_OK;
    for (auto _ : state) {
        auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
        hr = function->Bind(arguments.Get());
        state.PauseTiming();
        arguments.As<IRasterFunctionArguments>()->Remove(L"__prevcomputeprops__");
        function = nullptr;
        state.ResumeTiming();
    }
    state.counters["bound"] = SUCCEEDED(hr) ? 1 : 0;
    state.counters["per_operation"] = benchmark::Counter(static_cast<double>(terms * 2 - 1),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_Balanced(benchmark::State& state) { Compile(state, Balanced(1, static_cast<long>(state.range(0)))); }
void BM_Chain(benchmark::State& state) { Compile(state, Chain(static_cast<long>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_Balanced)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bind)->Arg(100)->Arg(1563)->Arg(6250)->Arg(12500)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
