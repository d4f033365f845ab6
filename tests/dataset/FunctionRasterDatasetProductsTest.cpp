// Raster products opened through the stand-in raster type framework of SensorProductTestSupport.h.
#include "interfaces/local.h"
#include "tests/dataset/SensorProductTestSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <fstream>

using namespace sensor_product_test;

namespace {

// The HRESULT of GetProperty is not looked at; the variant's type decides. Anything but a BSTR
// reads as an empty string, so a property of another type shows up as a failed comparison and
// bstrVal is not read from it.
String PropertyText(IPropertySet* properties, const wchar_t* key)
{
    Variant value;
    properties->GetProperty(key, &value);
    return value.vt == VT_BSTR ? String(value.bstrVal) : String();
}

// What Open read back from one dataset. After an expected refusal it stays at its defaults: null
// dataset, empty strings and NAN, which equals no number, so an unread pixel cannot pass a
// comparison.
struct Opened {
    ComPtr<IFunctionRasterDataset2> dataset;
    std::wstring browseName;
    std::wstring category;
    std::wstring catalogPath;
    double firstPixel = NAN;
};

class FunctionRasterDatasetProductsTest : public testing::Test {
protected:
    // Lays out three products over the same two rasters: meta.met lists both, templated.met lists
    // one and adds a ParentTemplate, and the folder prod holds b.met. The rasters differ in size
    // and in the function that fills them, so a pixel value can tell which one was opened.
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"pan.tif", 8, 6, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Pan});
        WriteGeoTiff(m_folder, {L"ms.tif", 4, 3, 1, PT_UCHAR, 0.0, 0.0, 20.0, std::nullopt, Multispectral});
        WriteText(m_folder.File(L"meta.met"), "Panchromatic=pan.tif\nMultispectral=ms.tif\n");
        WriteText(m_folder.File(L"templated.met"), "Multispectral=ms.tif\nParentTemplate=T\n");
        // The folder has to exist before b.met is written, because an ofstream creates files but
        // no directories. The raster named in b.met is relative to prod, hence the step up to
        // ms.tif.
        std::filesystem::create_directory(std::filesystem::path(m_folder.File(L"prod")));
        WriteText(m_folder.File(L"prod/b.met"), "Multispectral=../ms.tif\n");
    }

    static void WriteText(const std::wstring& path, const char* text)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a later step opens it. An existing file is replaced.
        std::ofstream(std::filesystem::path(path)) << text;
    }

    // Opens a path in a new dataset and checks the HRESULT against the expected one. When a
    // refusal is expected it stops there, since there is nothing to read; otherwise it gathers
    // names, category, catalog path and one pixel for the caller to compare.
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
        opened.catalogPath = PropertyText(properties.Get(), L"CatalogPath").str();
        ComPtr<IRaster> raster;
        dataset->CreateDefaultRaster(raster.Put());
        // Column 1, row 1 exists in both the 8 x 6 and the 4 x 3 raster, and is the position the
        // cases compute with Pan(0, 1, 1) or Multispectral(0, 1, 1).
        opened.firstPixel = ReadRaster(raster.Get())[0].At(1, 1);
        return opened;
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(FunctionRasterDatasetProductsTest, PathsThatNameNoProductAreRefused)
{
    // In order: a bare file name without its folder, a metadata file followed by a slash with no
    // sub-dataset name, a sub-dataset of a metadata file that was not written, and a file that is
    // neither raster nor product here.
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
    // Container, in either case, means the whole product: the suffix drops out of the catalog path
    // and the pixels come from the panchromatic raster. A sub-dataset is called by its own name,
    // an underscore and the file's stem, as in Multispectral_meta. With ParentTemplate=T, the T
    // takes the place of the requested name in both the browse name and the catalog path. A folder
    // product takes the folder's name.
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

namespace {

// A handler that has nothing to say about any product.
class SilentEnvironment final : public PlatformObject<SilentEnvironment, IRasterTypeDataSourceHandler> {
public:
    HRESULT GetDataSource(IRasterTypeDataSourceHandlerParameters3*, IUnknown** source) override
    {
        *source = nullptr;
        // S_FALSE passes a SUCCEEDED test although the source is null, so a caller has to look at
        // the pointer or the exact code before using the result.
        return S_FALSE;
    }
};

// An environment that serves no data source handler.
class EnvironmentWithoutHandler final : public PlatformObject<EnvironmentWithoutHandler, IPersist> {
public:
    // The comma expression stores the class id and then yields S_OK. IPersist is listed so that
    // the object has some interface while the handler interface is absent.
    HRESULT GetClassID(CLSID* clsid) override { return (*clsid = CLSID_RasterTypeEnvironment), S_OK; }
};

using FrameworkReplaced = PlatformClassReplaced<CLSID_RasterTypeEnvironment>;

}  // namespace

TEST_F(FunctionRasterDatasetProductsTest, AFrameworkWithoutADatasetLeavesTheDatasetUnbound)
{
    struct Case {
        const char* framework;
        ClassFactoryMaker maker;
        // S_FALSE from the handler reaches the caller as it is, whereas a missing class and an
        // environment lacking the handler both end in E_OUTOFMEMORY.
        HRESULT expected;
    };
    const Case cases[] = {
        {"a handler answering S_FALSE", &PlatformClassFactory<SilentEnvironment>::GetClassObject, S_FALSE},
        {"no framework", &FrameworkReplaced::Missing, E_OUTOFMEMORY},
        {"an environment without a handler", &PlatformClassFactory<EnvironmentWithoutHandler>::GetClassObject,
         E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framework);
        // The replacement must be in place before the dataset opens the path, and it lives for one
        // pass of the loop, so each case runs with its own factory.
        FrameworkReplaced replaced(c.maker);
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(c.expected, dataset->OpenFromFile(BString(m_folder.File(L"meta.met/Multispectral").c_str())));
        ComPtr<IRasterFunction> function;
        dataset.As<IFunctionRasterDataset>()->get_Function(function.Put());
        EXPECT_FALSE(function);
        // Starting at -1 makes the check below prove that get_Count wrote the 0 itself.
        LONG bands = -1;
        dataset.As<IRasterBandCollection>()->get_Count(&bands);
        EXPECT_EQ(0, bands);
    }
}

namespace {

// A dataset of a product that records the statistics it is asked to compute.
class StatisticsProbe final : public PlatformObject<StatisticsProbe, IRasterDataset, IRasterDatasetEdit3> {
public:
    // One entry for each statistics call, in the order of arrival. The test compares the whole
    // list, so a call made twice or in another order would fail it.
    std::vector<std::string> asked;

    // Records the call first and then fails, so that the test can see both that the probe was
    // reached and that its failure does not come out of the product.
    HRESULT ComputeStats(LONG level) override
    {
        asked.push_back("level " + std::to_string(level));
        return E_FAIL;
    }
    HRESULT ComputeStatisticsHistogram(LONG skipX, LONG skipY, VARIANT ignored, VARIANT_BOOL ensureComplete) override
    {
        // An ignored value that is not a double is written as -1. std::to_string prints doubles
        // with six decimals, so the arguments 3, 4, 5.0 and VARIANT_TRUE give "skip 3 4 ignoring
        // 5.000000 complete".
        asked.push_back("skip " + std::to_string(skipX) + " " + std::to_string(skipY) + " ignoring " +
                        std::to_string(ignored.vt == VT_R8 ? ignored.dblVal : -1) + (ensureComplete ? " complete" : ""));
        return E_FAIL;
    }

    // The remaining interface methods only answer E_NOTIMPL. They add nothing to the list, so a
    // call to one of them does not disturb the comparison.
    HRESULT get_Format(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SensorType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_CompressionType(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateDefaultRaster(IRaster**) override { return E_NOTIMPL; }
    HRESULT CanCopy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Copy(BSTR, IWorkspace*, IDataset**) override { return E_NOTIMPL; }
    HRESULT OpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT PrecalculateStats(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_CompleteName(BSTR*) override { return E_NOTIMPL; }
    HRESULT BasicOpenFromFile(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT DeleteStats() override { return E_NOTIMPL; }
    HRESULT Mosaic(IRaster*, double) override { return E_NOTIMPL; }
    HRESULT MosaicBands(IRaster*, LONG, double) override { return E_NOTIMPL; }
    HRESULT Erase(IEnvelope*) override { return E_NOTIMPL; }
    HRESULT AlterColormap(IRasterColormap*) override { return E_NOTIMPL; }
    HRESULT DeleteColormap() override { return E_NOTIMPL; }
    HRESULT AppendNewBand() override { return E_NOTIMPL; }
    HRESULT get_CanAlterAttributeTable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT AlterAttributeTable(ITable*) override { return E_NOTIMPL; }
    HRESULT DeleteAttributeTable() override { return E_NOTIMPL; }
    HRESULT BuildAttributeTable() override { return E_NOTIMPL; }
};

// A framework whose products are the sum of a GeoTIFF with itself, their arguments also holding
// the probe and a function raster dataset of their own.
class ProbedEnvironment final : public PlatformObject<ProbedEnvironment, IRasterTypeDataSourceHandler> {
public:
    // The class factory creates the environment without arguments from the test, so the test hands
    // over both datasets through these statics. They must be set before a product is opened.
    static inline ComPtr<IRasterDataset> s_probe;
    static inline ComPtr<IFunctionRasterDataset2> s_nested;

    // Builds the product from ms.tif beside the metadata file without reading that file's text,
    // and returns it as a function raster dataset whose arguments lead to all the members.
    HRESULT GetDataSource(IRasterTypeDataSourceHandlerParameters3* parameters, IUnknown** source) override
    {
        Variant metadataFile;
        parameters->get_DataSource(&metadataFile);
        // This relies on the data source being the metadata file without a sub-dataset suffix: the
        // parent of /a/meta.met is /a, where ms.tif lies, while the parent of
        // /a/meta.met/Multispectral would be the file itself.
        const std::filesystem::path folder = std::filesystem::path(std::wstring(metadataFile.bstrVal)).parent_path();
        auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
        ComPtr<IWorkspace> workspace;
        factory->OpenFromFile(BString(folder.wstring().c_str()), 0, workspace.Put());
        ComPtr<IRasterDataset> input;
        workspace.As<IRasterWorkspace>()->OpenRasterDataset(BString(L"ms.tif"), input.Put());
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(input.Get());
        arguments->putref_Raster2(input.Get());
        // Probe and Nested are not operands of the sum. They are put among the arguments so that a
        // walk over the product's members comes across them.
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Probe", Variant(static_cast<IUnknown*>(s_probe.Get())));
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Nested", Variant(static_cast<IUnknown*>(s_nested.Get())));
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        HRESULT hr = dataset->Init(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
        // QueryInterface adds the reference that passes to the caller, which keeps the dataset
        // alive once the local pointer releases its own. If Init failed, its code is returned and
        // source is not written.
        return FAILED(hr) ? hr : dataset->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(source));
    }
};

// Looks at the first band only. The flag starts as false, so a band that does not set it counts as
// having no statistics.
bool HasStatistics(IUnknown* dataset)
{
    ComPtr<IRasterBand> band;
    VARIANT_BOOL has = VARIANT_FALSE;
    QueryTo<IRasterBandCollection>(dataset)->Item(0, band.Put());
    band->HasStatistics(&has);
    return has == VARIANT_TRUE;
}

}  // namespace

TEST_F(FunctionRasterDatasetProductsTest, AProductsStatisticsAreComputedByTheDatasetsItIsMadeOf)
{
    // The raw pointer is kept to read the recorded calls later. It owns nothing and is valid only
    // as long as another reference, such as s_probe, holds the object.
    auto* probe = new StatisticsProbe();
    ProbedEnvironment::s_probe = ComPtr<IRasterDataset>::Adopt(probe);
    ProbedEnvironment::s_nested = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                              OpenGeoTiff(m_folder, L"pan.tif").Get());
    PlatformClassReplaced<CLSID_RasterTypeEnvironment> probed(&PlatformClassFactory<ProbedEnvironment>::GetClassObject);
    auto product = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, product->OpenFromFile(BString(m_folder.File(L"meta.met/Multispectral").c_str())));

    EXPECT_EQ(S_OK, product.As<IRasterDatasetEdit>()->ComputeStats(2));
    EXPECT_EQ(S_OK, product.As<IRasterDatasetEdit3>()->ComputeStatisticsHistogram(3, 4, Variant(5.0), VARIANT_TRUE));
    // Each member answered a failure; the product answers S_OK all the same.
    EXPECT_EQ((std::vector<std::string>{"level 2", "skip 3 4 ignoring 5.000000 complete"}), probe->asked);
    // Function raster datasets among the members, the product itself included, compute nothing.
    EXPECT_FALSE(HasStatistics(ProbedEnvironment::s_nested.Get()));
    EXPECT_FALSE(HasStatistics(product.Get()));
    // Statics outlive the test, so their references are dropped here, after the last use of probe
    // and before the fixture's folder goes away.
    ProbedEnvironment::s_probe = nullptr;
    ProbedEnvironment::s_nested = nullptr;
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
    // A sub-dataset of a file product brings its metadata file along and keeps its suffix in the
    // catalog path. For the folder product no regular file may stand at the destination, and
    // Container leaves no suffix.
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
        // The full source path is repeated below the target: a source folder /a and a target /t
        // give /t/a/meta.met.
        const std::wstring destination = target.Path() + m_folder.Path() + L"/" + c.copied;
        EXPECT_EQ(c.fileCopied, std::filesystem::is_regular_file(std::filesystem::path(destination)));
        ComPtr<IPropertySet> properties;
        copy.As<IFunctionRasterDataset2>()->get_Properties(properties.Put());
        EXPECT_EQ(destination + c.subPath, PropertyText(properties.Get(), L"CatalogPath").str());
    }
}

TEST_F(FunctionRasterDatasetProductsTest, ACopyWithAnItemRewritesTheItemsPathsBelowTheTarget)
{
    WriteText(m_folder.File(L"extra.dat"), "extra");
    // The two texts differ so that the content found at the end tells whether the copy already in
    // the target was overwritten.
    WriteText(m_folder.File(L"kept.dat"), "new");
    TestFolder target;
    const std::wstring below = target.Path() + m_folder.Path();
    // The mirrored folder is made by hand before any copy, because kept.dat and the blocking file
    // sub have to be there first.
    std::filesystem::create_directories(std::filesystem::path(below));
    WriteText(below + L"/kept.dat", "old");
    // A file stands where the folder of sub/x.dat would go: that file is not copied.
    std::filesystem::create_directories(std::filesystem::path(m_folder.Path() + L"/sub"));
    WriteText(m_folder.Path() + L"/sub/x.dat", "x");
    WriteText(below + L"/sub", "in the way");
    const std::wstring parent = std::filesystem::path(m_folder.Path()).parent_path().wstring();
    // An object's scene.dat is expected one folder higher than a plain file would be: for a source
    // folder /a/b and a target /t it becomes /t/a/scene.tif, not /t/a/b/scene.tif.
    const std::wstring targetOfParent = target.Path() + parent;

    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    // The dataset is made from pan.tif, which is what makes PAN.TIF in the first case the
    // dataset's own file.
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"pan.tif").Get());
    arguments->putref_Raster2(OpenGeoTiff(m_folder, L"pan.tif").Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    auto impl = dataset.As<IRasterDatasetImpl>();

    // In both texts the first line gives the kind of item and each further line one path. The
    // cases share one target, so extra.dat is already there when the workspace case names it.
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
        {"files\n" + folder + "/sub/x.dat", "files\n" + Narrow(below) + "/sub/x.dat"},
        // Held by an object: exported names, nothing copied.
        {"object\n" + folder + "/db.Mdb/raster\n" + folder + "/scene.dat",
         "object\n" + Narrow(below) + "/db.Mdb/r_1.img\n" + Narrow(targetOfParent) + "/scene.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // The item is passed in and out. Detach gives the blob's reference to the variant, the
        // call may put another object in its place, and VariantClear releases whichever one is
        // held at the end. The result is therefore read from item.punkVal and not from the blob
        // made here.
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
    // This variant only borrows the pointer that empty owns, so it is not cleared. Comparing
    // pointers afterwards shows that the very same object came back, not an equal one.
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
    // So does an item that cannot tell its paths.
    Variant opaque(static_cast<IUnknown*>(Blob("opaque").Get()));
    EXPECT_EQ(E_POINTER, impl->CopyToWithURI(BString(target.Path().c_str()), VARIANT_FALSE, &opaque, none.Put()));
    EXPECT_FALSE(none);
}
