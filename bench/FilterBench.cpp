// Reads an 8192 x 8192 in-memory raster of 32-bit floats whole, in the function raster dataset's
// own blocks, through the convolution function (3 x 3 and 7 x 7 kernels of the caller's) and the
// focal statistics function (3 x 3 mean), and runs OpenCV's filter2D and boxFilter (one thread)
// on the same array, interleaved in one process; prints the ratio of their times (the goal: at
// most 1.2 times OpenCV); and the haze-removal function's dark channel prior over three 8-bit bands,
// its throughput in megabytes of input pixels per second.
#include "BenchSupport.h"

#include "interfaces/filters.h"
#include "interfaces/values.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Both sides work on the same 8192 x 8192 = 67,108,864 floats, 256 MiB, so the input and OpenCV's
// output together need half a gibibyte before the library's own blocks are counted.
constexpr int c_size = 8192;
constexpr double c_goal = 1.2;

// Fills the raster with a repeatable pattern, so each run filters the same data. The product is
// taken in size_t, and the remainder keeps values between 0 and 249.75 in steps of 0.25, which a
// float holds exactly: n = 1 gives 761 * 0.25 = 190.25 and n = 2 gives 522 * 0.25 = 130.5.
std::vector<float> Values()
{
    std::vector<float> values(static_cast<size_t>(c_size) * c_size);
    for (size_t n = 0; n < values.size(); ++n)
        values[n] = static_cast<float>((n * 2654435761u) % 1000) * 0.25f;
    return values;
}

// Coefficients cycle through -1.5, -0.5, 0.5, 1.5 and 2.5, row by row. The 3 x 3 kernel is neither
// symmetric nor separable, so it cannot be split into a row pass and a column pass. The
// coefficients are not normalised: they sum to 2.5 for side 3 and to 22.5 for side 7.
cv::Mat Kernel(int side)
{
    cv::Mat kernel(side, side, CV_64F);
    for (int n = 0; n < side * side; ++n)
        kernel.at<double>(n) = (n % 5) - 1.5;
    return kernel;
}

ComPtr<IUnknown> ConvolutionArguments(IRasterDataset* input, const cv::Mat& kernel)
{
    auto arguments = Create<IConvolutionFunctionArguments>(CLSID_ConvolutionFunctionArguments);
    auto coefficients = Create<IDoubleArray>(CLSID_DoubleArray);
    // The coefficients go over in the same row by row order as the matrix holds them, so that both
    // sides get the same kernel. Columns times rows below must equal the number added here, 9 or
    // 49.
    for (int n = 0; n < kernel.rows * kernel.cols; ++n)
        coefficients->Add(kernel.at<double>(n));
    arguments->putref_Raster(input);
    arguments->put_Type(toviFilterCustom);
    arguments->put_Columns(kernel.cols);
    arguments->put_Rows(kernel.rows);
    arguments->put_Kernel(coefficients.Get());
    return arguments.As<IUnknown>();
}

// The 3 x 3 window has to stay equal to the cv::Size(3, 3) of the boxFilter case in main, or the
// two times no longer measure the same work.
ComPtr<IUnknown> FocalMeanArguments(IRasterDataset* input)
{
    auto arguments = Create<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments);
    arguments->putref_Raster(input);
    arguments->put_Type(toviFocalMean);
    arguments->put_Columns(3);
    arguments->put_Rows(3);
    return arguments.As<IUnknown>();
}

ComPtr<IUnknown> DarkChannelArguments(IRasterDataset* input, LONG windowSize)
{
    auto arguments = Create<IRemoveHazeFunctionArguments>(CLSID_RemoveHazeFunctionArguments);
    arguments->putref_Raster(input);
    arguments->put_Method(toviRemoveHazeDarkChannelPrior);
    arguments->put_WindowSize(windowSize);
    return arguments.As<IUnknown>();
}

// One wall time ratio per comparison, keyed by benchmark name. A function that the benchmark
// library calls again overwrites its entry, so the last run counts, and main uses the number of
// entries to see whether each case ran.
std::map<std::string, double> g_ratios;
double g_darkChannelMBps = 0.0;

// The dark channel prior read whole: megabytes of input pixels per second.
void DarkChannelThroughput(benchmark::State& state, DatasetReader& reader, double megabytes)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // Only the read lies between the two clock readings. A failed read ends the benchmark here
        // and leaves the global figure as it was.
        if (!reader.ReadAll()) {
            state.SkipWithError("a read failed");
            return;
        }
        total += Clock::now() - start;
    }
    // The total covers all iterations, so the megabytes of one read are multiplied by their
    // number: 10 reads of 50.33 MB in 2 seconds give about 251.7 MB/s.
    g_darkChannelMBps = megabytes * state.iterations() / std::chrono::duration<double>(total).count();
    state.counters["MB_per_s"] = g_darkChannelMBps;
}

void Interleaved(benchmark::State& state, const std::string& name, DatasetReader& library,
                 const std::function<void()>& peer)
{
    g_ratios[name] = InterleavedWithPeer(state, library, "opencv_ms", peer).wall;
}

}  // namespace

