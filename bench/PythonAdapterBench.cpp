// Raster functions written in Python against the library's own, in one process, read whole
// through their function raster datasets in the datasets' own blocks:
// - a pass-through script over an in-memory 4096 x 4096 raster of 32-bit floats against the
//   identity function (the goal: at most 1.5 times its time);
// - the NDVI example written in numpy (examples/python/ndvi.py) against the NDVI function
//   (scientific output) over two in-memory 4096 x 4096 bands of 16-bit integers.
// The ratios of their times are printed at the end.
#include "bench/BenchSupport.h"

#include "interfaces/bandmath.h"
#include "interfaces/function.h"
#include "interfaces/python.h"
#include "platform/framework/Variant.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

constexpr LONG c_size = 4096;
constexpr double c_passThroughGoal = 1.5;

const char* const c_passThrough = R"PY(
class PassThrough:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].bands[0][None]}
)PY";

struct Reader {
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position = Create<IPnt>(CLSID_Pnt);
    LONG blockWidth = 0;
    LONG blockHeight = 0;

    Reader(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        auto size = Create<IPnt>(CLSID_Pnt);
        auto data = dataset.As<IRasterDataset3>();
        if (!function || !arguments || !dataset || FAILED(dataset->Init(function, arguments)) || !data ||
            FAILED(data->get_BlockWidth(&blockWidth)) || FAILED(data->get_BlockHeight(&blockHeight)) ||
            FAILED(size->SetCoords(blockWidth, blockHeight)) || FAILED(data->CreateFullRaster(raster.Put())) ||
            FAILED(raster->CreatePixelBlock(size.Get(), block.Put())))
            raster = nullptr;
    }

    bool ReadAll()
    {
        for (LONG row = 0; row < c_size; row += blockHeight)
            for (LONG column = 0; column < c_size; column += blockWidth) {
                position->SetCoords(column, row);
                if (FAILED(raster->Read(position.Get(), block.Get())))
                    return false;
            }
        return true;
    }
};

std::map<std::string, double> g_ratios;

// Times the two readers in turn, pass after pass, and keeps the ratio of the script's time.
void Interleaved(benchmark::State& state, const std::string& name, Reader& native, Reader& script)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration nativeTime{}, scriptTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool nativeRead = native.ReadAll();
        const Clock::time_point middle = Clock::now();
        const bool scriptRead = script.ReadAll();
        scriptTime += Clock::now() - middle;
        nativeTime += middle - start;
        if (!nativeRead || !scriptRead) {
            state.SkipWithError("a read failed");
            return;
        }
    }
    const auto perPass = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / state.iterations();
    };
    g_ratios[name] = perPass(scriptTime) / perPass(nativeTime);
    state.counters["native_ms"] = perPass(nativeTime);
    state.counters["python_ms"] = perPass(scriptTime);
    state.counters["ratio"] = g_ratios[name];
    state.counters["block_width"] = script.blockWidth;
    state.counters["block_height"] = script.blockHeight;
}

ComPtr<IRasterFunctionArguments> ScriptArguments(const std::string& module, const wchar_t* className,
                                                 IRasterDataset* raster)
{
    auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
    auto python = arguments.As<IPythonAdapterFunctionArguments>();
    python->put_PythonModule(std::wstring(module.begin(), module.end()).c_str());
    python->put_ClassName(className);
    arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(raster).Get()));
    return arguments;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string passThrough = (std::filesystem::temp_directory_path() / "tovi_bench_pass_through.py").string();
    std::ofstream(passThrough) << c_passThrough;

    std::vector<float> values(static_cast<size_t>(c_size) * c_size);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 9973) * 0.5f;
    std::vector<unsigned short> red(values.size()), nir(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        red[i] = static_cast<unsigned short>(i % 4001 + 1);
        nir[i] = static_cast<unsigned short>((i * 7) % 6007 + 1);
    }
    auto floats = MemoryRaster<float>(L"floats", c_size, c_size, PT_FLOAT, values.data());
    auto bands = MemoryRaster<unsigned short>(L"bands", c_size, c_size, PT_USHORT, {red.data(), nir.data()});
    auto ndviArguments = Create<INDVIFunctionArguments3>(CLSID_NDVIFunctionArguments);
    if (!floats || !bands || !ndviArguments) {
        std::fprintf(stderr, "the benchmark's rasters cannot be made\n");
        return 1;
    }
    ndviArguments->putref_Raster(bands.Get());
    ndviArguments->put_VisibleBandID(0);
    ndviArguments->put_InfraredBandID(1);
    ndviArguments->put_ScientificOutput(1);

    Reader identity(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), floats.Get());
    Reader passing(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(),
                   ScriptArguments(passThrough, L"PassThrough", floats.Get()).Get());
    Reader nativeNdvi(Create<IRasterFunction>(CLSID_NDVIFunction).Get(), ndviArguments.Get());
    Reader numpyNdvi(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(),
                     ScriptArguments(TOVI_SOURCE_DIR "/examples/python/ndvi.py", L"NDVI", bands.Get()).Get());
    if (!identity.raster || !passing.raster || !nativeNdvi.raster || !numpyNdvi.raster || !passing.ReadAll() ||
        !numpyNdvi.ReadAll()) {
        std::fprintf(stderr, "the functions cannot be bound or read\n");
        return 1;
    }
    benchmark::RegisterBenchmark("PassThroughVsIdentity/Interleaved",
                                 [&](benchmark::State& state) { Interleaved(state, "pass-through", identity, passing); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("NumpyNdviVsNdvi/Interleaved",
                                 [&](benchmark::State& state) { Interleaved(state, "ndvi", nativeNdvi, numpyNdvi); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(passThrough);
    if (g_ratios.size() != 2) {
        std::fprintf(stderr, "the comparisons did not run\n");
        return 1;
    }
    std::printf("python pass-through / identity time ratio: %.3f (goal %.2f)\n", g_ratios["pass-through"],
                c_passThroughGoal);
    std::printf("numpy NDVI through the adapter / NDVI function time ratio: %.3f\n", g_ratios["ndvi"]);
    return 0;
}
