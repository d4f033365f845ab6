// Argmax, argmin, argmedian and duration over 5 and 12 in-memory 2048 x 2048 rasters of 32-bit
// floats: every block of the function raster dataset of the arg-statistics function read through
// a raster of the dataset (objects made by class identifier, as a client makes them), against
// numpy computing the same statistic over the same values (bench/argstatistics_numpy.py, run
// through /usr/bin/python3.11 or $TOVI_PYTHON). The answers are compared first (a tie, which
// numpy answers with its first plane, must be a tie; a median plane must hold the median value);
// then both sides are timed and the ratio of the times is printed. The program fails when an
// answer differs or numpy cannot be run.
#include "bench/BenchSupport.h"
#include "interfaces/local.h"
#include "platform/raster/PixelTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr LONG c_width = 2048, c_height = 2048;
constexpr size_t c_pixels = size_t{c_width} * c_height;
constexpr double c_low = 10.0, c_high = 30.0;
// It must lie outside the plane indexes: with at most 12 planes these end at 11, so 100 in an
// answer cannot be mistaken for a plane.
constexpr LONG c_undefinedClass = 100;
// The position in this list is the statistic's number: it is cast to toviArgStatisticsType and
// tested as 2 and 3 in Mismatches. The names are also the suffixes of numpy's answer files and the
// keys of its timings, so order and spelling both matter.
constexpr const char* c_statistics[] = {"argmax", "argmin", "argmedian", "duration"};

// Values 0 .. 40 in steps of 0.5, scattered so that neighbouring pixels differ and ties occur.
float ValueAt(size_t pixel, LONG plane)
{
    std::uint32_t h = static_cast<std::uint32_t>(pixel) * 2654435761u ^ static_cast<std::uint32_t>(plane) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // A remainder of 0 to 80 is halved, so 7 gives 3.5 and 80 gives 40.0. Halves are exact in a
    // float, which lets Mismatches find ties with plain equality.
    return static_cast<float>(h % 81) * 0.5f;
}

// n planes as rasters and as one raw file for numpy.
struct Inputs {
    LONG n = 0;
    // Plane after plane, each row by row; At and the raw file both rely on this layout.
    std::vector<float> values;
    ComPtr<IArray> rasters;
    std::string rawPath;
    std::map<std::string, double> numpyMs;

    explicit Inputs(LONG planes) : n(planes), values(c_pixels * static_cast<size_t>(planes))
    {
        rasters = Create<IArray>(CLSID_Array);
        for (LONG j = 0; j < n; ++j) {
            float* plane = values.data() + c_pixels * static_cast<size_t>(j);
            for (size_t p = 0; p < c_pixels; ++p)
                plane[p] = ValueAt(p, j);
            // Both sets of inputs live until main ends, so the name carries the number of planes
            // as well as the index. MemoryRaster copies the plane into a pixel block; values is
            // kept for the raw file and for At.
            auto dataset = MemoryRaster(L"argstatistics-" + std::to_wstring(n) + L"-" + std::to_wstring(j), c_width,
                                        c_height, PT_FLOAT, plane);
            if (!dataset || !rasters) {
                rasters = nullptr;
                return;
            }
            rasters->Add(dataset.Get());
        }
        rawPath = (std::filesystem::temp_directory_path() / ("argstatistics-bench-" + std::to_string(n) + ".raw"))
                      .string();
        // The temporary stream is closed at the end of this statement, so the file is written out
        // before RunNumpy starts the script. Each float takes 4 bytes: 5 planes make 83886080
        // bytes.
        std::ofstream(rawPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }

    ~Inputs()
    {
        std::error_code ignored;
        std::filesystem::remove(rawPath, ignored);
        for (const char* name : c_statistics)
            std::filesystem::remove(rawPath + "." + name, ignored);
    }

    float At(LONG plane, size_t pixel) const { return values[c_pixels * static_cast<size_t>(plane) + pixel]; }

    // Runs the numpy script; false when it cannot be run or answers less than every statistic.
    bool RunNumpy()
    {
        return RunPythonPeer(TOVI_BENCH_DIR "/argstatistics_numpy.py " + rawPath + " " + std::to_string(n) + " " +
                                 std::to_string(c_width) + " " + std::to_string(c_height) + " " +
                                 std::to_string(c_low) + " " + std::to_string(c_high) + " 3",
                             &numpyMs) &&
               numpyMs.size() == std::size(c_statistics);
    }

    std::vector<std::int32_t> NumpyAnswer(const char* statistic) const
    {
        std::vector<std::int32_t> answer(c_pixels);
        std::ifstream(rawPath + "." + statistic, std::ios::binary)
            .read(reinterpret_cast<char*>(answer.data()), static_cast<std::streamsize>(answer.size() * 4));
        return answer;
    }
};

// The function raster dataset of one statistic over the inputs, read block by block into one
// output array.
struct Reader {
    // Doubles as the success flag: it is NULL when the dataset could not be set up, and main tests
    // it before the first Read.
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position;
    LONG blockWidth = 0;
    LONG blockHeight = 0;
    // The answers of the checked read; emptied once they are compared.
    std::vector<std::int32_t> output = std::vector<std::int32_t>(c_pixels);

