// Rasters saved as files reach their name whole or not at all: a full disk or a file-size limit
// met by GDAL's writes, its flush or its close is a failure, and the file that was there stays.
#include "interfaces/system.h"
#include "platform/raster/RasterErrors.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/RasterFileTestSupport.h"
#include "tests/support/FileFaults.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Some 540 KB of little-compressible values: more than the limits and the free space below.
void WriteSource(const std::string& path)
{
    TiffSpec layout;
    layout.width = 300;
    layout.height = 300;
    layout.type = GDT_Int16;
    layout.value = [](int b, int x, int y) { return (x * 7919 + y * 104729 + b * 31) % 30011; };
    WriteTiff(path, layout);
}

ComPtr<IRasterStorageDef> Storage()
{
    ComPtr<IRasterStorageDef> storage;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_RasterStorageDef, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterStorageDef,
                                     storage.PutVoid()));
    storage->put_PyramidLevel(-1);
    return storage;
}

// A save as a new file (SaveAs) or over the file of that name (SaveAsRasterDataset with a
// storage definition, as a cache is written).
HRESULT Save(IRaster* raster, const std::string& folder, const wchar_t* name, bool replace)
{
    ComPtr<IWorkspace> workspace = OpenWorkspace(std::wstring(folder.begin(), folder.end()));
    ComPtr<IRasterDataset> saved;
    if (replace)
        return QueryTo<ISaveAs2>(raster)->SaveAsRasterDataset(BString(name), workspace.Get(), BString(L"TIFF"),
                                                              Storage().Get(), saved.Put());
    ComPtr<IDataset> made;
    return QueryTo<ISaveAs>(raster)->SaveAs(BString(name), workspace.Get(), BString(L"TIFF"), made.Put());
}

class RasterFileWriteFailure : public testing::Test {
protected:
    void SetUp() override
    {
        WriteSource(m_source.File("source.tif"));
        m_raster = FullRaster(OpenRasterFile(m_source, L"source.tif").Get());
    }

    // The old file at name reads as it did, byte for byte.
    static void ExpectOldFile(const std::string& path, const std::vector<char>& bytes)
    {
        EXPECT_EQ(FileBytes(path), bytes);
        EXPECT_EQ(ReadWithGdal(path, 0).width, 300);
    }

    TempFolder m_source;
    ComPtr<IRaster> m_raster;
};

TEST_F(RasterFileWriteFailure, ASaveOnAFullDiskFailsAndLeavesNoFile)
{
    for (bool replace : {false, true}) {
        FullDiskFolder disk;
        disk.Fill();
        EXPECT_TRUE(FAILED(Save(m_raster.Get(), disk.Path(), L"new.tif", replace))) << replace;
        EXPECT_FALSE(fs::exists(disk.File("new.tif"))) << replace;
        EXPECT_TRUE(LeftoverTemporaryFiles(disk.Path()).empty()) << replace;
    }
}

TEST_F(RasterFileWriteFailure, AFailedReplacementKeepsTheOldFile)
{
    {
        FullDiskFolder disk;
        WriteSource(disk.File("cache.tif"));
        const std::vector<char> old = FileBytes(disk.File("cache.tif"));
        disk.Fill();
        EXPECT_TRUE(FAILED(Save(m_raster.Get(), disk.Path(), L"cache.tif", true)));
        ExpectOldFile(disk.File("cache.tif"), old);
        EXPECT_TRUE(LeftoverTemporaryFiles(disk.Path()).empty());
    }
    TempFolder folder;
    WriteSource(folder.File("cache.tif"));
    const std::vector<char> old = FileBytes(folder.File("cache.tif"));
    HRESULT hr;
    {
        FileSizeLimit limit(64 * 1024);
        hr = Save(m_raster.Get(), folder.Path(), L"cache.tif", true);
    }
    EXPECT_TRUE(FAILED(hr));
    ExpectOldFile(folder.File("cache.tif"), old);
    EXPECT_TRUE(LeftoverTemporaryFiles(folder.Path()).empty());
    {
        FileSizeLimit limit(64 * 1024);
        hr = Save(m_raster.Get(), folder.Path(), L"new.tif", false);
    }
    EXPECT_TRUE(FAILED(hr)) << "a new file cut at the limit";
    EXPECT_FALSE(fs::exists(folder.File("new.tif")));
}

TEST_F(RasterFileWriteFailure, ALinkAtTheNameIsNeverWrittenThrough)
{
    TempFolder folder;
    std::ofstream(folder.File("victim")) << "not a raster";
    fs::create_symlink(folder.File("victim"), folder.File("new.tif"));
    EXPECT_EQ(TOVI_E_DATASET_EXISTS, Save(m_raster.Get(), folder.Path(), L"new.tif", false));
    ASSERT_EQ(S_OK, Save(m_raster.Get(), folder.Path(), L"new.tif", true));
    EXPECT_FALSE(fs::is_symlink(folder.File("new.tif")));
    EXPECT_EQ(ReadWithGdal(folder.File("new.tif"), 0).width, 300);
    EXPECT_EQ(FileBytes(folder.File("victim")).size(), 12u);
}

}  // namespace
