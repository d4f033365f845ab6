// Making a function raster dataset permanent, copying it with the GeoTIFFs it reads into another
// folder, and its file lists and path replacement: through the interfaces a client uses, with the
// files checked on disk.
#include "interfaces/datastore.h"
#include "interfaces/local.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterCopySupport.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/MosaicDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/PlatformClassReplaced.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <functional>
#include <map>

namespace {

double SourceValueA(LONG, LONG x, LONG y) { return 1 + (x * 3 + y * 5) % 200; }

double SourceValueB(LONG, LONG x, LONG y) { return (x * y) % 7 == 3 ? 0.0 : 10 + x + 2 * y; }

std::vector<std::wstring> Texts(IStringArray* array)
{
    std::vector<std::wstring> texts;
    LONG count = 0;
    if (array)
        array->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString text;
        array->get_Element(i, &text);
        texts.emplace_back(text);
    }
    return texts;
}

std::vector<std::wstring> FileList(IUnknown* dataset)
{
    ComPtr<IStringArray> files;
    EXPECT_EQ(S_OK, QueryTo<IRasterDatasetInfo>(dataset)->get_FileList(files.Put()));
    return Texts(files.Get());
}

std::vector<Plane> ReadDataset(IUnknown* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset>(dataset)->CreateDefaultRaster(raster.Put()));
    return raster ? ReadRaster(raster.Get(), 16) : std::vector<Plane>{};
}

// validOnly: the pixels expected valid only (a raster written in another format may keep no
// NoData value of its own).
void ExpectSamePixels(const std::vector<Plane>& expected, const std::vector<Plane>& actual, bool validOnly = false)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t p = 0; p < expected.size(); ++p)
        ExpectPlane(actual[p], [&](LONG x, LONG y) {
            const double value = expected[p].At(x, y);
            return std::isnan(value) && validOnly ? actual[p].At(x, y) : value;
        });
}

// Every file and folder below folder, in the order of their paths.
std::vector<std::wstring> EntriesBelow(const TestFolder& folder)
{
    std::vector<std::wstring> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(folder.Path())))
        entries.push_back(entry.path().wstring());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A caller's function raster dataset name whose own members are never asked for; it answers
// Extra as well.
template <class Derived, class... Extra>
class CallerFunctionName : public ComClass<Derived, IFunctionRasterDatasetName, Extra...> {
public:
    CallerFunctionName() : ComClass<Derived, IFunctionRasterDatasetName, Extra...>(nullptr) {}

    HRESULT put_FullName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_FullName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Function(IRasterFunction**) override { return E_NOTIMPL; }
    HRESULT putref_Function(IRasterFunction*) override { return E_NOTIMPL; }
    HRESULT get_Arguments(IUnknown**) override { return E_NOTIMPL; }
    HRESULT putref_Arguments(IUnknown*) override { return E_NOTIMPL; }
    HRESULT putref_Properties(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
};

// A caller's function raster dataset name that is no name to open: it refuses IName.
class NameWithoutOpen final : public CallerFunctionName<NameWithoutOpen> {};

// A caller's function raster dataset name that opens as itself: a dataset whose file list
// answers S_FALSE along with a list.
class NameOfAnUnsureList final : public CallerFunctionName<NameOfAnUnsureList, IName, IRasterDatasetInfo> {
public:
    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
    HRESULT Open(IUnknown** opened) override
    {
        return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(opened));
    }
    HRESULT get_FileList(IStringArray** files) override
    {
        auto list = Create<IStringArray>(CLSID_StrArray);
        list->Add(BString(L"unsure.tif"));
        *files = list.Detach();
        return S_FALSE;
    }
};

class FunctionRasterDatasetCopyTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_source, {L"a.tif", 24, 18, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, SourceValueA});
        WriteGeoTiff(m_source, {L"b.tif", 24, 18, 1, PT_UCHAR, 0.0, 0.0, 10.0, 0.0, SourceValueB});
    }

    // a + b over the two GeoTIFFs of the source folder.
    ComPtr<IFunctionRasterDataset2> Sum()
    {
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_source, L"a.tif").Get());
        arguments->putref_Raster2(OpenGeoTiff(m_source, L"b.tif").Get());
        arguments->put_Operation(toviRasterArithmeticPlus);
        return BindDataset(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get(), arguments.Get());
    }

    // Sum saved as sum.afr in the source folder, with a side file beside it.
    ComPtr<IDataset> SavedSum()
    {
        ComPtr<IDataset> saved;
        EXPECT_EQ(S_OK, Sum().As<ITemporaryDataset>()->MakePermanentAs(BString(L"sum.afr"), m_source.Workspace().Get(),
                                                                      nullptr, saved.Put()));
        std::ofstream(std::filesystem::path(m_source.File(L"sum.afr.xml"))) << "<metadata/>";
        return saved;
    }

    TestFolder m_source;
    TestFolder m_target;
};

}  // namespace

