// The cached function over an 8192 x 8192 GeoTIFF of 32-bit floats (an identity chain over the
// file), in one process:
// - reading the chain whole from its cache against reading the same file through the identity
//   function, in the function raster dataset's own blocks (goal: at most 1.1 times);
// - writing the cache (RefreshCache: tiled 128 x 128, lossless, with overviews) against
//   gdal_translate and gdaladdo writing the same file with the same creation options (goal: at
//   most 1.0 times).
#include "BenchSupport.h"
#include "TemporaryGeoTiff.h"

#include "interfaces/adapters.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int c_size = 8192;
constexpr double c_readGoal = 1.1;
constexpr double c_writeGoal = 1.0;
constexpr int c_writeRuns = 3;
// The creation options the cache refresh uses, for the peer tool.
constexpr const char* c_peerOptions =
    "-co TILED=YES -co BLOCKXSIZE=128 -co BLOCKYSIZE=128 -co BIGTIFF=IF_SAFER -co COMPRESS=DEFLATE -co ZLEVEL=1";

using Clock = std::chrono::steady_clock;

// The benchmark's file, in a temporary folder.
struct TestFolder : TemporaryGeoTiff {
    TestFolder()
        : TemporaryGeoTiff("tovi-cache-bench", c_size,
                           [](int row, int column) { return row % 97 * 0.5 + column % 89 * 0.25; })
    {
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of the cache refresh (the cache cleared before each run) and of the peer tool writing
// the same file with the same options (the file removed before each run), medians of c_writeRuns.
bool TimeWrites(const TestFolder& folder, IRasterFunction2* function, double* refresh, double* peer)
{
    std::vector<double> ours, theirs;
    const std::string peerFile = folder.Path() + "/peer.tif";
    const std::string translate = "gdal_translate -q " + std::string(c_peerOptions) + " " + folder.Image() + " " +
                                  peerFile + " && gdaladdo -q -r average " + peerFile;
    for (int run = 0; run < c_writeRuns; ++run) {
        function->ClearCache(nullptr);
        Clock::time_point start = Clock::now();
        if (function->RefreshCache() != S_OK)
            return false;
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        std::filesystem::remove(peerFile);
        start = Clock::now();
        if (std::system(translate.c_str()) != 0)
            return false;
        theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    *refresh = Median(ours);
    *peer = Median(theirs);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CPLSetConfigOption("GDAL_CACHEMAX", "1024");
    GDALAllRegister();
    const TestFolder folder;
    const ComPtr<IRasterDataset> image = OpenFileDataset(folder.Wide(folder.Path()), L"image.tif");
    if (!image) {
        std::fprintf(stderr, "the file cannot be opened\n");
        return 1;
    }
    auto chain = Create<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
    auto location = Create<IWorkspaceName>(CLSID_WorkspaceName);
    auto function = Create<IRasterFunction2>(CLSID_CachedRasterFunction);
    if (!chain || FAILED(chain->Init(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), image.Get())) ||
        !arguments || !location || !function ||
        FAILED(location->put_PathName(BString(folder.Wide(folder.Path() + "/cache").c_str())))) {
        std::fprintf(stderr, "the cached chain cannot be made\n");
        return 1;
    }
    arguments->putref_Raster(chain.Get());
    arguments->put_CacheBaseName(BString(L"chain"));
    arguments.As<IRasterCacheArguments>()->putref_CacheLocation(location.As<IName>().Get());
    double refresh = 0, peer = 0;
    if (FAILED(function->Bind(arguments.Get())) || !TimeWrites(folder, function.Get(), &refresh, &peer)) {
        std::fprintf(stderr, "the cache or the peer's file cannot be written\n");
        return 1;
    }

    DatasetReader direct(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), image.Get());
    DatasetReader cached(function.As<IRasterFunction>().Get(), arguments.Get());
    const double readRatio = RunInterleaved(&argc, argv, "CacheVsIdentity/Interleaved", direct, "identity_ms",
                                            cached, "cache_ms");
    if (readRatio <= 0.0)
        return 1;
    std::printf("cached read / direct read time ratio: %.3f (goal %.2f)\n", readRatio, c_readGoal);
    std::printf("refresh %.2f s, gdal_translate + gdaladdo %.2f s: ratio %.3f (goal %.2f)\n", refresh, peer,
                refresh / peer, c_writeGoal);
    return 0;
}