    Reader(IArray* rasters, LONG statistic)
    {
        auto arguments = Create<IArgStatisticsFunctionArguments>(CLSID_ArgStatisticsFunctionArguments);
        auto function = Create<IRasterFunction>(CLSID_ArgStatisticsFunction);
        auto dataset = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        auto size = Create<IPnt>(CLSID_Pnt);
        position = Create<IPnt>(CLSID_Pnt);
        if (!arguments || !function || !dataset || !size)
            return;
        arguments->putref_Rasters(rasters);
        arguments->put_ArgStatisticsType(static_cast<toviArgStatisticsType>(statistic));
        arguments->put_UndefinedClass(c_undefinedClass);
        arguments->put_DurationMinimum(c_low);
        arguments->put_DurationMaximum(c_high);
        auto data = dataset.As<IRasterDataset3>();
        // The order of the conditions matters: Init comes before the block size is asked for, and
        // the size before the pixel block is created with it. A failure after CreateFullRaster
        // would leave a raster without a block, hence the reset.
        if (FAILED(dataset->Init(function.Get(), arguments.Get())) || !data ||
            FAILED(data->get_BlockWidth(&blockWidth)) || FAILED(data->get_BlockHeight(&blockHeight)) ||
            FAILED(size->SetCoords(blockWidth, blockHeight)) || FAILED(data->CreateFullRaster(raster.Put())) ||
            FAILED(raster->CreatePixelBlock(size.Get(), block.Put())))
            raster = nullptr;
    }