TEST_F(FunctionRasterDatasetCopyTest, ACopyInAnotherFolderReadsCopiedMembersAndLeavesTheSourceAsItWas)
{
    auto source = SavedSum();
    ASSERT_TRUE(source);
    const std::vector<Plane> expected = ReadDataset(source.Get());
    const std::string sourceFile = Contents(m_source.File(L"sum.afr"));

    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source->Copy(BString(L"copy"), m_target.Workspace().Get(), copy.Put()));
    ASSERT_TRUE(copy);

    // The copy is written as a dataset file with the source's side file; the source is untouched.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(m_target.File(L"copy.afr"))));
    EXPECT_EQ("<metadata/>", Contents(m_target.File(L"copy.afr.xml")));
    EXPECT_EQ(sourceFile, Contents(m_source.File(L"sum.afr")));
    for (const std::wstring& file : FileList(source.Get()))
        EXPECT_EQ(0u, file.rfind(m_source.Path(), 0)) << file;

    // Every file the copy reads lies below the target folder, and the pixels are the same.
    const std::vector<std::wstring> files = FileList(copy.Get());
    ASSERT_EQ(2u, files.size());
    for (const std::wstring& file : files) {
        EXPECT_EQ(0u, file.rfind(m_target.Path() + L"/", 0)) << file;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file))) << file;
    }
    ExpectSamePixels(expected, ReadDataset(copy.Get()));

    // Opened again from its file, without the source's GeoTIFFs, the copy still reads them.
    copy.Reset();
    std::filesystem::remove(std::filesystem::path(m_source.File(L"a.tif")));
    std::filesystem::remove(std::filesystem::path(m_source.File(L"b.tif")));
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_target.File(L"copy.afr").c_str()));
    ExpectSamePixels(expected, ReadDataset(reopened.Get()));
}

TEST_F(FunctionRasterDatasetCopyTest, ACopyNeverReplacesAFileAndRefusesIncompleteRequests)
{
    auto source = SavedSum();
    ASSERT_TRUE(source);
    const std::string sourceFile = Contents(m_source.File(L"sum.afr"));
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source->Copy(BString(L"copy.afr"), m_target.Workspace().Get(), copy.Put()));
    const std::string copyFile = Contents(m_target.File(L"copy.afr"));

    struct Case {
        const wchar_t* name;
        const TestFolder* folder;
    };
    const Case existing[] = {{L"copy.afr", &m_target}, {L"sum.afr", &m_source}, {L"sum", &m_source}};
    for (const Case& c : existing) {
        ComPtr<IDataset> refused;
        EXPECT_EQ(TOVI_E_DATASET_EXISTS, source->Copy(BString(c.name), c.folder->Workspace().Get(), refused.Put()))
            << c.name;
        EXPECT_FALSE(refused);
    }
    EXPECT_EQ(sourceFile, Contents(m_source.File(L"sum.afr")));
    EXPECT_EQ(copyFile, Contents(m_target.File(L"copy.afr")));

    EXPECT_EQ(E_POINTER, source->Copy(BString(L"x.afr"), m_target.Workspace().Get(), nullptr));
    // Incomplete requests are refused before any member is copied: nothing lands in the target.
    const BString target(m_target.Path().c_str());
    auto sourceImpl = source.As<IRasterDatasetImpl>();
    auto unbound = Create<IRasterDatasetImpl>(CLSID_FunctionRasterDataset);
    struct Refusal {
        const char* what;
        std::function<HRESULT(IDataset**)> call;
        HRESULT expected;
    };
    const Refusal refusals[] = {
        {"Copy without a name", [&](IDataset** out) { return source->Copy(nullptr, m_target.Workspace().Get(), out); },
         E_INVALIDARG},
        {"Copy under an empty name",
         [&](IDataset** out) { return source->Copy(BString(L""), m_target.Workspace().Get(), out); }, E_INVALIDARG},
        {"Copy without a workspace", [&](IDataset** out) { return source->Copy(BString(L"x.afr"), nullptr, out); },
         E_INVALIDARG},
        {"CopyTo an empty folder name",
         [&](IDataset** out) { return sourceImpl->CopyTo(BString(L""), VARIANT_FALSE, out); }, E_INVALIDARG},
        {"CopyTo of a dataset bound to nothing, which has no full name",
         [&](IDataset** out) { return unbound->CopyTo(target, VARIANT_FALSE, out); }, E_FAIL},
    };
    const std::vector<std::wstring> before = EntriesBelow(m_target);
    for (const Refusal& c : refusals) {
        ComPtr<IDataset> none;
        EXPECT_EQ(c.expected, c.call(none.Put())) << c.what;
        EXPECT_FALSE(none) << c.what;
        EXPECT_EQ(before, EntriesBelow(m_target)) << c.what;
    }
    VARIANT_BOOL canCopy = VARIANT_FALSE;
    EXPECT_EQ(S_OK, source->CanCopy(&canCopy));
    EXPECT_EQ(VARIANT_TRUE, canCopy);
}

TEST_F(FunctionRasterDatasetCopyTest, CopyToMakesATemporaryCopyNamedInTheTargetWithoutWritingIt)
{
    auto source = Sum();
    const std::vector<Plane> expected = ReadDataset(source.Get());
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source.As<IRasterDatasetImpl>()->CopyTo(BString(m_target.Path().c_str()), VARIANT_FALSE,
                                                             copy.Put()));
    VARIANT_BOOL temporary = VARIANT_FALSE;
    EXPECT_EQ(S_OK, copy.As<ITemporaryDataset>()->IsTemporary(&temporary));
    EXPECT_EQ(VARIANT_TRUE, temporary);
    BString path;
    copy.As<IRasterDataset>()->get_CompleteName(&path);
    EXPECT_EQ(0u, std::wstring(path).rfind(m_target.Path() + L"/", 0)) << std::wstring(path);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(std::wstring(path))));
    ExpectSamePixels(expected, ReadDataset(copy.Get()));
    EXPECT_NE(FileList(source.Get()), FileList(copy.Get()));
}

