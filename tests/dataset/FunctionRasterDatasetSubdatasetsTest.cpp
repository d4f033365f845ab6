// The sub-datasets of a raster product opened whole, through the stand-in raster type framework
// of SensorProductTestSupport.h.
#include "interfaces/catalog.h"
#include "tests/dataset/SensorProductTestSupport.h"
#include "tests/support/ClientObjects.h"

using namespace sensor_product_test;

namespace {

// Reads the cell in column 1, row 1 of the first band, not the corner cell, so expected values are
// written as Pan(0, 1, 1) or Multispectral(0, 1, 1).
double FirstPixel(IRasterDataset* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset->CreateDefaultRaster(raster.Put()));
    return ReadRaster(raster.Get())[0].At(1, 1);
}

class FunctionRasterDatasetSubdatasetsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both images cover 80 by 60 units, at cell sizes 10 and 20. Their different formulas let
        // a test tell from one pixel which file was opened.
        WriteGeoTiff(m_folder, {L"pan.tif", 8, 6, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, Pan});
        WriteGeoTiff(m_folder, {L"ms.tif", 4, 3, 1, PT_UCHAR, 0.0, 0.0, 20.0, std::nullopt, Multispectral});
        // Two names equal but for case: the first listed wins a search by name.
        WriteText(m_folder.File(L"meta.met"), "a/b/Pan=pan.tif\nParentTemplate=T\nms=ms.tif\nMS=pan.tif\n");
        // The folder has to exist before its file is written, because a stream that cannot open
        // its file raises no error here. The entry in b.met is relative to the folder, hence the
        // step up to ms.tif.
        std::filesystem::create_directory(std::filesystem::path(m_folder.File(L"prod")));
        WriteText(m_folder.File(L"prod/b.met"), "Multispectral=../ms.tif\n");
    }

    static void WriteText(const std::wstring& path, const char* text)
    {
        // The stream is a temporary, so the text is flushed and the file closed by the end of the
        // statement, before anything opens it. An existing file is replaced, not extended.
        std::ofstream(std::filesystem::path(path)) << text;
    }

    ComPtr<IRasterDataset> Open(const std::wstring& path)
    {
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(S_OK, dataset->OpenFromFile(path.c_str()));
        return dataset;
    }

    // The container interface is answered only for a whole product, so a null pointer here means
    // the path was opened as something else.
    ComPtr<IRasterDatasetContainer> OpenContainer(const std::wstring& path)
    {
        auto container = Open(path).As<IRasterDatasetContainer>();
        EXPECT_TRUE(container);
        return container;
    }

    static std::vector<std::wstring> Names(IRasterDatasetContainer* container)
    {
        // Starting from -1 keeps the loop from running if the call fails without setting the
        // count. The result is then an empty list besides the reported failure.
        LONG count = -1;
        EXPECT_EQ(S_OK, container->GetSubRasterDatasetCount(&count));
        std::vector<std::wstring> names;
        for (LONG i = 0; i < count; ++i) {
            BString name;
            EXPECT_EQ(S_OK, container->GetSubRasterDatasetName(i, &name));
            names.emplace_back(name);
        }
        return names;
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(FunctionRasterDatasetSubdatasetsTest, OnlyAWholeProductIsAContainer)
{
    // A dataset bound by a client to a plain image is the counterpart to a product: it has a
    // function and an input but no list of sub-datasets.
    auto bound = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                             OpenGeoTiff(m_folder, L"pan.tif").Get());
    std::vector<ComPtr<IRasterDataset>> datasets = {Open(m_folder.File(L"meta.met/ms")), bound.As<IRasterDataset>()};
    ASSERT_EQ(S_OK, bound.As<IFunctionRasterDatasetImpl>()->SaveTo(L"bound.afr", m_folder.Workspace().Get()));
    // A product closed, or opened again from a dataset file, is no container any more.
    auto closed = Open(m_folder.File(L"meta.met/Container"));
    auto reopened = Open(m_folder.File(L"meta.met/Container"));
    // Both are confirmed as containers first, so that losing the interface later can only come
    // from the closing and the reopening.
    EXPECT_TRUE(closed.As<IRasterDatasetContainer>() && reopened.As<IRasterDatasetContainer>());
    closed.As<IRasterDataset4>()->Close();
    // The same object is opened on another path, so whatever it knew about the product must be
    // dropped along with the old binding.
    EXPECT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"bound.afr").c_str()));
    datasets.push_back(closed);
    datasets.push_back(reopened);
    for (const ComPtr<IRasterDataset>& dataset : datasets) {
        EXPECT_FALSE(dataset.As<IRasterDatasetContainer>());
        ComPtr<IUnknown> subsets;
        // Having no subsets is not an error: the call answers S_FALSE and leaves the pointer null.
        EXPECT_EQ(S_FALSE, dataset.As<IDataset>()->get_Subsets(subsets.Put()));
        EXPECT_FALSE(subsets);
    }
}

