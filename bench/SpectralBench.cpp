// Reads a 4096 x 4096 in-memory raster of three 8-bit bands whole, in the function raster
// dataset's own blocks, through the spectral conversion function with a 3 x 3 matrix, and runs
// OpenCV's transform (one thread) with the same matrix over the same pixels interleaved as
// OpenCV holds them, in turn in one process; prints the ratios of wall time and of the thread's
// CPU time (the goal: at most 1.2 times OpenCV, which does not intersect validity masks). The
// identity read of the same raster shows the part that is no conversion.
#include "BenchSupport.h"

#include "interfaces/sensor.h"
#include "interfaces/values.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int c_size = 4096;
constexpr double c_goal = 1.2;
constexpr double c_matrix[9] = {0.6, 0.3, 0.1, -0.2, 1.1, 0.1, 0.25, 0.25, 0.7};

ComPtr<IUnknown> SpectralArguments(IRasterDataset* input)
{
    auto arguments = Create<ISpectralConversionFunctionArguments2>(CLSID_SpectralConversionFunctionArguments);
    auto matrix = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double weight : c_matrix)
        matrix->Add(weight);
    arguments->putref_Raster(input);
    arguments->putref_ConversionMatrix(matrix.Get());
    return arguments.As<IUnknown>();
}

std::map<std::string, TimeRatio> g_ratios;

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(0);
    const size_t pixels = static_cast<size_t>(c_size) * c_size;
    std::vector<std::uint8_t> red(pixels), green(pixels), blue(pixels);
    cv::Mat interleaved(c_size, c_size, CV_8UC3), target;
    for (size_t n = 0; n < pixels; ++n) {
        red[n] = static_cast<std::uint8_t>((n * 2654435761u) >> 24);
        green[n] = static_cast<std::uint8_t>((n * 40503u) >> 8);
        blue[n] = static_cast<std::uint8_t>(n * 9973u);
        interleaved.at<cv::Vec3b>(static_cast<int>(n)) = cv::Vec3b(red[n], green[n], blue[n]);
    }
    auto image = MemoryRaster(L"spectral-bench", c_size, c_size, PT_UCHAR,
                              std::vector<const std::uint8_t*>{red.data(), green.data(), blue.data()});
    if (!image) {
        std::fprintf(stderr, "the raster cannot be made\n");
        return 1;
    }
    const cv::Mat matrix(3, 3, CV_64F, const_cast<double*>(c_matrix));
    DatasetReader spectral(Create<IRasterFunction>(CLSID_SpectralConversionFunction).Get(),
                           SpectralArguments(image.Get()).Get());
    DatasetReader identity(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), image.Get());
    if (!spectral.raster || !identity.raster || !spectral.ReadAll() || !identity.ReadAll()) {
        std::fprintf(stderr, "a dataset cannot be read\n");
        return 1;
    }
    const auto transform = [&] { cv::transform(interleaved, target, matrix); };
    const struct {
        const char* name;
        DatasetReader* reader;
    } cases[] = {{"Spectral3x3/transform", &spectral}, {"PlainRead/transform", &identity}};
    for (const auto& c : cases) {
        const auto run = [&, c](benchmark::State& state) {
            g_ratios[c.name] = InterleavedWithPeer(state, *c.reader, "opencv_ms", transform);
        };
        benchmark::RegisterBenchmark(c.name, run)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, ratio] : g_ratios)
        std::printf("%-24s wall %.2fx  cpu %.2fx OpenCV (goal %.1fx)\n", name.c_str(), ratio.wall, ratio.cpu, c_goal);
    return 0;
}