namespace {

// A data store that registers one folder and has copies refer to another in its place.
class FolderDataStore final : public PlatformObject<FolderDataStore, IDataStoreHelper> {
public:
    static inline std::wstring registered, replacing;

    HRESULT get_CheckDataStores(VARIANT_BOOL* check) override
    {
        *check = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT FindByWorkspaceName(IWorkspaceName2* name, VARIANT_BOOL* inDataStore, BSTR* registeredPath,
                                BSTR* replacingPath) override
    {
        BString folder;
        if (name)
            name->get_PathName(&folder);
        std::wstring path = folder.Length() ? std::wstring(folder) : std::wstring();
        while (path.size() > 1 && path.back() == L'/')
            path.pop_back();
        *inDataStore = path == registered ? VARIANT_TRUE : VARIANT_FALSE;
        *registeredPath = BString(registered.c_str()).Detach();
        *replacingPath = BString(replacing.c_str()).Detach();
        return S_OK;
    }
    HRESULT FindByPath(BSTR, VARIANT_BOOL* inDataStore, BSTR* registeredPath, BSTR* replacingPath) override
    {
        *inDataStore = VARIANT_FALSE;
        *registeredPath = *replacingPath = nullptr;
        return S_OK;
    }
};

}  // namespace

TEST_F(FunctionRasterDatasetCopyTest, MembersInADataStoreAreReferredToWhereTheStorePutsThemNotCopied)
{
    TestFolder elsewhere;
    for (const wchar_t* file : {L"a.tif", L"b.tif"})
        std::filesystem::copy_file(std::filesystem::path(m_source.File(file)),
                                   std::filesystem::path(elsewhere.File(file)));
    FolderDataStore::registered = m_source.Path();
    FolderDataStore::replacing = elsewhere.Path();
    PlatformClassReplaced<CLSID_DataStoreHelper> dataStore(&PlatformClassFactory<FolderDataStore>::GetClassObject);

    auto source = Sum();
    const std::vector<Plane> expected = ReadDataset(source.Get());
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source.As<IRasterDatasetImpl>()->CopyTo(BString(m_target.Path().c_str()), VARIANT_FALSE,
                                                             copy.Put()));
    EXPECT_EQ((std::vector<std::wstring>{elsewhere.File(L"a.tif"), elsewhere.File(L"b.tif")}), FileList(copy.Get()));
    ExpectSamePixels(expected, ReadDataset(copy.Get()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(m_target.Path())))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// A store that maps its folder to itself (in another letter case) moves no path: the copy refers
// to the members where they are, and copies none of them.
TEST_F(FunctionRasterDatasetCopyTest, MembersInADataStoreThatMapsTheirFolderToItselfStayWhereTheyAre)
{
    FolderDataStore::registered = m_source.Path();
    FolderDataStore::replacing = m_source.Path();
    std::transform(FolderDataStore::replacing.begin(), FolderDataStore::replacing.end(),
                   FolderDataStore::replacing.begin(), [](wchar_t c) { return std::towupper(c); });
    PlatformClassReplaced<CLSID_DataStoreHelper> dataStore(&PlatformClassFactory<FolderDataStore>::GetClassObject);

    auto source = Sum();
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source.As<IRasterDatasetImpl>()->CopyTo(BString(m_target.Path().c_str()), VARIANT_FALSE,
                                                             copy.Put()));
    EXPECT_EQ((std::vector<std::wstring>{m_source.File(L"a.tif"), m_source.File(L"b.tif")}), FileList(copy.Get()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(m_target.Path())))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST_F(FunctionRasterDatasetCopyTest, AMosaicDatasetThatAggregatesTheDatasetAnswersForItsCopies)
{
    for (const bool ownsDataset : {true, false}) {
        SCOPED_TRACE(ownsDataset ? "the mosaic dataset answers as a dataset" : "it leaves that to the dataset");
        auto* outer = new MosaicDatasetDouble(Create<IMosaicFunction3>(CLSID_MosaicFunction).Get(), 0, 0, ownsDataset);
        auto mosaicDataset = ComPtr<IMosaicDataset2>::Adopt(outer);
        auto dataset = QueryTo<IRasterDataset>(mosaicDataset.Get());
        ASSERT_EQ(S_OK, QueryTo<IFunctionRasterDataset>(dataset.Get())
                            ->Init(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                   OpenGeoTiff(m_source, L"a.tif").Get()));
        // The raster dataset interface is the aggregated dataset's own.
        VARIANT_BOOL canCopy = 7;
        EXPECT_EQ(S_OK, dataset->CanCopy(&canCopy));
        ComPtr<IDataset> copy;
        const HRESULT copied = dataset->Copy(BString(L"copy"), m_target.Workspace().Get(), copy.Put());
        if (ownsDataset) {
            EXPECT_EQ(VARIANT_FALSE, canCopy);
            EXPECT_EQ(E_ABORT, copied);
            EXPECT_EQ((std::vector<std::string>{"CanCopy", "Copy named"}), outer->asked);
        } else {
            EXPECT_EQ(VARIANT_TRUE, canCopy);
            EXPECT_EQ(S_OK, copied);
            EXPECT_TRUE(outer->asked.empty());
        }
        // The dataset binds again through the mosaic dataset's own Refresh when it has one.
        outer->asked.clear();
        EXPECT_EQ(S_OK, QueryTo<IGeoDatasetSchemaEdit2>(dataset.Get())->AlterGeodataXform(nullptr));
        EXPECT_EQ(S_OK, QueryTo<IRasterDatasetEdit>(dataset.Get())->DeleteStats());
        EXPECT_EQ(std::vector<std::string>(ownsDataset ? 2 : 0, "Refresh"), outer->asked);
    }
}

TEST_F(FunctionRasterDatasetCopyTest, PermanentFlagAndTheFileDeletedOnRelease)
{
    // put_Permanent never makes a dataset permanent, and only unmakes a permanent one.
    auto temporary = Sum();
    auto privateView = temporary.As<IRasterDatasetPrivate>();
    VARIANT_BOOL permanent = VARIANT_TRUE;
    for (VARIANT_BOOL value : {VARIANT_TRUE, VARIANT_FALSE}) {
        EXPECT_EQ(S_OK, privateView->put_Permanent(value));
        EXPECT_EQ(S_OK, privateView->get_Permanent(&permanent));
        EXPECT_EQ(VARIANT_FALSE, permanent);
    }
    EXPECT_EQ(E_POINTER, privateView->get_Permanent(nullptr));

    const std::wstring file = m_source.File(L"sum.afr");
    {
        auto saved = SavedSum();
        EXPECT_EQ(S_OK, saved.As<IRasterDatasetPrivate>()->get_Permanent(&permanent));
        EXPECT_EQ(VARIANT_TRUE, permanent);
        // Made permanent again after being unmade: the file stays when the dataset goes.
        EXPECT_EQ(S_OK, saved.As<IRasterDatasetPrivate>()->put_Permanent(VARIANT_FALSE));
        EXPECT_EQ(S_OK, saved.As<ITemporaryDataset>()->MakePermanent());
        EXPECT_EQ(S_OK, saved.As<IRasterDatasetPrivate>()->get_Permanent(&permanent));
        EXPECT_EQ(VARIANT_TRUE, permanent);
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file)));
    {
        auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        ASSERT_EQ(S_OK, reopened->OpenFromFile(file.c_str()));
        EXPECT_EQ(S_OK, reopened.As<IRasterDatasetPrivate>()->put_Permanent(VARIANT_FALSE));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file)));
}

