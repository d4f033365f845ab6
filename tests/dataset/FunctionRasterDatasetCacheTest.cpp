// Cache maintenance through a function raster dataset: a cached function at the top of the chain,
// or reached through a dataset the arguments hold.
#include "interfaces/adapters.h"
#include "platform/raster/CacheLocation.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A function raster dataset over a GeoTIFF whose chain holds a cached function keeping its cache
// as "cache.tif" in the folder "caches": the dataset's own function, or (nested) the function of
// a dataset that an identity function at the top reads.
struct CachedDataset {
    // The dataset of the cached function, and the dataset under test (the same when not nested).
    ComPtr<IFunctionRasterDataset2> cachedChain, dataset;
    std::wstring input, cache;

    CachedDataset(const TestFolder& folder, bool nested) : input(folder.File(L"input.tif"))
    {
        TiffSpec tiff;
        tiff.name = L"input.tif";
        tiff.columns = 50;
        tiff.rows = 30;
        tiff.value = [](LONG, LONG x, LONG y) { return double((x + 7 * y) % 250); };
        WriteGeoTiff(folder, tiff);
        auto arguments = Create<ICachedRasterFunctionArguments>(CLSID_CachedRasterFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(folder, L"input.tif").Get());
        arguments->put_CacheBaseName(BString(L"cache"));
        ComPtr<IName> location;
        EXPECT_EQ(S_OK, ConvertCachePathToLocation(folder.File(L"caches").c_str(), location.Put()));
        arguments.As<IRasterCacheArguments>()->putref_CacheLocation(location.Get());
        cache = folder.File(L"caches/cache.tif");
        cachedChain = BindDataset(Create<IRasterFunction>(CLSID_CachedRasterFunction).Get(), arguments.Get());
        dataset = nested ? BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), cachedChain.Get())
                         : cachedChain;
    }

    VARIANT_BOOL Stale()
    {
        VARIANT_BOOL stale = 7;
        EXPECT_EQ(S_OK, dataset->get_IsCacheStale(&stale));
        return stale;
    }

    bool CacheExists() const { return fs::exists(Narrow(cache)); }

    void TouchInput() const
    {
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, Narrow(input).c_str(), times, 0));
    }
};

}  // namespace

TEST(FunctionRasterDatasetCache, RefreshesTellsStaleAndClearsTheCachesOfItsChain)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "cached function reached through the arguments" : "cached function at the top");
        TestFolder folder;
        CachedDataset cached(folder, nested);
        EXPECT_EQ(VARIANT_TRUE, cached.Stale()) << "no cache yet";

        ASSERT_EQ(S_OK, cached.dataset->RefreshCache());
        EXPECT_TRUE(cached.CacheExists());
        EXPECT_EQ(VARIANT_FALSE, cached.Stale());
        const auto written = fs::last_write_time(Narrow(cached.cache));

        // The input is looked at again when the cached function binds again.
        cached.TouchInput();
        ASSERT_EQ(S_OK, cached.cachedChain->Synchronize());
        EXPECT_EQ(VARIANT_TRUE, cached.Stale());
        ASSERT_EQ(S_OK, cached.dataset->RefreshCache());
        EXPECT_EQ(VARIANT_FALSE, cached.Stale());
        EXPECT_NE(written, fs::last_write_time(Narrow(cached.cache))) << "the stale cache is built again";

        EXPECT_EQ(S_OK, cached.dataset->ClearCache());
        EXPECT_FALSE(cached.CacheExists());
        EXPECT_EQ(VARIANT_TRUE, cached.Stale());
        EXPECT_EQ(E_POINTER, cached.dataset->get_IsCacheStale(nullptr));
    }
}

TEST(FunctionRasterDatasetCache, AFailedRefreshOfAnInputsCacheIsAnswered)
{
    TestFolder folder;
    CachedDataset cached(folder, true);
    // A file where the cache folder should be: the folder cannot be made.
    std::ofstream(Narrow(folder.File(L"caches"))) << "x";
    EXPECT_EQ(RASTER_E_CREATE_FOLDER_FAILED, cached.dataset->RefreshCache());
    EXPECT_EQ(VARIANT_TRUE, cached.Stale());
}

TEST(FunctionRasterDatasetCache, ClearingFindsTheCacheWhereTheArgumentsNowPlaceIt)
{
    TestFolder folder;
    CachedDataset cached(folder, false);
    ASSERT_EQ(S_OK, cached.dataset->RefreshCache());
    ASSERT_TRUE(cached.CacheExists());
    // The arguments now place the cache in another folder, where a cache of that name lies.
    const fs::path moved = Narrow(folder.File(L"moved"));
    fs::create_directories(moved);
    for (const auto& entry : fs::directory_iterator(Narrow(folder.File(L"caches"))))
        fs::copy_file(entry.path(), moved / entry.path().filename());
    ComPtr<IName> location;
    ASSERT_EQ(S_OK, ConvertCachePathToLocation(folder.File(L"moved").c_str(), location.Put()));
    ComPtr<IUnknown> arguments;
    ASSERT_EQ(S_OK, cached.dataset->get_Arguments(arguments.Put()));
    ASSERT_EQ(S_OK, QueryTo<IRasterCacheArguments>(arguments.Get())->putref_CacheLocation(location.Get()));

    EXPECT_EQ(S_OK, cached.dataset->ClearCache());
    EXPECT_FALSE(fs::exists(moved / "cache.tif"));
    EXPECT_TRUE(cached.CacheExists()) << "a cache where the arguments no longer place it is not the function's";
}
