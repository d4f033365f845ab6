// What the benchmarks share: objects made by class identifier, as a client makes them, and
// in-memory raster datasets of given values.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "runtime/ClassIds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> made;
    AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<T>::value, made.PutVoid());
    return made;
}

// An in-memory raster dataset of bands.size() bands of width x height values of type (band b
// from bands[b]), written through the platform's workspace; NULL when any step fails.
template <class T>
ComPtr<IRasterDataset> MemoryRaster(const std::wstring& name, LONG width, LONG height, rstPixelType type,
                                    const std::vector<const T*>& bands)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
    auto origin = Create<IPoint>(CLSID_Point);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = Create<IPixelBlockImpl>(CLSID_PixelBlock);
    const LONG count = static_cast<LONG>(bands.size());
    ComPtr<IWorkspace> workspace;
    ComPtr<IRasterDataset> dataset;
    if (!factory || !origin || !topLeft || !block ||
        FAILED(factory->OpenFromFile(BString(std::filesystem::temp_directory_path().wstring().c_str()), 0,
                                     workspace.Put())) ||
        FAILED(origin->PutCoords(0, 0)) ||
        FAILED(workspace.As<IRasterWorkspace2>()->CreateRasterDataset(BString(name.c_str()), BString(L"MEM"),
                                                                      origin.Get(), width, height, 1, 1, count, type,
                                                                      nullptr, VARIANT_FALSE, dataset.Put())) ||
        FAILED(block->Init(count, width, height, type)))
        return nullptr;
    for (LONG b = 0; b < count; ++b) {
        void* pixels = nullptr;
        if (FAILED(block->QueryPlane(b, &pixels, nullptr)))
            return nullptr;
        std::copy(bands[b], bands[b] + static_cast<size_t>(width) * height, static_cast<T*>(pixels));
    }
    if (FAILED(dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.As<IPixelBlock>().Get())))
        return nullptr;
    return dataset;
}

// The same of one band.
template <class T>
ComPtr<IRasterDataset> MemoryRaster(const std::wstring& name, LONG width, LONG height, rstPixelType type,
                                    const T* values)
{
    return MemoryRaster(name, width, height, type, std::vector<const T*>{values});
}

// The raster dataset of a file of folder, opened through the platform's workspace; NULL when it
// cannot be opened.
inline ComPtr<IRasterDataset> OpenFileDataset(const std::wstring& folder, const wchar_t* file)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
    ComPtr<IWorkspace> workspace;
    ComPtr<IRasterDataset> dataset;
    if (!factory || FAILED(factory->OpenFromFile(BString(folder.c_str()), 0, workspace.Put())) ||
        FAILED(workspace.As<IRasterWorkspace>()->OpenRasterDataset(BString(file), dataset.Put())))
        return nullptr;
    return dataset;
}

// A function raster dataset of function over arguments, read whole in its own blocks.
struct DatasetReader {
    ComPtr<IRaster> raster;  // NULL when the dataset cannot be made
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position = Create<IPnt>(CLSID_Pnt);
    LONG blockWidth = 0;
    LONG blockHeight = 0;
    LONG width = 0;
    LONG height = 0;

    DatasetReader(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
        auto size = Create<IPnt>(CLSID_Pnt);
        auto data = dataset.As<IRasterDataset3>();
        if (!function || !arguments || !dataset || FAILED(dataset->Init(function, arguments)) || !data ||
            FAILED(data->get_BlockWidth(&blockWidth)) || FAILED(data->get_BlockHeight(&blockHeight)) ||
            FAILED(size->SetCoords(blockWidth, blockHeight)) || FAILED(data->CreateFullRaster(raster.Put())) ||
            FAILED(raster->CreatePixelBlock(size.Get(), block.Put())) ||
            FAILED(raster.As<IRasterProps>()->get_Width(&width)) ||
            FAILED(raster.As<IRasterProps>()->get_Height(&height)))
            raster = nullptr;
    }

    bool ReadAll()
    {
        for (LONG row = 0; row < height; row += blockHeight)
            for (LONG column = 0; column < width; column += blockWidth) {
                position->SetCoords(column, row);
                if (FAILED(raster->Read(position.Get(), block.Get())))
                    return false;
            }
        return true;
    }
};