int main(int argc, char** argv)
{
    // Zero turns OpenCV's own threading off, so its filters run in the calling thread.
    cv::setNumThreads(0);
    std::vector<float> values = Values();
    auto image = MemoryRaster<float>(L"filter-bench", c_size, c_size, PT_FLOAT, values.data());
    if (!image) {
        std::fprintf(stderr, "the raster cannot be made\n");
        return 1;
    }
    // This matrix is only a view of the vector's memory and does not own it, so values must stay
    // alive and keep its size until the benchmarks have run.
    const cv::Mat source(c_size, c_size, CV_32F, values.data());
    // The first filter call allocates the target; later calls find the same size and type and
    // reuse it, so repeated passes do not pay for a new allocation.
    cv::Mat target;
    const cv::Mat kernel3 = Kernel(3), kernel7 = Kernel(7);
    // The readers are constructed once, ahead of the benchmarks, so building them is not part of
    // any measured pass.
    DatasetReader convolution3(Create<IRasterFunction>(CLSID_ConvolutionFunction).Get(),
                               ConvolutionArguments(image.Get(), kernel3).Get());
    DatasetReader convolution7(Create<IRasterFunction>(CLSID_ConvolutionFunction).Get(),
                               ConvolutionArguments(image.Get(), kernel7).Get());
    DatasetReader mean3(Create<IRasterFunction>(CLSID_StatisticsFunction).Get(), FocalMeanArguments(image.Get()).Get());
    // The plain read through the dataset: the part of every filtered read that is no filtering.
    DatasetReader identity(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), image.Get());
    if (!convolution3.raster || !convolution7.raster || !mean3.raster || !identity.raster) {
        std::fprintf(stderr, "a dataset cannot be made\n");
        return 1;
    }
    // Each case pairs a reader with the OpenCV call it is measured against. The lambdas hold
    // references to source, target and the kernels, which live in main until the runs are over.
    // Depth -1 keeps the output in 32-bit floats like the source, and the replicated border
    // repeats the nearest edge pixel.
    const struct {
        const char* name;
        DatasetReader* reader;
        std::function<void()> peer;
    } cases[] = {
        {"Convolution3x3/filter2D", &convolution3,
         [&] { cv::filter2D(source, target, -1, kernel3, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE); }},
        {"Convolution7x7/filter2D", &convolution7,
         [&] { cv::filter2D(source, target, -1, kernel7, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE); }},
        {"FocalMean3x3/boxFilter", &mean3,
         [&] { cv::boxFilter(source, target, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REPLICATE); }},
        {"PlainRead/filter2D3x3", &identity,
         [&] { cv::filter2D(source, target, -1, kernel3, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE); }},
    };
    // Three bands of 8-bit haze over 4096 x 4096 pixels, window 15.
    constexpr int hazeSize = 4096;
    std::vector<std::uint8_t> red(static_cast<size_t>(hazeSize) * hazeSize), green(red.size()), blue(red.size());
    // The offsets and remainders keep each band inside a byte: red 60 to 209, green 70 to 209,
    // blue 80 to 199. Pixel n = 1, for example, becomes 121, 113 and 93.
    for (size_t n = 0; n < red.size(); ++n) {
        red[n] = static_cast<std::uint8_t>(60 + (n * 2654435761u) % 150);
        green[n] = static_cast<std::uint8_t>(70 + (n * 40503u) % 140);
        blue[n] = static_cast<std::uint8_t>(80 + (n * 9973u) % 120);
    }
    auto hazy = MemoryRaster<std::uint8_t>(L"haze-bench", hazeSize, hazeSize, PT_UCHAR,
                                           {red.data(), green.data(), blue.data()});
    DatasetReader darkChannel(Create<IRasterFunction>(CLSID_RemoveHazeFunction).Get(),
                              DarkChannelArguments(hazy.Get(), 15).Get());
    if (!darkChannel.raster) {
        std::fprintf(stderr, "the haze dataset cannot be made\n");
        return 1;
    }
    // Megabytes here are millions of bytes: three bands of one byte over 4096 x 4096 pixels make
    // 50.33. Starting with 3.0 keeps the whole product in floating point.
    const double hazeMegabytes = 3.0 * hazeSize * hazeSize / 1.0e6;
    benchmark::RegisterBenchmark("DarkChannelPrior/Window15", [&](benchmark::State& state) {
        DarkChannelThroughput(state, darkChannel, hazeMegabytes);
    })->Unit(benchmark::kMillisecond)->MinTime(2.0);
    // Capturing c by reference is sound because it names an element of the cases array, not a copy
    // local to the loop, and the array outlives the run.
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { Interleaved(state, c.name, *c.reader, c.peer); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    // Initialize takes the benchmark library's own flags out of the command line, and has to come
    // before the run so that a filter or time setting is applied.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A case left out, for instance by a benchmark filter on the command line, has no entry in the
    // map, and the program then ends with an error instead of printing a partial comparison.
    if (g_ratios.size() != std::size(cases)) {
        std::fprintf(stderr, "the comparison did not run\n");
        return 1;
    }
    // The map lists the results in order of name. The goal is only printed beside each ratio:
    // exceeding it does not change the exit code.
    for (const auto& [name, ratio] : g_ratios)
        std::printf("%s: library / OpenCV time ratio %.3f (goal %.2f)\n", name.c_str(), ratio, c_goal);
    std::printf("DarkChannelPrior/Window15: %.1f MB/s of input pixels\n", g_darkChannelMBps);
    return 0;
}
