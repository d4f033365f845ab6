// NDVI (the NDVI function, scientific output) and a four-term band expression (the band-arithmetic
// function, "B2 * 0.5 - B1 * 0.25 + B1 / (B2 + 1)") over one in-memory raster of two 4096 x 4096
// bands of 32-bit floats: every block of the function raster dataset read through a raster of the
// dataset (objects made by class identifier, as a client makes them), against numpy computing the
// same over the same values in one run (bench/bandmath_numpy.py, run through /usr/bin/python3.11
// or $TOVI_PYTHON). The answers are compared first (within a float rounding for NDVI, which the
// function computes in double; exactly for the expression); then both sides are timed and the
// ratio of the times is printed. Single-threaded on both sides.
#include "bench/BenchSupport.h"
#include "interfaces/bandmath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr LONG c_size = 4096;
constexpr size_t c_pixels = size_t{c_size} * c_size;
// One index runs through this list, readers, tolerances and datasetMs, so their orders must agree.
// The names also serve as answer file suffixes, keys of numpy's timings and benchmark names.
constexpr const char* c_names[] = {"ndvi", "expression"};

// Reflectance-like values 0 .. 1000 in quarters, zeros included, scattered.
float ValueAt(size_t pixel, std::uint32_t band)
{
    std::uint32_t h = static_cast<std::uint32_t>(pixel) * 2654435761u ^ band * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Remainders of 0 to 4000 give 0 to 1000.0; 10 gives 2.5. Quarters are exact in a float, and
    // as no value is negative, the divisor B2 + 1 of the expression is at least 1.
    return static_cast<float>(h % 4001) * 0.25f;
}

struct Inputs {
    std::vector<float> red = std::vector<float>(c_pixels);
    std::vector<float> nir = std::vector<float>(c_pixels);
    ComPtr<IRasterDataset> dataset;
    std::string rawPath = (std::filesystem::temp_directory_path() / "bandmath-bench.raw").string();
    std::map<std::string, double> numpyMs;

    Inputs()
    {
        for (size_t p = 0; p < c_pixels; ++p) {
            red[p] = ValueAt(p, 1);
            nir[p] = ValueAt(p, 2);
        }
        // The order of the vector sets the band numbers that main uses: red is band 0 and nir band
        // 1. The raw file below is written in the same order.
        dataset = MemoryRaster(L"bandmath-bench", c_size, c_size, PT_FLOAT,
                               std::vector<const float*>{red.data(), nir.data()});
        // The stream is closed when the constructor ends, so the file is written out before
        // RunNumpy starts the script.
        std::ofstream raw(rawPath, std::ios::binary);
        raw.write(reinterpret_cast<const char*>(red.data()), static_cast<std::streamsize>(c_pixels * 4));
        raw.write(reinterpret_cast<const char*>(nir.data()), static_cast<std::streamsize>(c_pixels * 4));
    }

    ~Inputs()
    {
        std::error_code ignored;
        std::filesystem::remove(rawPath, ignored);
        for (const char* name : c_names)
            std::filesystem::remove(rawPath + "." + name, ignored);
    }

    bool RunNumpy()
    {
        // RunPythonPeer fills the map, so its size is tested last; one missing timing is enough to
        // fail.
        return RunPythonPeer(TOVI_BENCH_DIR "/bandmath_numpy.py " + rawPath + " " + std::to_string(c_size) + " " +
                                 std::to_string(c_size) + " 3",
                             &numpyMs) &&
               numpyMs.size() == std::size(c_names);
    }

    std::vector<float> NumpyAnswer(const char* name) const
    {
        std::vector<float> answer(c_pixels);
        std::ifstream(rawPath + "." + name, std::ios::binary)
            .read(reinterpret_cast<char*>(answer.data()), static_cast<std::streamsize>(c_pixels * 4));
        return answer;
    }
};

// The function raster dataset of one function over the inputs, read block by block.
struct Reader {
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position = Create<IPnt>(CLSID_Pnt);
    LONG blockWidth = 0;
    LONG blockHeight = 0;
    std::vector<float> output;

    // The struct keeps the raster and not the two pointers, so main can pass a function held only
    // by a temporary. A Reader whose raster is NULL must not be read.
    Reader(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        auto size = Create<IPnt>(CLSID_Pnt);
        if (!function || !arguments || !dataset || !size || !position)
            return;
        auto data = dataset.As<IRasterDataset3>();
        // Each step relies on those before it: the block size exists only after Init, and the
        // pixel block is made by the raster with that size. The reset covers a CreatePixelBlock
        // that fails once the raster has been made.
        if (FAILED(dataset->Init(function, arguments)) || !data || FAILED(data->get_BlockWidth(&blockWidth)) ||
            FAILED(data->get_BlockHeight(&blockHeight)) || FAILED(size->SetCoords(blockWidth, blockHeight)) ||
            FAILED(data->CreateFullRaster(raster.Put())) || FAILED(raster->CreatePixelBlock(size.Get(), block.Put())))
            raster = nullptr;
    }