TEST_F(FunctionRasterDatasetCopyTest, MakePermanentAsWritesADatasetFileOrThePixels)
{
    auto source = Sum();
    const std::vector<Plane> expected = ReadDataset(source.Get());
    auto temporary = source.As<ITemporaryDataset>();
    struct Case {
        const wchar_t* name;
        const wchar_t* format;
        const wchar_t* written;
        bool pixels = false;
    };
    const Case cases[] = {
        {L"lower.afr", L"afr", L"lower.afr"},
        {L"mixed.amd", L"Amd", L"mixed.amd"},
        {L"plain", nullptr, L"plain.afr"},
        {L"other.tif", L"", L"other.afr"},
        {L"pixels.tif", L"GTiff", L"pixels.tif", true},
    };
    for (const Case& c : cases) {
        ComPtr<IDataset> saved;
        ASSERT_EQ(S_OK, temporary->MakePermanentAs(BString(c.name), m_target.Workspace().Get(), BString(c.format),
                                                   saved.Put()))
            << c.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(m_target.File(c.written)))) << c.name;
        ExpectSamePixels(expected, ReadDataset(saved.Get()), c.pixels);
    }
    EXPECT_EQ(E_POINTER, temporary->MakePermanentAs(BString(L"x.afr"), m_target.Workspace().Get(), nullptr, nullptr));
}

