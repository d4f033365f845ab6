// Reads every 256 x 256 block of an 8192 x 8192 tiled GeoTIFF of 32-bit floats through the
// platform's raster (workspace, dataset, full raster, IRaster::Read) and through GDAL's own
// RasterIO of the same windows, in one process, and prints the ratio of their times. The
// platform must stay within 1.2 times GDAL's time: the program fails beyond that.
#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int c_size = 8192;
constexpr int c_block = 256;
constexpr double c_allowedRatio = 1.2;

// The benchmark's file, written once in a temporary folder that goes with the process.
class TestFile {
public:
    TestFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-bench-XXXXXX").string();
        m_folder = mkdtemp(pattern.data());
        m_path = m_folder + "/image.tif";
        char** options = CSLSetNameValue(nullptr, "TILED", "YES");
        options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
        options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), m_path.c_str(), c_size, c_size, 1, GDT_Float32, options);
        CSLDestroy(options);
        double transform[6] = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
        GDALSetGeoTransform(dataset, transform);
        std::vector<float> tile(c_block * c_block);
        for (int row = 0; row < c_size; row += c_block)
            for (int column = 0; column < c_size; column += c_block) {
                for (int i = 0; i < c_block * c_block; ++i)
                    tile[i] = static_cast<float>((row + i / c_block) * 0.5 + (column + i % c_block) * 0.25);
                if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, column, row, c_block, c_block,
                                 tile.data(), c_block, c_block, GDT_Float32, 0, 0) != CE_None)
                    std::fprintf(stderr, "writing the benchmark's file failed\n");
            }
        GDALClose(dataset);
    }
    ~TestFile() { std::filesystem::remove_all(m_folder); }

    const std::string& Folder() const { return m_folder; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

const TestFile& File()
{
    static TestFile file;
    return file;
}

// Both readers, opened once: the comparison is of the cost of each read once GDAL's block cache
// holds the file, not of decoding it.
struct PlatformReader {
    ComPtr<IRaster> raster;
    ComPtr<IPixelBlock> block;
    ComPtr<IPnt> position;

    PlatformReader()
    {
        const std::wstring folder(File().Folder().begin(), File().Folder().end());
        ComPtr<IWorkspaceFactory> factory;
        ComPtr<IWorkspace> workspace;
        ComPtr<IRasterDataset> dataset;
        ComPtr<IPnt> size;
        CoCreateInstance(CLSID_Pnt, nullptr, CLSCTX_INPROC_SERVER, IID_IPnt, position.PutVoid());
        CoCreateInstance(CLSID_Pnt, nullptr, CLSCTX_INPROC_SERVER, IID_IPnt, size.PutVoid());
        size->SetCoords(c_block, c_block);
        if (FAILED(CoCreateInstance(CLSID_RasterWorkspaceFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWorkspaceFactory, factory.PutVoid())) ||
            FAILED(factory->OpenFromFile(BString(folder.c_str()), 0, workspace.Put())) ||
            FAILED(workspace.As<IRasterWorkspace>()->OpenRasterDataset(BString(L"image.tif"), dataset.Put())) ||
            FAILED(dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put())) ||
            FAILED(raster->CreatePixelBlock(size.Get(), block.Put())))
            raster = nullptr;
    }
};

struct GdalReader {
    GDALDatasetH dataset = GDALOpen(File().Path().c_str(), GA_ReadOnly);
    std::vector<float> buffer = std::vector<float>(c_block * c_block);

    ~GdalReader() { GDALClose(dataset); }
};

PlatformReader& Platform()
{
    static PlatformReader reader;
    return reader;
}

GdalReader& Gdal()
{
    static GdalReader reader;
    return reader;
}

// One pass over every block; false when a read fails.
bool ReadAllPlatform()
{
    PlatformReader& reader = Platform();
    for (int row = 0; row < c_size; row += c_block)
        for (int column = 0; column < c_size; column += c_block) {
            reader.position->SetCoords(column, row);
            if (FAILED(reader.raster->Read(reader.position.Get(), reader.block.Get())))
                return false;
        }
    return true;
}

bool ReadAllGdal()
{
    GdalReader& reader = Gdal();
    GDALRasterBandH band = GDALGetRasterBand(reader.dataset, 1);
    for (int row = 0; row < c_size; row += c_block)
        for (int column = 0; column < c_size; column += c_block)
            if (GDALRasterIO(band, GF_Read, column, row, c_block, c_block, reader.buffer.data(), c_block, c_block,
                             GDT_Float32, 0, 0) != CE_None)
                return false;
    return true;
}

// Passes over the file by both readers in turn, each pass timed on its own, so that both see the
// same state of the machine (caches, clock, other load). Both sides are also reported as
// benchmarks of their own.
template <bool (*ReadAll)()>
void Passes(benchmark::State& state)
{
    for (auto _ : state)
        if (!ReadAll()) {
            state.SkipWithError("a read failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * int64_t{c_size} * c_size * sizeof(float));
}

// The ratio of the platform's time to GDAL's, from passes of both in turn.
double g_ratio = 0.0;

void Interleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration platform{}, gdal{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool gdalRead = ReadAllGdal();
        const Clock::time_point middle = Clock::now();
        const bool platformRead = ReadAllPlatform();
        const Clock::time_point end = Clock::now();
        if (!gdalRead || !platformRead) {
            state.SkipWithError("a read failed");
            return;
        }
        gdal += middle - start;
        platform += end - middle;
    }
    const auto perPass = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / state.iterations();
    };
    g_ratio = perPass(platform) / perPass(gdal);
    state.counters["gdal_ms"] = perPass(gdal);
    state.counters["platform_ms"] = perPass(platform);
    state.counters["ratio"] = g_ratio;
}

}  // namespace

int main(int argc, char** argv)
{
    // Room in GDAL's block cache for both readers' copies of the file.
    CPLSetConfigOption("GDAL_CACHEMAX", "1024");
    GDALAllRegister();
    File();
    // Both readers open the file and read it whole before anything is timed, so that both have
    // their blocks in GDAL's cache from the same moment on.
    if (!Platform().raster || !ReadAllPlatform() || !ReadAllGdal()) {
        std::fprintf(stderr, "the file cannot be read\n");
        return 1;
    }
    benchmark::RegisterBenchmark("GdalRasterIO", Passes<ReadAllGdal>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlatformRaster", Passes<ReadAllPlatform>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Interleaved", Interleaved)->Unit(benchmark::kMillisecond)->MinTime(3.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio <= 0.0) {
        std::fprintf(stderr, "the comparison did not run\n");
        return 1;
    }
    std::printf("platform / GDAL time ratio: %.3f (allowed %.2f)\n", g_ratio, c_allowedRatio);
    return g_ratio <= c_allowedRatio ? 0 : 1;
}