// Whatever lets go of a product's binding lets go of the product: a client binding it again, or
// the deletion of its input. A refresh or a reopening binds it again as the same product.
TEST_F(FunctionRasterDatasetSubdatasetsTest, LettingGoOfTheBindingLetsGoOfTheProduct)
{
    struct Case {
        const char* sentence;
        std::function<HRESULT(IUnknown*)> act;
        bool container;
    };
    // The first case passes back the very function and arguments the dataset already has. It still
    // stops being a product, so what counts is who binds it and not what is bound. The second
    // announces the deletion of pan.tif, which the product reads, without removing the file.
    const Case cases[] = {
        {"bound again by a client", [](IUnknown* dataset) {
             ComPtr<IRasterFunction> function;
             ComPtr<IUnknown> arguments;
             auto definition = QueryTo<IFunctionRasterDataset>(dataset);
             definition->get_Function(function.Put());
             definition->get_Arguments(arguments.Put());
             return definition->Init(function.Get(), arguments.Get());
         }, false},
        {"its input deleted", [&](IUnknown* dataset) {
             return QueryTo<IWorkspaceEvents>(dataset)->OnDeleteDataset(
                 OpenGeoTiff(m_folder, L"pan.tif").As<IDataset>().Get());
         }, false},
        {"refreshed", [](IUnknown* dataset) { return QueryTo<IRasterDataset3>(dataset)->Refresh(); }, true},
        {"reopened", [](IUnknown* dataset) { return QueryTo<IRasterDataset4>(dataset)->Reopen(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
        ASSERT_EQ(S_OK, dataset->OpenFromFile(m_folder.File(L"meta.met/Container").c_str()));
        ASSERT_EQ(S_OK, c.act(IdentityOf(dataset).Get()));
        // The interface is asked for anew after the action, since the answer changes during the
        // object's life. A pointer obtained earlier would not show that.
        EXPECT_EQ(c.container, static_cast<bool>(dataset.As<IRasterDatasetContainer>()));
        BString category;
        dataset.As<IDataset>()->get_Category(&category);
        EXPECT_STREQ(c.container ? L"Raster Product" : L"Raster Dataset", category);
    }
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, ListsTheLastPartOfEachNameAndBuildsCompleteNames)
{
    struct Case {
        std::wstring path;
        std::wstring product;
        std::vector<std::wstring> names;
    };
    // The product path is the metadata file in one case and the folder holding it in the other,
    // and the word Container is recognised in either case. The ParentTemplate line is a setting
    // and does not appear among the names.
    const Case cases[] = {
        {m_folder.File(L"meta.met/Container"), m_folder.File(L"meta.met"), {L"Pan", L"ms", L"MS"}},
        {m_folder.File(L"prod/CONTAINER"), m_folder.File(L"prod"), {L"Multispectral"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        auto container = OpenContainer(c.path);
        EXPECT_EQ(c.names, Names(container.Get()));
        BString complete;
        EXPECT_EQ(S_OK, container->GetSubRasterDatasetCompleteName(0, &complete));
        // The complete name is built from the short name, so the entry a/b/Pan becomes
        // meta.met/Pan under the test folder.
        EXPECT_EQ(c.product + L"/" + c.names[0], std::wstring(complete));
        VARIANT_BOOL dynamic = VARIANT_FALSE;
        EXPECT_EQ(S_OK, container->get_IsDynamic(&dynamic));
        EXPECT_EQ(VARIANT_TRUE, dynamic);
    }
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, OpensSubDatasetsByIndexAndByNameWhateverTheCase)
{
    auto container = OpenContainer(m_folder.File(L"meta.met/Container"));
    ComPtr<IRasterDataset> opened;
    ASSERT_EQ(S_OK, container->GetSubRasterDatasetByID(1, opened.Put()));
    // Indexes count from 0 in the order of the file without the ParentTemplate line, so 1 is ms
    // and reads from ms.tif.
    EXPECT_EQ(Multispectral(0, 1, 1), FirstPixel(opened.Get()));

    struct Case {
        const wchar_t* name;
        double firstPixel;
    };
    // Asking for MS yields the image of ms, because the search ignores case and stops at the first
    // match. The later entry spelled exactly MS points to pan.tif and can be reached by index 2
    // but not by name.
    for (const Case& c : {Case{L"pAN", Pan(0, 1, 1)}, Case{L"MS", Multispectral(0, 1, 1)}}) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        ASSERT_EQ(S_OK, container->GetSubRasterDatasetByName(c.name, opened.Put()));
        EXPECT_EQ(c.firstPixel, FirstPixel(opened.Get()));
    }

    ComPtr<IName> name;
    ASSERT_EQ(S_OK, container->GetSubRasterDatasetFullName(0, name.Put()));
    BString text;
    name.As<IDatasetName>()->get_Name(&text);
    // The full name keeps the whole entry a/b/Pan, unlike the listed and complete names, which use
    // only its last part.
    EXPECT_EQ(std::wstring(L"meta.met/a/b/Pan"), std::wstring(text));
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, RefusesIndexesOutsideTheListUnknownNamesAndNullPointers)
{
    auto container = OpenContainer(m_folder.File(L"meta.met/Container"));
    // Three names are listed, so the valid indexes are 0 to 2, and these two lie just outside
    // either end.
    for (LONG index : {-1, 3}) {
        SCOPED_TRACE(index);
        BString text;
        EXPECT_EQ(E_FAIL, container->GetSubRasterDatasetName(index, &text));
        EXPECT_EQ(E_FAIL, container->GetSubRasterDatasetCompleteName(index, &text));
        ComPtr<IName> name;
        EXPECT_EQ(E_FAIL, container->GetSubRasterDatasetFullName(index, name.Put()));
        ComPtr<IRasterDataset> dataset;
        EXPECT_EQ(E_FAIL, container->GetSubRasterDatasetByID(index, dataset.Put()));
        EXPECT_FALSE(name || dataset);
    }
    ComPtr<IRasterDataset> dataset;
    // A name that is unknown or null is an invalid argument, while an index outside the list gives
    // E_FAIL. Callers can tell the two apart by the code.
    EXPECT_EQ(E_INVALIDARG, container->GetSubRasterDatasetByName(L"Thermal", dataset.Put()));
    EXPECT_EQ(E_INVALIDARG, container->GetSubRasterDatasetByName(nullptr, dataset.Put()));
    EXPECT_EQ(E_POINTER, container->GetSubRasterDatasetCount(nullptr));
    EXPECT_EQ(E_POINTER, container->GetSubRasterDatasetName(0, nullptr));
    EXPECT_EQ(E_POINTER, container->GetSubRasterDatasetByName(L"ms", nullptr));
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, AnUnreadableProductListsNothingUntilItCanBeRead)
{
    auto container = OpenContainer(m_folder.File(L"meta.met/Container"));
    // The same text as in SetUp, written back later to restore the product. The two must stay
    // alike for the final count of three to hold.
    const std::string kept = "a/b/Pan=pan.tif\nParentTemplate=T\nms=ms.tif\nMS=pan.tif\n";
    std::filesystem::remove(std::filesystem::path(m_folder.File(L"meta.met")));
    // Names also expects the count call to succeed, so an unreadable product counts as an empty
    // list and not as an error. A lookup by name then fails just as for an unknown name.
    EXPECT_TRUE(Names(container.Get()).empty());
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(E_INVALIDARG, container->GetSubRasterDatasetByName(L"ms", dataset.Put()));
    VARIANT_BOOL dynamic = VARIANT_FALSE;
    EXPECT_EQ(S_OK, container->get_IsDynamic(&dynamic));
    EXPECT_EQ(VARIANT_TRUE, dynamic);

    WriteText(m_folder.File(L"meta.met"), kept.c_str());
    // The container opened before the file vanished finds the names again, so the empty list must
    // not be remembered.
    EXPECT_EQ(3u, Names(container.Get()).size());
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, SubsetsEnumerateTheOpenedSubDatasets)
{
    auto product = Open(m_folder.File(L"meta.met/Container"));
    ComPtr<IUnknown> subsets;
    ASSERT_EQ(S_OK, product.As<IDataset>()->get_Subsets(subsets.Put()));
    auto enumerator = subsets.As<IEnumDataset>();
    ASSERT_TRUE(enumerator);
    std::vector<double> pixels;
    ComPtr<IDataset> dataset;
    // The end of the list is any answer other than S_OK, and it must also leave the pointer null,
    // as the check after the loop confirms.
    while (enumerator->Next(dataset.Put()) == S_OK)
        pixels.push_back(FirstPixel(dataset.As<IRasterDataset>().Get()));
    EXPECT_FALSE(dataset);
    // The third pixel comes from pan.tif, so the enumeration goes by position. Opening each listed
    // name instead would have returned ms twice.
    EXPECT_EQ((std::vector<double>{Pan(0, 1, 1), Multispectral(0, 1, 1), Pan(0, 1, 1)}), pixels);
    EXPECT_EQ(S_OK, enumerator->Reset());
    // After the reset a dataset must be delivered again, although the loop had used up the
    // enumeration.
    EXPECT_EQ(S_OK, enumerator->Next(dataset.Put()));
}

TEST_F(FunctionRasterDatasetSubdatasetsTest, AProductIsCataloguedAsOneAndASubDatasetUnderTheProductPath)
{
    BString category;
    ASSERT_EQ(S_OK, Open(m_folder.File(L"meta.met/Container")).As<IDataset>()->get_Category(&category));
    EXPECT_EQ(L"Raster Product", std::wstring(category));

    // A sub-dataset opened by its own path is an ordinary raster dataset in the catalog, even
    // though it comes from a product.
    auto sub = Open(m_folder.File(L"meta.met/ms"));
    BString subCategory;
    ASSERT_EQ(S_OK, sub.As<IDataset>()->get_Category(&subCategory));
    EXPECT_EQ(L"Raster Dataset", std::wstring(subCategory));
    ComPtr<IDEDataset> element;
    ASSERT_EQ(S_OK, sub.As<IDatasetComponent>()->get_DataElement(element.Put()));
    BString name, catalogPath;
    element.As<IDataElement>()->get_Name(&name);
    element.As<IDataElement>()->get_CatalogPath(&catalogPath);
    // The product's template (ParentTemplate=T) names the sub-dataset the dataset stands for.
    EXPECT_EQ(m_folder.File(L"meta.met/T"), std::wstring(catalogPath));
    EXPECT_EQ(L"meta.met/T", std::wstring(name));
}