TEST_F(FunctionRasterDatasetCopyTest, FileListsPathsAndTheirReplacement)
{
    auto dataset = Sum();
    const std::vector<std::wstring> files{m_source.File(L"a.tif"), m_source.File(L"b.tif")};
    EXPECT_EQ(files, FileList(dataset.Get()));
    ComPtr<IStringArray> forArea;
    EXPECT_EQ(S_OK, dataset->GetFiles(nullptr, forArea.Put()));
    EXPECT_EQ(files, Texts(forArea.Get()));
    ComPtr<IStringArray> paths;
    EXPECT_EQ(S_OK, dataset.As<IItemPaths>()->GetPaths(paths.Put()));
    EXPECT_EQ(files, Texts(paths.Get()));

    // a.tif moves to another folder; the dataset reads it there.
    const std::vector<Plane> expected = ReadDataset(dataset.Get());
    std::filesystem::copy_file(std::filesystem::path(m_source.File(L"a.tif")),
                               std::filesystem::path(m_target.File(L"a.tif")));
    auto from = Create<IStringArray>(CLSID_StrArray);
    auto to = Create<IStringArray>(CLSID_StrArray);
    from->Add(m_source.File(L"A.TIF").c_str());
    to->Add(m_target.File(L"a.tif").c_str());
    EXPECT_EQ(S_OK, dataset.As<IItemPaths>()->ReplacePaths(from.Get(), to.Get()));
    EXPECT_EQ((std::vector<std::wstring>{m_target.File(L"a.tif"), m_source.File(L"b.tif")}), FileList(dataset.Get()));
    ExpectSamePixels(expected, ReadDataset(dataset.Get()));

    // A folder pair moves every path below the folder.
    std::filesystem::copy_file(std::filesystem::path(m_source.File(L"b.tif")),
                               std::filesystem::path(m_target.File(L"b.tif")));
    auto fromFolder = Create<IStringArray>(CLSID_StrArray);
    auto toFolder = Create<IStringArray>(CLSID_StrArray);
    fromFolder->Add((m_source.Path() + L"/").c_str());
    toFolder->Add(m_target.Path().c_str());
    EXPECT_EQ(S_OK, dataset.As<IItemPaths>()->ReplacePaths(fromFolder.Get(), toFolder.Get()));
    EXPECT_EQ((std::vector<std::wstring>{m_target.File(L"a.tif"), m_target.File(L"b.tif")}), FileList(dataset.Get()));
    ExpectSamePixels(expected, ReadDataset(dataset.Get()));

    // Nothing left to replace; arrays missing.
    EXPECT_EQ(S_FALSE, dataset.As<IItemPaths>()->ReplacePaths(from.Get(), to.Get()));
    EXPECT_EQ(E_INVALIDARG, dataset.As<IItemPaths>()->ReplacePaths(nullptr, to.Get()));
    EXPECT_EQ(E_POINTER, dataset.As<IRasterDatasetInfo>()->get_FileList(nullptr));

    // An unbound dataset names no files.
    auto unbound = Create<IRasterDatasetInfo>(CLSID_FunctionRasterDataset);
    ComPtr<IStringArray> none;
    EXPECT_EQ(S_FALSE, unbound->get_FileList(none.Put()));
    EXPECT_FALSE(none);
}

TEST_F(FunctionRasterDatasetCopyTest, TheFileListOfOtherArgumentFormsTakesObjectValuesAndOpensNames)
{
    // b.tif offered as a dispatch object is passed over, as the number is.
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"A", Variant(OpenGeoTiff(m_source, L"a.tif").Get()));
    properties->SetProperty(L"Count", Variant(3, VT_I4));
    Variant dispatch(OpenGeoTiff(m_source, L"b.tif").Get());
    dispatch.vt = VT_DISPATCH;
    properties->SetProperty(L"B", dispatch);
    auto holdingName = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    holdingName->put_Value(Variant(ComPtr<IUnknown>::Adopt(new NameWithoutOpen).Get()));
    auto holdingUnsureList = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    holdingUnsureList->put_Value(Variant(IdentityOf(ComPtr<IName>::Adopt(new NameOfAnUnsureList)).Get()));
    struct Case {
        const char* what;
        ComPtr<IUnknown> arguments;
        HRESULT expected;
        std::vector<std::wstring> files;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"a property set", IdentityOf(properties), S_OK, {m_source.File(L"a.tif")}, {}},
        {"a variable holding a name that is no IName", IdentityOf(holdingName), E_POINTER, {},
         {QueryFailedLine(IidOf<IName>::value, E_NOINTERFACE)}},
        {"a variable holding a name whose dataset lists files with S_FALSE", IdentityOf(holdingUnsureList), S_FALSE,
         {L"unsure.tif"}, {}},
    };
    for (const Case& c : cases) {
        auto dataset = Sum();
        ASSERT_EQ(S_OK, dataset->putref_Arguments(c.arguments.Get()));
        ComPtr<IStringArray> files;
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(c.lines, CaptureDebugLines([&] { hr = dataset.As<IRasterDatasetInfo>()->get_FileList(files.Put()); }))
            << c.what;
        EXPECT_EQ(c.expected, hr) << c.what;
        EXPECT_EQ(c.files, Texts(files.Get())) << c.what;
    }
}

namespace {

// The skip factor of the statistics of dataset's first band; 0 when it has none.
LONG StatisticsSkipOf(IUnknown* dataset)
{
    ComPtr<IRasterBand> band;
    EXPECT_EQ(S_OK, QueryTo<IRasterBandCollection>(dataset)->Item(0, band.Put()));
    VARIANT_BOOL has = VARIANT_FALSE;
    ComPtr<IRasterStatistics> statistics;
    if (FAILED(band->HasStatistics(&has)) || has != VARIANT_TRUE || FAILED(band->get_Statistics(statistics.Put())))
        return 0;
    LONG skip = 0;
    statistics->get_SkipFactorX(&skip);
    return skip;
}

void ComputeStatistics(IUnknown* dataset, LONG skip)
{
    ASSERT_EQ(S_OK, QueryTo<IRasterDatasetEdit3>(dataset)->ComputeStatisticsHistogram(skip, skip, Variant(),
                                                                                        VARIANT_TRUE));
}

}  // namespace

