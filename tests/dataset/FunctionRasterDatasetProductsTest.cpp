// Raster products opened through the stand-in raster type framework of SensorProductTestSupport.h.
#include "interfaces/local.h"
#include "tests/dataset/SensorProductTestSupport.h"

#include <fstream>
#include <iterator>

using namespace sensor_product_test;

namespace {

double Pan(LONG, LONG x, LONG y)
{
    return x + 3 * y;
}

double Multispectral(LONG, LONG x, LONG y)
{
    return 100 + x * y % 50;
}

std::string Contents(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

String Text(IPropertySet* properties, const wchar_t* key)
{
    Variant value;
    properties->GetProperty(key, &value);
    return value.vt == VT_BSTR ? String(value.bstrVal) : String();
}

struct Opened {
    ComPtr<IFunctionRasterDataset2> dataset;
    std::wstring browseName;
    std::wstring category;
    std::wstring catalogPath;
    double firstPixel = NAN;
};

class FunctionRasterDatasetProductsTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"pan.tif", 8, 6, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Pan});
        WriteGeoTiff(m_folder, {L"ms.tif", 4, 3, 1, PT_UCHAR, 0.0, 0.0, 20.0, std::nullopt, Multispectral});
        WriteText(m_folder.File(L"meta.met"), "Panchromatic=pan.tif\nMultispectral=ms.tif\n");
        WriteText(m_folder.File(L"templated.met"), "Multispectral=ms.tif\nParentTemplate=T\n");
        std::filesystem::create_directory(std::filesystem::path(m_folder.File(L"prod")));
        WriteText(m_folder.File(L"prod/b.met"), "Multispectral=../ms.tif\n");
    }

    static void WriteText(const std::wstring& path, const char* text)
    {
        std::ofstream(std::filesystem::path(path)) << text;
    }

    Opened Open(const std::wstring& path, HRESULT expected = S_OK)
    {
        Opened opened;
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(expected, dataset->OpenFromFile(path.c_str())) << std::string(path.begin(), path.end());
        if (expected != S_OK)
            return opened;
        opened.dataset = dataset.As<IFunctionRasterDataset2>();
        BString text;
        dataset.As<IDataset>()->get_BrowseName(&text);
        opened.browseName = text;
        ComPtr<IName> name;
        dataset.As<IDataset>()->get_FullName(name.Put());
        name.As<IDatasetName>()->get_Category(&text);
        opened.category = text;
        ComPtr<IPropertySet> properties;
        opened.dataset->get_Properties(properties.Put());
        opened.catalogPath = Text(properties.Get(), L"CatalogPath").str();
        ComPtr<IRaster> raster;
        dataset->CreateDefaultRaster(raster.Put());
        opened.firstPixel = ReadRaster(raster.Get())[0].At(1, 1);
        return opened;
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(FunctionRasterDatasetProductsTest, PathsThatNameNoProductAreRefused)
{
    for (const std::wstring& path : {std::wstring(L"meta.met"), m_folder.File(L"meta.met/"),
                                     m_folder.File(L"missing.met/Multispectral"), m_folder.File(L"pan.tif.bak")})
        Open(path, E_INVALIDARG);
}

TEST_F(FunctionRasterDatasetProductsTest, AProductOpensWholeOrBySubDataset)
{
    struct Case {
        std::wstring path;
        std::wstring browseName;
        std::wstring category;
        std::wstring catalogPath;
        double firstPixel;
    };
    const Case cases[] = {
        {m_folder.File(L"meta.met/Container"), L"meta", L"Raster Product", m_folder.File(L"meta.met"), Pan(0, 1, 1)},
        {m_folder.File(L"meta.met/CONTAINER"), L"meta", L"Raster Product", m_folder.File(L"meta.met"), Pan(0, 1, 1)},
        {m_folder.File(L"meta.met/Multispectral"), L"Multispectral_meta", L"Raster Dataset",
         m_folder.File(L"meta.met/Multispectral"), Multispectral(0, 1, 1)},
        {m_folder.File(L"templated.met/Multispectral"), L"T_templated", L"Raster Dataset",
         m_folder.File(L"templated.met/T"), Multispectral(0, 1, 1)},
        {m_folder.File(L"prod/Container"), L"prod", L"Raster Product", m_folder.File(L"prod"), Multispectral(0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const Opened opened = Open(c.path);
        EXPECT_EQ(c.browseName, opened.browseName);
        EXPECT_EQ(c.category, opened.category);
        EXPECT_EQ(c.catalogPath, opened.catalogPath);
        EXPECT_EQ(c.firstPixel, opened.firstPixel);
    }
    // The framework's refusal (no such sub-dataset) is answered unchanged.
    Open(m_folder.File(L"meta.met/Thermal"), E_INVALIDARG);
}

TEST_F(FunctionRasterDatasetProductsTest, ACopyCarriesTheMetadataFileOfAFileProduct)
{
    TestFolder target;
    struct Case {
        std::wstring path;
        std::wstring copied;  // the metadata file or folder below its place in the target
        bool fileCopied;
        std::wstring subPath;
    };
    const Case cases[] = {
        {m_folder.File(L"meta.met/Multispectral"), L"meta.met", true, L"/Multispectral"},
        {m_folder.File(L"prod/Container"), L"prod", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const Opened opened = Open(c.path);
        ComPtr<IDataset> copy;
        ASSERT_EQ(S_OK, opened.dataset.As<IRasterDatasetImpl>()->CopyTo(BString(target.Path().c_str()), VARIANT_FALSE,
                                                                          copy.Put()));
        const std::wstring destination = target.Path() + m_folder.Path() + L"/" + c.copied;
        EXPECT_EQ(c.fileCopied, std::filesystem::is_regular_file(std::filesystem::path(destination)));
        ComPtr<IPropertySet> properties;
        copy.As<IFunctionRasterDataset2>()->get_Properties(properties.Put());
        EXPECT_EQ(destination + c.subPath, Text(properties.Get(), L"CatalogPath").str());
    }
}

TEST_F(FunctionRasterDatasetProductsTest, ACopyWithAnItemRewritesTheItemsPathsBelowTheTarget)
{
    WriteText(m_folder.File(L"extra.dat"), "extra");
    WriteText(m_folder.File(L"kept.dat"), "new");
    TestFolder target;
    const std::wstring below = target.Path() + m_folder.Path();
    std::filesystem::create_directories(std::filesystem::path(below));
    WriteText(below + L"/kept.dat", "old");
    const std::wstring parent = std::filesystem::path(m_folder.Path()).parent_path().wstring();
    const std::wstring targetOfParent = target.Path() + parent;

    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"pan.tif").Get());
    arguments->putref_Raster2(OpenGeoTiff(m_folder, L"pan.tif").Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    auto impl = dataset.As<IRasterDatasetImpl>();

    struct Case {
        std::string item;
        std::string rewritten;
    };
    const std::string folder = Narrow(m_folder.Path());
    const Case cases[] = {
        // Files: each maps to its folder below the target; the dataset's own file (any case) and
        // a file already there are not copied again.
        {"files\n" + folder + "/PAN.TIF\n" + folder + "/extra.dat\n" + folder + "/kept.dat",
         "files\n" + Narrow(below) + "/PAN.TIF\n" + Narrow(below) + "/extra.dat\n" + Narrow(below) + "/kept.dat"},
        {"workspace\n" + folder + "/extra.dat", "workspace\n" + Narrow(below) + "/extra.dat"},
        // Held by an object: exported names, nothing copied.
        {"object\n" + folder + "/db.Mdb/raster\n" + folder + "/scene.dat",
         "object\n" + Narrow(below) + "/db.Mdb/r_1.img\n" + Narrow(targetOfParent) + "/scene.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        VARIANT item;
        item.vt = VT_UNKNOWN;
        item.punkVal = Blob(c.item).Detach();
        ComPtr<IDataset> copy;
        ASSERT_EQ(S_OK, impl->CopyToWithURI(BString(target.Path().c_str()), VARIANT_FALSE, &item, copy.Put()));
        EXPECT_TRUE(copy);
        EXPECT_EQ(c.rewritten, BlobText(item.punkVal));
        VariantClear(&item);
    }
    EXPECT_EQ("extra", Contents(below + L"/extra.dat"));
    EXPECT_EQ("old", Contents(below + L"/kept.dat"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(below + L"/scene.dat")));

    // An item without paths comes back as it went in.
    auto empty = Blob("files");
    VARIANT item;
    item.vt = VT_UNKNOWN;
    item.punkVal = empty.Get();
    ComPtr<IDataset> copy;
    EXPECT_EQ(S_OK, impl->CopyToWithURI(BString(target.Path().c_str()), VARIANT_FALSE, &item, copy.Put()));
    EXPECT_EQ(empty.Get(), item.punkVal);

    // A failure hands out no copy.
    Variant notABlob(7, VT_I4);
    ComPtr<IDataset> none;
    EXPECT_EQ(E_FAIL, impl->CopyToWithURI(BString(target.Path().c_str()), VARIANT_FALSE, &notABlob, none.Put()));
    EXPECT_FALSE(none);
}
