// A raster product of the platform's own kind opened by a client of the built server: a sensor
// metadata file beside the GeoTIFFs it lists, opened whole and by sub-dataset through a function
// raster dataset made by ProgID, with the platform's raster type framework and without one.
#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Rises by 1 per column and 3 per row. Over the 8 by 6 raster it peaks at 7 + 3 * 5 = 22, so every
// value fits the byte pixel type.
double Pan(LONG x, LONG y)
{
    return x + 3 * y;
}

// * and % bind equally, left to right, so this is 100 + ((x * y) % 50). Over the 4 by 3 raster it
// spans 100 to 106, clear of Pan's 0 to 22, so a pixel read from the wrong raster cannot pass for
// the right one.
double Multispectral(LONG x, LONG y)
{
    return 100 + x * y % 50;
}

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> made;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, made.PutVoid()));
    return made;
}

class SensorProductClientTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the suite at
        // load rather than in the middle of a test.
        s_library = dlopen(TOVI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << dlerror();
        auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(s_library, "toviDllRegisterServer"));
        ASSERT_TRUE(registerServer);
        // Must come before any test body: Open looks its dataset class up by ProgID.
        ASSERT_EQ(S_OK, registerServer());
    }
    static void TearDownTestSuite() { dlclose(s_library); }

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-product-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string. Each
        // test gets a folder of its own.
        m_folder = mkdtemp(pattern.data());
        WriteGeoTiff(L"pan.tif", 8, 6, Pan);
        WriteGeoTiff(L"ms.tif", 4, 3, Multispectral);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it. Each line pairs a sub-dataset name with a raster in the
        // same folder.
        std::ofstream(m_folder / "meta.met") << "Panchromatic=pan.tif\nMultispectral=ms.tif\n";
        // Has no name=file line, which makes it the product without parts.
        std::ofstream(m_folder / "empty.met") << "nothing listed\n";
    }
    void TearDown() override
    {
        // Passing an error code selects the overload that reports a failed removal without
        // throwing.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::wstring File(const std::wstring& name) const { return (m_folder / name).wstring(); }

    // A one-band byte GeoTIFF of value(column, row), written through the platform's workspace.
    void WriteGeoTiff(const std::wstring& name, LONG columns, LONG rows, double (*value)(LONG, LONG))
    {
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(S_OK, Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory)
                            ->OpenFromFile(BString(m_folder.wstring().c_str()), 0, workspace.Put()));
        auto origin = Create<IPoint>(CLSID_Point);
        origin->PutCoords(0.0, 0.0);
        ComPtr<IRasterDataset> dataset;
        ASSERT_EQ(S_OK, QueryTo<IRasterWorkspace2>(workspace.Get())
                            ->CreateRasterDataset(BString(name.c_str()), BString(L"GTiff"), origin.Get(), columns,
                                                  rows, 10.0, 10.0, 1, PT_UCHAR, nullptr, VARIANT_TRUE,
                                                  dataset.Put()));
        auto block = MakeBlock(1, columns, rows, PT_UCHAR);
        std::vector<double> values;
        // Row by row: cell (x, y) lands at index y * columns + x. In pan.tif, cell (2, 1) is index
        // 10 and holds 5.
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = 0; x < columns; ++x)
                values.push_back(value(x, y));
        Fill(block.Get(), 0, values);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        // The block is as large as the raster, so one write at the origin covers every cell.
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset3>(dataset.Get())->Write(topLeft.Get(), block.Get()));
    }

    // A function raster dataset made by ProgID, opened from path.
    static ComPtr<IRasterDataset> Open(const std::wstring& path, HRESULT expected)
    {
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(S_OK, CLSIDFromProgID(L"toviVelloset.FunctionRasterDataset", &clsid));
        auto dataset = Create<IRasterDataset>(clsid);
        // The dataset is returned whether or not the opening succeeded; callers that expect a
        // refusal simply drop it.
        EXPECT_EQ(expected, dataset->OpenFromFile(path.c_str()));
        return dataset;
    }

    static std::wstring BrowseName(IRasterDataset* dataset)
    {
        BString name;
        QueryTo<IDataset>(dataset)->get_BrowseName(&name);
        // An empty BSTR may be a null pointer, from which a wstring must not be built.
        return name.Length() ? std::wstring(name) : std::wstring();
    }

    // Reads a block of one cell whose top left corner is (x, y), so the first value of band 0 is
    // the cell asked for.
    static double PixelAt(IRasterDataset* dataset, LONG x, LONG y)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset->CreateDefaultRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(1, 1);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(x, y);
        ComPtr<IPixelBlock> block;
        EXPECT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        EXPECT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
        return Read(QueryTo<IPixelBlock3>(block.Get()).Get(), 0, 1)[0];
    }

    static inline void* s_library = nullptr;
    std::filesystem::path m_folder;
};

}  // namespace

TEST_F(SensorProductClientTest, AProductOfThePlatformOpensWholeAndBySubDataset)
{
    // The path goes on past the metadata file: the last component picks the whole product or one
    // sub-dataset by its listed name.
    auto whole = Open(File(L"meta.met/Container"), S_OK);
    EXPECT_EQ(L"meta", BrowseName(whole.Get()));
    // 2 + 3 * 1 = 5, a panchromatic value: the whole product reads from pan.tif here.
    EXPECT_EQ(Pan(2, 1), PixelAt(whole.Get(), 2, 1));
    auto container = QueryTo<IRasterDatasetContainer>(whole.Get());
    ASSERT_TRUE(container);
    LONG count = 0;
    ASSERT_EQ(S_OK, container->GetSubRasterDatasetCount(&count));
    ASSERT_EQ(2, count);
    ComPtr<IRasterDataset> listed;
    ASSERT_EQ(S_OK, container->GetSubRasterDatasetByName(L"Multispectral", listed.Put()));
    // The last cell of ms.tif: 100 + 3 * 2 % 50 = 106.
    EXPECT_EQ(Multispectral(3, 2), PixelAt(listed.Get(), 3, 2));

    auto part = Open(File(L"meta.met/Multispectral"), S_OK);
    EXPECT_EQ(L"Multispectral_meta", BrowseName(part.Get()));
    EXPECT_EQ(Multispectral(1, 1), PixelAt(part.Get(), 1, 1));
    // A sub-dataset opened by itself offers no container interface, unlike the whole product.
    EXPECT_FALSE(QueryTo<IRasterDatasetContainer>(part.Get()));
}

// A part the product lacks and a product without parts are refused as arguments; without the
// framework that reads products, no handler can be made at all.
TEST_F(SensorProductClientTest, WhatNoFrameworkServesIsRefused)
{
    Open(File(L"meta.met/Thermal"), E_INVALIDARG);
    Open(File(L"empty.met/Container"), E_INVALIDARG);
    // Declared after the two refusals above, so those ran with the framework in place. The path
    // opened next succeeds in the other test, which leaves the replaced class as the only
    // difference.
    PlatformClassReplaced<CLSID_RasterTypeEnvironment> none(&PlatformClassReplaced<CLSID_RasterTypeEnvironment>::Missing);
    Open(File(L"meta.met/Container"), E_OUTOFMEMORY);
}