// Estimated statistics reach a dataset without statistics; exact ones, and a target's own, stay
// where they are.
TEST_F(FunctionRasterDatasetCopyTest, EstimatedStatisticsGoToATargetThatHasNone)
{
    struct Case {
        const char* sentence;
        LONG sourceSkip;
        LONG targetOwnSkip;  // 0: none
        LONG expectedSkip;
    };
    const Case cases[] = {
        {"an estimate reaches a target without statistics", 2, 0, 2},
        {"exact statistics are not taken over", 1, 0, 0},
        {"a target keeps its own statistics", 3, 1, 1},
    };
    for (const Case& c : cases) {
        auto source = Sum();
        auto target = Sum();
        ComputeStatistics(source.Get(), c.sourceSkip);
        if (c.targetOwnSkip)
            ComputeStatistics(target.Get(), c.targetOwnSkip);
        EXPECT_EQ(S_OK, CopyEstimatedStatsHistograms(source.As<IRasterDataset>().Get(),
                                                     target.As<IRasterDataset>().Get()))
            << c.sentence;
        EXPECT_EQ(c.expectedSkip, StatisticsSkipOf(target.Get())) << c.sentence;
    }
    EXPECT_EQ(E_POINTER, CopyEstimatedStatsHistograms(nullptr, Sum().As<IRasterDataset>().Get()));
    EXPECT_EQ(S_OK, CopyEstimatedStatsHistograms(Sum().As<IRasterDataset>().Get(), nullptr));

    // A copy into a workspace holds the source's estimate.
    auto source = SavedSum();
    ComputeStatistics(source.Get(), 2);
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, source->Copy(BString(L"copy"), m_target.Workspace().Get(), copy.Put()));
    EXPECT_EQ(2, StatisticsSkipOf(copy.Get()));
}

namespace {

// "what: name" for each name not below folder; empty when all are.
std::string OutsideOf(const TestFolder& folder, const char* what, const std::vector<std::wstring>& names)
{
    std::string outside = names.empty() ? std::string(what) + ": none" : std::string();
    for (const std::wstring& name : names)
        if (name.rfind(folder.Path() + L"/", 0) != 0)
            outside += std::string(what) + ": " + WideToUtf8(name) + "\n";
    return outside;
}

// Whether this process holds the file open.
bool IsOpenHere(const std::wstring& path)
{
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(WideToUtf8(path), error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(entry.path(), error) == file)
            return true;
    return false;
}

// A dataset over the name of another (the identity over a GeoTIFF of the source folder), both
// open while the outer one is copied: the names of the copy lie in the target folder, and the copy
// names the copied GeoTIFF and reads it, not the source's.
std::string CopyAnOpenChainOfDatasets(const TestFolder& source, const TestFolder& target)
{
    WriteGeoTiff(source, {L"a.tif", 24, 18, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, SourceValueA});
    ComPtr<IDataset> copy;
    std::string failure;
    {
        auto inner = CreateByProgID<IFunctionRasterDatasetName>(L"FunctionRasterDatasetName");
        auto outer = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
        inner->putref_Function(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get());
        inner->putref_Arguments(IdentityOf(OpenGeoTiff(source, L"a.tif").Get()).Get());
        auto identity = CreateByProgID<IRasterFunction>(L"IdentityFunction");
        if (FAILED(outer->Init(identity.Get(), IdentityOf(inner.Get()).Get())))
            return "the chain does not bind";
        const HRESULT hr =
            outer.As<IRasterDatasetImpl>()->CopyTo(BString(target.Path().c_str()), VARIANT_FALSE, copy.Put());
        if (FAILED(hr))
            return UnlessAnswered("CopyTo", hr, false);
        failure = OutsideOf(target, "the copy names", FileList(copy.Get())) +
                  OutsideOf(source, "the source names", FileList(outer.Get()));
    }
    ComPtr<IUnknown> held;
    BString nested;
    copy.As<IFunctionRasterDataset2>()->get_Arguments(held.Put());
    if (auto name = QueryTo<IFunctionRasterDatasetName>(held.Get()); !name || FAILED(name->get_FullName(&nested)))
        return failure + "the copy holds no name\n";
    failure += OutsideOf(target, "the copy's nested name", {std::wstring(nested)});
    // The source chain is gone: what the copy reads is its own.
    const std::vector<Plane> planes = ReadDataset(copy.Get());
    if (planes.size() != 1 || planes[0].At(5, 5) != SourceValueA(0, 5, 5))
        failure += "the copy reads other pixels\n";
    if (IsOpenHere(source.File(L"a.tif")))
        failure += "the copy reads the source's GeoTIFF\n";
    return failure;
}

using FunctionRasterDatasetCopyByClient = FreshProcessTest;

}  // namespace

TEST_F(FunctionRasterDatasetCopyByClient, ACopyOfAnOpenChainReadsTheCopiesItNames)
{
    const TestFolder shared(c_stepFolderVariable);
    const TestFolder source(shared, L"source"), target(shared, L"target");
    EXPECT_IN_FRESH_PROCESS(CopyAnOpenChainOfDatasets(source, target));
}

