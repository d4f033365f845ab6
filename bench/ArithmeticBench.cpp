// A + B over two in-memory 4096 x 4096 rasters: every block of the function raster dataset of the
// arithmetic function read through a raster of the dataset (objects made by class identifier, as
// a client makes them), against a plain C++ loop that adds the same two arrays into the same
// output type. Once over 32-bit floats (64-bit float sums) and once over unsigned 8-bit values
// (unsigned 16-bit sums). The ratio of the times is printed; the program fails when the dataset
// takes more than 1.5 times the loop's time.
#include "bench/BenchSupport.h"
#include "interfaces/local.h"
#include "platform/raster/PixelTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr LONG c_size = 4096;
constexpr double c_allowedRatio = 1.5;

template <class T>
T ValueAt(size_t i, int input)
{
    if constexpr (sizeof(T) == 1)
        return static_cast<T>((i * (input ? 7 : 13)) % 251);
    else
        return static_cast<T>(static_cast<double>(i % 4093) * (input ? 0.25 : 0.5) - 100.0);
}

// One comparison: the two input arrays, the same values as in-memory rasters, the dataset of
// A + B over them, and the plain loop's output array.
template <rstPixelType InputType, class TIn, class TOut>
struct Case {
    const char* name;
    std::vector<TIn> first = std::vector<TIn>(size_t{c_size} * c_size);
    std::vector<TIn> second = std::vector<TIn>(size_t{c_size} * c_size);
    std::vector<TOut> sum = std::vector<TOut>(size_t{c_size} * c_size);
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position;
    LONG blockWidth = 0;
    LONG blockHeight = 0;

    explicit Case(const char* caseName) : name(caseName)
    {
        for (size_t i = 0; i < first.size(); ++i) {
            first[i] = ValueAt<TIn>(i, 0);
            second[i] = ValueAt<TIn>(i, 1);
        }
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        auto function = Create<IRasterFunction>(CLSID_ArithmeticFunction);
        auto dataset = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        const std::string prefix(caseName);
        const std::wstring names[] = {std::wstring(prefix.begin(), prefix.end()) + L"-a",
                                      std::wstring(prefix.begin(), prefix.end()) + L"-b"};
        ComPtr<IRasterDataset> a = MemoryRaster(names[0], c_size, c_size, InputType, first.data());
        ComPtr<IRasterDataset> b = MemoryRaster(names[1], c_size, c_size, InputType, second.data());
        if (!arguments || !function || !dataset || !a || !b)
            return;
        arguments->putref_Raster(a.Get());
        arguments->putref_Raster2(b.Get());
        arguments->put_Operation(toviRasterArithmeticPlus);
        auto data = dataset.template As<IRasterDataset3>();
        auto size = Create<IPnt>(CLSID_Pnt);
        position = Create<IPnt>(CLSID_Pnt);
        if (FAILED(dataset->Init(function.Get(), arguments.Get())) || !data ||
            FAILED(data->get_BlockWidth(&blockWidth)) || FAILED(data->get_BlockHeight(&blockHeight)) ||
            FAILED(size->SetCoords(blockWidth, blockHeight)) || FAILED(data->CreateFullRaster(raster.Put())) ||
            FAILED(raster->CreatePixelBlock(size.Get(), block.Put())))
            raster = nullptr;
    }

    bool ReadDataset()
    {
        for (LONG row = 0; row < c_size; row += blockHeight)
            for (LONG column = 0; column < c_size; column += blockWidth) {
                position->SetCoords(column, row);
                if (FAILED(raster->Read(position.Get(), block.Get())))
                    return false;
            }
        return true;
    }

    bool AddArrays()
    {
        const TIn* __restrict a = first.data();
        const TIn* __restrict b = second.data();
        TOut* __restrict out = sum.data();
        for (size_t i = 0; i < sum.size(); ++i)
            out[i] = static_cast<TOut>(static_cast<TOut>(a[i]) + static_cast<TOut>(b[i]));
        benchmark::DoNotOptimize(sum.data());
        return true;
    }

    // Both in turn, each timed on its own, so that both see the same state of the machine.
    double Interleaved(benchmark::State& state)
    {
        using Clock = std::chrono::steady_clock;
        Clock::duration dataset{}, loop{};
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            AddArrays();
            const Clock::time_point middle = Clock::now();
            const bool read = ReadDataset();
            dataset += Clock::now() - middle;
            loop += middle - start;
            if (!read) {
                state.SkipWithError("a read failed");
                return 0.0;
            }
        }
        const auto perPass = [&](Clock::duration total) {
            return std::chrono::duration<double, std::milli>(total).count() / state.iterations();
        };
        state.counters["loop_ms"] = perPass(loop);
        state.counters["dataset_ms"] = perPass(dataset);
        state.counters["ratio"] = perPass(dataset) / perPass(loop);
        return perPass(dataset) / perPass(loop);
    }
};

using FloatCase = Case<PT_FLOAT, float, double>;
using ByteCase = Case<PT_UCHAR, std::uint8_t, std::uint16_t>;

double g_floatRatio = 0.0;
double g_byteRatio = 0.0;

}  // namespace

int main(int argc, char** argv)
{
    auto floats = std::make_unique<FloatCase>("f32");
    auto bytes = std::make_unique<ByteCase>("u8");
    if (!floats->raster || !bytes->raster || !floats->ReadDataset() || !bytes->ReadDataset()) {
        std::fprintf(stderr, "the datasets cannot be read\n");
        return 1;
    }
    std::printf("dataset blocks: %ld x %ld\n", static_cast<long>(floats->blockWidth),
                static_cast<long>(floats->blockHeight));
    benchmark::RegisterBenchmark("AddFloat32/Interleaved", [&](benchmark::State& state) {
        g_floatRatio = floats->Interleaved(state);
    })->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("AddUInt8/Interleaved", [&](benchmark::State& state) {
        g_byteRatio = bytes->Interleaved(state);
    })->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_floatRatio <= 0.0 || g_byteRatio <= 0.0) {
        std::fprintf(stderr, "the comparison did not run\n");
        return 1;
    }
    std::printf("dataset / loop time ratio, f32 inputs: %.3f (allowed %.2f)\n", g_floatRatio, c_allowedRatio);
    std::printf("dataset / loop time ratio, u8 inputs: %.3f (allowed %.2f)\n", g_byteRatio, c_allowedRatio);
    return g_floatRatio <= c_allowedRatio && g_byteRatio <= c_allowedRatio ? 0 : 1;
}