    // With keep the pixels are copied into output for the comparison; without it the pass only
    // reads the blocks, so the timing holds no copying.
    bool Read(bool keep)
    {
        auto planes = block.As<IPixelBlockImpl>();
        for (LONG row = 0; row < c_height; row += blockHeight)
            for (LONG column = 0; column < c_width; column += blockWidth) {
                position->SetCoords(column, row);
                void* pixels = nullptr;
                rstPixelType type = PT_UNKNOWN;
                if (FAILED(raster->Read(position.Get(), block.Get())))
                    return false;
                // Without keep the condition ends at its first operand. With it, the plane and its
                // pixel type are asked for after each read, and VisitRealPixelType hands the
                // lambda a tag that carries the matching C++ type, so the answers need not arrive
                // as 32-bit integers.
                if (keep && (!planes || FAILED(planes->QueryPlane(0, &pixels, nullptr)) ||
                             FAILED(block->get_PixelType(0, &type)) ||
                             FAILED(VisitRealPixelType(type, [&](auto tag) {
                                 const auto* values = static_cast<const typename decltype(tag)::Value*>(pixels);
                                 // Blocks at the right and bottom edges can reach past the raster.
                                 // With a block width of 300, the block at column 1800 has only
                                 // 248 columns to copy.
                                 const LONG w = std::min(blockWidth, c_width - column);
                                 const LONG h = std::min(blockHeight, c_height - row);
                                 // A source row is blockWidth values long even when fewer are
                                 // copied, while an output row is c_width long; the two strides
                                 // must not be mixed.
                                 for (LONG y = 0; y < h; ++y)
                                     for (LONG x = 0; x < w; ++x)
                                         output[static_cast<size_t>(row + y) * c_width + column + x] =
                                             static_cast<std::int32_t>(values[static_cast<size_t>(y) * blockWidth + x]);
                                 return S_OK;
                             }))))
                    return false;
            }
        return true;
    }
};

// Pixels where the dataset's answer and numpy's disagree.
size_t Mismatches(const Inputs& inputs, LONG statistic, const std::vector<std::int32_t>& ours,
                  const std::vector<std::int32_t>& theirs)
{
    size_t mismatches = 0;
    for (size_t p = 0; p < c_pixels; ++p) {
        const LONG mine = ours[p];
        const LONG numpy = theirs[p];
        bool same = false;
        if (statistic == 3) {
            same = mine == numpy;
        } else if (statistic == 2) {
            // The range test must come first, since At does not check the plane and an answer of
            // 100 would index outside values. A plane other than numpy's is accepted when it holds
            // the same value.
            same = mine >= 0 && mine < inputs.n && inputs.At(mine, p) == inputs.At(numpy, p);
        } else {
            const float extreme = inputs.At(numpy, p);
            // For the values 3, 7, 7, 1, 5 numpy's argmax is plane 1; 7 has two holders, so the
            // dataset must answer 100. The argmin is plane 3 with one holder, so the dataset must
            // answer 3 as well.
            LONG holders = 0;
            for (LONG j = 0; j < inputs.n; ++j)
                holders += inputs.At(j, p) == extreme;
            same = holders > 1 ? mine == c_undefinedClass : mine == numpy;
        }
        mismatches += !same;
    }
    return mismatches;
}

struct Result {
    LONG n;
    const char* statistic;
    // Stays 0 until the benchmark has run, and the final table leaves out such rows.
    double datasetMs = 0;
    double numpyMs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::unique_ptr<Inputs>> inputs;
    // readers and results grow together, so one index names the same statistic and plane count in
    // both.
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<Result> results;
    for (LONG n : {5, 12}) {
        auto planes = std::make_unique<Inputs>(n);
        if (!planes->rasters || !planes->RunNumpy()) {
            std::fprintf(stderr, "the inputs cannot be made, or numpy cannot be run\n");
            return 1;
        }
        for (LONG statistic = 0; statistic < 4; ++statistic) {
            auto reader = std::make_unique<Reader>(planes->rasters.Get(), statistic);
            if (!reader->raster || !reader->Read(true)) {
                std::fprintf(stderr, "the dataset of %s over %ld rasters cannot be read\n", c_statistics[statistic],
                             static_cast<long>(n));
                return 1;
            }
            const size_t wrong =
                Mismatches(*planes, statistic, reader->output, planes->NumpyAnswer(c_statistics[statistic]));
            if (wrong) {
                std::fprintf(stderr, "%s over %ld rasters: %zu pixels differ from numpy\n", c_statistics[statistic],
                             static_cast<long>(n), wrong);
                return 1;
            }
            // From here on only Read(false) may be called on this reader: output is not sized
            // again, and Read(true) would write past its end.
            reader->output = {};
            results.push_back({n, c_statistics[statistic], 0, planes->numpyMs[c_statistics[statistic]]});
            readers.push_back(std::move(reader));
        }
        inputs.push_back(std::move(planes));
    }
    std::printf("answers equal numpy's for every statistic; dataset blocks %ld x %ld\n",
                static_cast<long>(readers[0]->blockWidth), static_cast<long>(readers[0]->blockHeight));

    for (size_t i = 0; i < results.size(); ++i) {
        const std::string name = std::string(results[i].statistic) + "/" + std::to_string(results[i].n);
        // i is captured by value because it changes with the loop; the vectors are captured by
        // reference, which holds because they no longer grow and the benchmarks run before main
        // returns.
        benchmark::RegisterBenchmark(name.c_str(), [&, i](benchmark::State& state) {
            using Clock = std::chrono::steady_clock;
            Clock::duration total{};
            for (auto _ : state) {
                const Clock::time_point start = Clock::now();
                if (!readers[i]->Read(false)) {
                    state.SkipWithError("a read failed");
                    return;
                }
                total += Clock::now() - start;
            }
            // The library may call this function several times with different iteration counts;
            // the mean of the last run stays in the result. 500 ms over 4 iterations give 125.
            results[i].datasetMs = std::chrono::duration<double, std::milli>(total).count() / state.iterations();
            state.counters["numpy_ms"] = results[i].numpyMs;
            state.counters["ratio"] = results[i].datasetMs / results[i].numpyMs;
        })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-10s %7s %12s %10s %8s\n", "statistic", "rasters", "dataset ms", "numpy ms", "ratio");
    for (const Result& result : results)
        if (result.datasetMs > 0)
            std::printf("%-10s %7ld %12.2f %10.2f %8.3f\n", result.statistic, static_cast<long>(result.n),
                        result.datasetMs, result.numpyMs, result.datasetMs / result.numpyMs);
    // The ratios are only reported: however slow the dataset is, they do not change the exit code.
    return 0;
}