namespace {

// The identity over a GeoTIFF of the folder, made by ProgID (NULL when it does not bind).
ComPtr<IFunctionRasterDataset2> IdentityOverGeoTiff(const TestFolder& folder)
{
    WriteGeoTiffUnlessWritten(folder, {L"a.tif", 24, 18, 1, PT_UCHAR, 0.0, 0.0, 10.0, std::nullopt, SourceValueA});
    auto dataset = CreateByProgID<IFunctionRasterDataset2>(L"FunctionRasterDataset");
    return SUCCEEDED(dataset->Init(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(),
                                   IdentityOf(OpenGeoTiff(folder, L"a.tif").Get()).Get()))
               ? dataset
               : nullptr;
}

std::string EmptyUnlessWritten(const TestFolder& outside)
{
    std::error_code error;
    return std::filesystem::is_empty(std::filesystem::path(WideToUtf8(outside.Path())), error)
               ? std::string()
               : "something was written outside the target\n";
}

// The target holds a link where the folder of the GeoTIFF's copy would begin: the GeoTIFF is left out
// of the copy, which names and reads the source's.
std::string CopyThroughAPlantedFolderLink(const TestFolder& source, const TestFolder& target, const TestFolder& outside)
{
    auto dataset = IdentityOverGeoTiff(source);
    ComPtr<IDataset> copy;
    const HRESULT hr =
        dataset.As<IRasterDatasetImpl>()->CopyTo(BString(target.Path().c_str()), VARIANT_FALSE, copy.Put());
    if (hr != S_OK || !copy)
        return UnlessAnswered("CopyTo", hr, false) + EmptyUnlessWritten(outside);
    std::string failure = OutsideOf(source, "the copy names", FileList(copy.Get()));
    const std::vector<Plane> planes = ReadDataset(copy.Get());
    if (planes.size() != 1 || planes[0].At(5, 5) != SourceValueA(0, 5, 5))
        failure += "the copy reads other pixels\n";
    return failure + EmptyUnlessWritten(outside);
}

// A link to a file elsewhere stands in place of the source's side file.
std::string CopyBesideALinkedSideFile(const TestFolder& source, const TestFolder& target)
{
    auto dataset = IdentityOverGeoTiff(source);
    ComPtr<IDataset> saved, copy;
    dataset.As<ITemporaryDataset>()->MakePermanentAs(BString(L"view.afr"), source.Workspace().Get(), nullptr,
                                                     saved.Put());
    std::error_code ignored;
    std::filesystem::create_symlink(WideToUtf8(source.File(L"../secret.txt")), WideToUtf8(source.File(L"view.afr.xml")),
                                    ignored);
    const HRESULT hr = saved ? saved->Copy(BString(L"copy.afr"), target.Workspace().Get(), copy.Put()) : E_FAIL;
    return UnlessAnswered("Copy", hr, hr == S_OK) +
           (Contents(target.File(L"copy.afr.xml")).empty() ? "" : "the side file's link was followed\n");
}

}  // namespace

// Links planted where copies write and read: a folder link in the target that the folder of a
// member's copy would pass through, and a link in place of the source's side file. Nothing is
// written through the one (the member is left out of the copy, which keeps reading its old
// path), nothing read through the other.
TEST_F(FunctionRasterDatasetCopyByClient, CopiesFollowNoPlantedLink)
{
    const TestFolder shared(c_stepFolderVariable);
    const TestFolder source(shared, L"source"), target(shared, L"target"), outside(shared, L"outside"),
        secondTarget(shared, L"second");
    std::ofstream(std::filesystem::path(WideToUtf8(shared.File(L"secret.txt")))) << "secret";
    // The copy of /a/b/a.tif goes to <target>/a/b/a.tif: the link stands at <target>/a.
    const std::filesystem::path first = *std::next(std::filesystem::path(WideToUtf8(source.Path())).begin());
    std::error_code ignored;
    std::filesystem::create_directory_symlink(WideToUtf8(outside.Path()), WideToUtf8(target.Path()) / first, ignored);
    EXPECT_IN_FRESH_PROCESS(CopyThroughAPlantedFolderLink(source, target, outside));
    EXPECT_IN_FRESH_PROCESS(CopyBesideALinkedSideFile(source, secondTarget));
}

namespace {

// A workspace of a folder that opens no rasters itself.
class PlainFolderWorkspace final : public PlatformObject<PlainFolderWorkspace, IWorkspace> {
public:
    static inline std::wstring folder;

    HRESULT get_PathName(BSTR* path) override { return GetOutText(folder, path); }
    HRESULT get_Type(toviWorkspaceType* type) override { return GetOut(toviFileSystemWorkspace, type); }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory**) override { return E_NOTIMPL; }
};

// A raster workspace of a folder whose open answers success with no dataset.
class EmptyHandedWorkspace final : public PlatformObject<EmptyHandedWorkspace, IWorkspace, IRasterWorkspace> {
public:
    HRESULT get_PathName(BSTR* path) override { return GetOutText(PlainFolderWorkspace::folder, path); }
    HRESULT get_Type(toviWorkspaceType* type) override { return GetOut(toviFileSystemWorkspace, type); }
    HRESULT get_WorkspaceFactory(IWorkspaceFactory**) override { return E_NOTIMPL; }
    HRESULT OpenRasterDataset(BSTR, IRasterDataset** dataset) override
    {
        *dataset = nullptr;
        return S_OK;
    }
};

// How a dataset made permanent under a name is opened again: by the raster workspace it was
// written to, by the mosaic-dataset helper from a workspace that opens no rasters, or, without a
// workspace, from the file the name is the path of (nothing is written then).
struct PermanentAsCase {
    const char* what;
    const wchar_t* name;  // relative to the workspace's folder, else a path in the folder; NULL and "" as they are
    enum { Raster, Plain, None, EmptyHanded } workspace;
    HRESULT answer;
    const wchar_t* written;  // the file written, if any
};