    bool Read(bool keep)
    {
        auto planes = block.As<IPixelBlockImpl>();
        // Sized anew in each kept pass, so output may be emptied between passes.
        if (keep)
            output.assign(c_pixels, 0.0f);
        for (LONG row = 0; row < c_size; row += blockHeight)
            for (LONG column = 0; column < c_size; column += blockWidth) {
                position->SetCoords(column, row);
                if (FAILED(raster->Read(position.Get(), block.Get())))
                    return false;
                void* pixels = nullptr;
                // A timed pass is done with the block here, so neither the plane lookup nor the
                // copying is part of the measured time.
                if (!keep)
                    continue;
                if (!planes || FAILED(planes->QueryPlane(0, &pixels, nullptr)))
                    return false;
                // With blocks 500 wide, the block at column 4000 has only 96 columns inside the
                // raster; the rest is not copied.
                const LONG w = std::min(blockWidth, c_size - column), h = std::min(blockHeight, c_size - row);
                // The plane is taken as 32-bit floats without asking for its type, so both
                // functions must produce that type. Source rows are blockWidth values apart,
                // output rows c_size.
                for (LONG y = 0; y < h; ++y)
                    std::copy_n(static_cast<const float*>(pixels) + static_cast<size_t>(y) * blockWidth, w,
                                output.data() + static_cast<size_t>(row + y) * c_size + column);
            }
        return true;
    }
};

// The tolerance is absolute up to a magnitude of 1 and relative above it: with 1e-6, a value of
// 0.5 may differ by 1e-6 and one of 400 by 4e-4. With 0 the values must be equal. The negated
// comparison counts a NaN on either side as a mismatch, since comparing with NaN gives false.
size_t Mismatches(const std::vector<float>& ours, const std::vector<float>& theirs, float tolerance)
{
    size_t wrong = 0;
    for (size_t p = 0; p < c_pixels; ++p)
        wrong += !(std::abs(ours[p] - theirs[p]) <= tolerance * std::max(1.0f, std::abs(theirs[p])));
    return wrong;
}

}  // namespace

int main(int argc, char** argv)
{
    Inputs inputs;
    if (!inputs.dataset || !inputs.RunNumpy()) {
        std::fprintf(stderr, "the inputs cannot be made, or numpy cannot be run\n");
        return 1;
    }
    auto ndviArguments = Create<INDVIFunctionArguments3>(CLSID_NDVIFunctionArguments);
    auto expressionArguments = Create<IBandArithmeticFunctionArguments>(CLSID_BandArithmeticFunctionArguments);
    if (!ndviArguments || !expressionArguments)
        return 1;
    ndviArguments->putref_Raster(inputs.dataset.Get());
    ndviArguments->put_VisibleBandID(0);
    ndviArguments->put_InfraredBandID(1);
    ndviArguments->put_ScientificOutput(1);
    expressionArguments->putref_Raster(inputs.dataset.Get());
    expressionArguments->put_Method(toviBandArithmeticExpression);
    // For B1 = 100 and B2 = 200 this is 100 - 25 + 100 / 201, about 75.4975.
    expressionArguments->put_BandIndexes(L"B2 * 0.5 - B1 * 0.25 + B1 / (B2 + 1)");

    Reader readers[] = {Reader(Create<IRasterFunction>(CLSID_NDVIFunction).Get(), ndviArguments.Get()),
                        Reader(Create<IRasterFunction>(CLSID_BandArithmeticFunction).Get(), expressionArguments.Get())};
    const float tolerances[] = {1e-6f, 0.0f};
    double datasetMs[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        if (!readers[i].raster || !readers[i].Read(true)) {
            std::fprintf(stderr, "the dataset of %s cannot be read\n", c_names[i]);
            return 1;
        }
        const size_t wrong = Mismatches(readers[i].output, inputs.NumpyAnswer(c_names[i]), tolerances[i]);
        if (wrong) {
            std::fprintf(stderr, "%s: %zu pixels differ from numpy\n", c_names[i], wrong);
            return 1;
        }
        readers[i].output = {};
    }
    std::printf("answers equal numpy's; dataset blocks %ld x %ld\n", static_cast<long>(readers[0].blockWidth),
                static_cast<long>(readers[0].blockHeight));

    for (size_t i = 0; i < 2; ++i) {
        // The lambda refers to readers, inputs and datasetMs of main, so the benchmarks have to
        // run before main returns; only i is copied, as it changes with the loop.
        benchmark::RegisterBenchmark(c_names[i], [&, i](benchmark::State& state) {
            using Clock = std::chrono::steady_clock;
            Clock::duration total{};
            for (auto _ : state) {
                const Clock::time_point start = Clock::now();
                if (!readers[i].Read(false)) {
                    state.SkipWithError("a read failed");
                    return;
                }
                total += Clock::now() - start;
            }
            // Each run of this function overwrites the mean, so the last one counts. A benchmark
            // left out by a command-line filter keeps 0, and the table skips it.
            datasetMs[i] = std::chrono::duration<double, std::milli>(total).count() / state.iterations();
            state.counters["numpy_ms"] = inputs.numpyMs[c_names[i]];
            state.counters["ratio"] = datasetMs[i] / inputs.numpyMs[c_names[i]];
        })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-12s %12s %10s %8s\n", "computation", "dataset ms", "numpy ms", "ratio");
    for (size_t i = 0; i < 2; ++i)
        if (datasetMs[i] > 0)
            std::printf("%-12s %12.2f %10.2f %8.3f\n", c_names[i], datasetMs[i], inputs.numpyMs[c_names[i]],
                        datasetMs[i] / inputs.numpyMs[c_names[i]]);
    return 0;
}