// Reads reference and measured whole in turn in every iteration, each timed on its own so that
// both see the same state of the machine; their milliseconds per pass become the counters named
// referenceName and measuredName. The ratio of measured's time to reference's (0 when a read
// failed).
inline double InterleavedRatio(benchmark::State& state, DatasetReader& reference, const char* referenceName,
                               DatasetReader& measured, const char* measuredName)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration referenceTime{}, measuredTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool referenceRead = reference.ReadAll();
        const Clock::time_point middle = Clock::now();
        const bool measuredRead = measured.ReadAll();
        measuredTime += Clock::now() - middle;
        referenceTime += middle - start;
        if (!referenceRead || !measuredRead) {
            state.SkipWithError("a read failed");
            return 0.0;
        }
    }
    const auto perPass = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / state.iterations();
    };
    const double ratio = perPass(measuredTime) / perPass(referenceTime);
    state.counters[referenceName] = perPass(referenceTime);
    state.counters[measuredName] = perPass(measuredTime);
    state.counters["ratio"] = ratio;
    return ratio;
}

// Runs a Python peer (a script path with its arguments) through Debian's Python, or $TOVI_PYTHON,
// and gathers the "<name> <milliseconds>" lines it prints into timings; false when it cannot be run
// or fails.
inline bool RunPythonPeer(const std::string& scriptAndArguments, std::map<std::string, double>* timings)
{
    const char* python = std::getenv("TOVI_PYTHON");
    const std::string command = std::string(python ? python : "/usr/bin/python3.11") + " " + scriptAndArguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char name[32];
    double ms = 0;
    while (std::fscanf(pipe, "%31s %lf", name, &ms) == 2)
        (*timings)[name] = ms;
    return pclose(pipe) == 0;
}

inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TimeRatio {
    double wall = 0.0;
    double cpu = 0.0;
};

// Reads library whole and runs peer in turn in every iteration, each timed on its own (wall clock
// and the thread's CPU time) so that both see the same state of the machine; their milliseconds
// per pass become the counters library_ms and peerName. The ratios of library's times to peer's
// (0 when a read failed).
inline TimeRatio InterleavedWithPeer(benchmark::State& state, DatasetReader& library, const char* peerName,
                                     const std::function<void()>& peer)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    double ourCpu = 0.0, theirCpu = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        const bool read = library.ReadAll();
        const double cpuMiddle = ThreadCpuSeconds();
        const Clock::time_point middle = Clock::now();
        peer();
        theirCpu += ThreadCpuSeconds() - cpuMiddle;
        theirs += Clock::now() - middle;
        ourCpu += cpuMiddle - cpuStart;
        ours += middle - start;
        if (!read) {
            state.SkipWithError("a read failed");
            return {};
        }
    }
    const auto perPass = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / state.iterations();
    };
    const TimeRatio ratio{perPass(ours) / perPass(theirs), theirCpu > 0.0 ? ourCpu / theirCpu : 0.0};
    state.counters["library_ms"] = perPass(ours);
    state.counters[peerName] = perPass(theirs);
    state.counters["ratio"] = ratio.wall;
    state.counters["cpu_ratio"] = ratio.cpu;
    return ratio;
}

// Reads reference and measured whole once (so that both find their files in GDAL's cache), then
// times them in turn as the benchmark name and runs the benchmarks: the ratio of measured's time to
// reference's, or 0 after a message when a raster could not be read or the comparison did not run.
inline double RunInterleaved(int* argc, char** argv, const char* name, DatasetReader& reference,
                             const char* referenceName, DatasetReader& measured, const char* measuredName)
{
    if (!reference.raster || !measured.raster || !reference.ReadAll() || !measured.ReadAll()) {
        std::fprintf(stderr, "the rasters cannot be read\n");
        return 0.0;
    }
    double ratio = 0.0;
    benchmark::RegisterBenchmark(name,
                                 [&](benchmark::State& state) {
                                     ratio = InterleavedRatio(state, reference, referenceName, measured,
                                                              measuredName);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0);
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ratio <= 0.0)
        std::fprintf(stderr, "the comparison did not run\n");
    return ratio;
}