const PermanentAsCase c_permanentAsCases[] = {
    {"raster workspace", L"in.afr", PermanentAsCase::Raster, S_OK, L"in.afr"},
    {"raster workspace, name without extension", L"bare", PermanentAsCase::Raster, S_OK, L"bare.afr"},
    {"plain workspace", L"elsewhere/plain.amd", PermanentAsCase::Plain, S_OK, L"plain.amd"},
    {"no workspace, a saved file", L"in.afr", PermanentAsCase::None, S_OK, nullptr},
    {"no workspace, no file", L"missing.afr", PermanentAsCase::None, STG_E_FILENOTFOUND, nullptr},
    {"raster workspace, no name", nullptr, PermanentAsCase::Raster, E_INVALIDARG, nullptr},
    {"raster workspace, empty name", L"", PermanentAsCase::Raster, STG_E_ACCESSDENIED, nullptr},
    {"plain workspace, empty name", L"", PermanentAsCase::Plain, STG_E_ACCESSDENIED, nullptr},
    {"no workspace, no name", nullptr, PermanentAsCase::None, E_INVALIDARG, nullptr},
    {"no workspace, empty name", L"", PermanentAsCase::None, E_INVALIDARG, nullptr},
    {"a workspace whose open answers nothing", L"unopened.afr", PermanentAsCase::EmptyHanded, E_POINTER,
     L"unopened.afr"},
};

// Each file of folder with its contents.
std::map<std::wstring, std::string> FolderContents(const TestFolder& folder)
{
    std::map<std::wstring, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(WideToUtf8(folder.Path()))))
        files[entry.path().filename().wstring()] = entry.is_regular_file() ? Contents(entry.path().wstring()) : "";
    return files;
}

std::string MakePermanentAsEachWay(const TestFolder& folder)
{
    std::string failure;
    PlainFolderWorkspace::folder = folder.Path();
    auto plain = ComPtr<IWorkspace>::Adopt(new PlainFolderWorkspace);
    auto emptyHanded = ComPtr<IWorkspace>::Adopt(new EmptyHandedWorkspace);
    for (const PermanentAsCase& c : c_permanentAsCases) {
        auto dataset = IdentityOverGeoTiff(folder);
        IWorkspace* workspace = c.workspace == PermanentAsCase::Raster        ? folder.Workspace().Get()
                                : c.workspace == PermanentAsCase::Plain       ? plain.Get()
                                : c.workspace == PermanentAsCase::EmptyHanded ? emptyHanded.Get()
                                                                              : nullptr;
        const std::wstring path = c.name && *c.name ? folder.File(c.name) : std::wstring();
        const auto before = FolderContents(folder);
        ComPtr<IDataset> saved;
        const HRESULT hr = dataset.As<ITemporaryDataset>()->MakePermanentAs(
            BString(workspace || path.empty() ? c.name : path.c_str()), workspace, nullptr, saved.Put());
        // Once written the dataset is permanent whatever the open then answers.
        const VARIANT_BOOL expectedTemporary = SUCCEEDED(c.answer) || c.workspace == PermanentAsCase::None ||
                                                       c.workspace == PermanentAsCase::EmptyHanded
                                                   ? VARIANT_FALSE
                                                   : VARIANT_TRUE;
        VARIANT_BOOL temporary = VARIANT_FALSE;
        dataset.As<ITemporaryDataset>()->IsTemporary(&temporary);
        const std::string what = std::string(c.what) + ": ";
        if (hr != c.answer || bool(saved) != SUCCEEDED(c.answer) || temporary != expectedTemporary)
            failure += what + UnlessAnswered("MakePermanentAs", hr, false);
        if (c.written && !std::filesystem::exists(std::filesystem::path(WideToUtf8(folder.File(c.written)))))
            failure += what + "nothing written\n";
        if (!c.written && FolderContents(folder) != before)
            failure += what + "a file written\n";
        if (saved && ReadDataset(saved.Get())[0].At(5, 5) != SourceValueA(0, 5, 5))
            failure += what + "the dataset opened reads other pixels\n";
        // The raster workspace answers the dataset it opens for the file whenever it is asked.
        ComPtr<IRasterDataset> again;
        if (c.workspace == PermanentAsCase::Raster && c.written &&
            (FAILED(folder.Workspace().As<IRasterWorkspace>()->OpenRasterDataset(BString(c.written), again.Put())) ||
             !IsSameObject(again.Get(), saved.Get())))
            failure += what + "not the workspace's dataset\n";
    }
    return failure;
}

// Every file written opens as the chain that was saved.
std::string OpenWhatWasMadePermanent(const TestFolder& folder)
{
    std::string failure;
    for (const PermanentAsCase& c : c_permanentAsCases) {
        if (!c.written)
            continue;
        auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
        const HRESULT hr = dataset->OpenFromFile(folder.File(c.written).c_str());
        if (FAILED(hr))
            failure += std::string(c.what) + ": " + UnlessAnswered("OpenFromFile", hr, false);
        else if (ReadDataset(dataset.Get())[0].At(5, 5) != SourceValueA(0, 5, 5))
            failure += std::string(c.what) + ": other pixels\n";
    }
    return failure;
}

}  // namespace

TEST_F(FunctionRasterDatasetCopyByClient, MakePermanentAsOpensWhatItSavedWithOrWithoutARasterWorkspace)
{
    const TestFolder folder(c_stepFolderVariable);
    EXPECT_IN_FRESH_PROCESS(MakePermanentAsEachWay(folder));
    EXPECT_IN_FRESH_PROCESS(OpenWhatWasMadePermanent(folder));
}
