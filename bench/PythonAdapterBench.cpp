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

#include <cstdio>
#include <fstream>
#include <map>

namespace {

constexpr LONG c_size = 4096;
constexpr double c_passThroughGoal = 1.5;

// The parameter name "raster" must match the name under which ScriptArguments stores the input.
// Indexing with None adds a leading axis of length one, so the single band is returned as a stack
// of bands without its pixels being copied.
const char* const c_passThrough = R"PY(
class PassThrough:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].bands[0][None]}
)PY";

std::map<std::string, double> g_ratios;

// Both pointers refer to one arguments object: the adapter's interface takes the module path and
// class name, the general one takes the script's own parameters by name. The class name must be
// spelled as in the script.
ComPtr<IRasterFunctionArguments> ScriptArguments(const std::string& module, const wchar_t* className,
                                                 IRasterDataset* raster)
{
    auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
    auto python = arguments.As<IPythonAdapterFunctionArguments>();
    // Each byte of the path becomes one wide character, which leaves an ASCII path unchanged.
    python->put_PythonModule(std::wstring(module.begin(), module.end()).c_str());
    python->put_ClassName(className);
    arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(raster).Get()));
    return arguments;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string passThrough = (std::filesystem::temp_directory_path() / "tovi_bench_pass_through.py").string();
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before a reader asks for it.
    std::ofstream(passThrough) << c_passThrough;

    std::vector<float> values(static_cast<size_t>(c_size) * c_size);
    // Values run from 0 to 4986 in steps of 0.5. The period 9973 is no multiple of the row length,
    // so neighbouring rows differ.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 9973) * 0.5f;
    std::vector<unsigned short> red(values.size()), nir(values.size());
    // Adding 1 keeps both bands above zero, red 1 to 4001 and near infrared 1 to 6007, so the sum
    // NDVI divides by is never zero. Pixel 1000 has 1001 and 994, an index of about -0.0035.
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
    // The band numbers count from zero and follow the order in which the bands were given to
    // MemoryRaster: red first, near infrared second.
    ndviArguments->put_VisibleBandID(0);
    ndviArguments->put_InfraredBandID(1);
    ndviArguments->put_ScientificOutput(1);

    DatasetReader identity(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), floats.Get());
    DatasetReader passing(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(),
                          ScriptArguments(passThrough, L"PassThrough", floats.Get()).Get());
    DatasetReader nativeNdvi(Create<IRasterFunction>(CLSID_NDVIFunction).Get(), ndviArguments.Get());
    DatasetReader numpyNdvi(Create<IRasterFunction>(CLSID_PythonAdapterFunction).Get(),
                            ScriptArguments(TOVI_SOURCE_DIR "/examples/python/ndvi.py", L"NDVI", bands.Get()).Get());
    // The null checks come first, so no read is tried on a reader without a raster. Reading both
    // Python datasets whole once shows a script that fails before anything is timed, and keeps the
    // cost of the first read out of the measurements.
    if (!identity.raster || !passing.raster || !nativeNdvi.raster || !numpyNdvi.raster || !passing.ReadAll() ||
        !numpyNdvi.ReadAll()) {
        std::fprintf(stderr, "the functions cannot be bound or read\n");
        return 1;
    }
    // The library's own function is passed first and the Python one second; the stored ratio is
    // Python's time over the native time, so 30 ms against 20 ms gives 1.5, just at the goal.
    benchmark::RegisterBenchmark("PassThroughVsIdentity/Interleaved",
                                 [&](benchmark::State& state) {
                                     g_ratios["pass-through"] =
                                         InterleavedRatio(state, identity, "native_ms", passing, "python_ms");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    // This pair needs its own native reader, because both sides must compute the index from the
    // same two bands.
    benchmark::RegisterBenchmark("NumpyNdviVsNdvi/Interleaved",
                                 [&](benchmark::State& state) {
                                     g_ratios["ndvi"] = InterleavedRatio(state, nativeNdvi, "native_ms", numpyNdvi,
                                                                         "python_ms");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The script is deleted only after the last pass, when no reader needs it any more.
    std::filesystem::remove(passThrough);
    // Looking up a missing key inserts 0.0, so a comparison that was filtered out on the command
    // line is caught by the same test as one without a usable ratio.
    if (g_ratios["pass-through"] <= 0.0 || g_ratios["ndvi"] <= 0.0) {
        std::fprintf(stderr, "the comparisons did not run\n");
        return 1;
    }
    std::printf("python pass-through / identity time ratio: %.3f (goal %.2f)\n", g_ratios["pass-through"],
                c_passThroughGoal);
    // The numpy comparison has no goal and is only reported; the exit code is 0 whatever the two
    // ratios are, once both exist.
    std::printf("numpy NDVI through the adapter / NDVI function time ratio: %.3f\n", g_ratios["ndvi"]);
    return 0;
}
