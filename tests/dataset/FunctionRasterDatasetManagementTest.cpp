// Renaming and deleting function raster datasets saved as ".afr" files (with the ".xml" side
// file), renaming datasets that were never saved, the in-memory copy under a generated name, and
// the data-management events every connected sink hears on the way.
#include "interfaces/gdb.h"
#include "platform/framework/Variant.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/Unknown.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/FreshProcess.h"

#include <fstream>

namespace {

// Checks that renaming, deleting and copying function raster datasets leave the files, the open
// dataset and its listeners in agreement. The fixture's helpers supply a dataset bound only in
// memory or one opened from "view.afr" with a side file. A test then attaches a recording sink,
// performs one operation, and looks at the folder, the dataset's reported path and the recorded
// events. Pixels are read again afterwards to show whether the dataset still works. The sink has
// to be attached before the operation, because it hears only what is announced after it connects.
double ManagedValue(LONG, LONG x, LONG y) { return 1 + (x * 7 + y * 3) % 200; }

// Records each event with the identity of its object; names are kept (a sink that kept the
// dataset would keep it alive through its own connection).
class ManagementSink final : public ComClass<ManagementSink, IRasterDataManagementEvents> {
public:
    // The three vectors grow together, one entry per event, so the same index in each describes
    // the same event.
    std::vector<std::wstring> events;
    std::vector<IUnknown*> objects;
    std::vector<ComPtr<IName>> names;

    ManagementSink() : ComClass(nullptr) {}
    HRESULT OnDataManagementEvent(BSTR name, VARIANT value) override
    {
        events.emplace_back(name);
        // Asking for IUnknown gives the one pointer that identifies a COM object. The temporary
        // reference is released at once, so the stored pointer serves for comparison only and must
        // not be called through.
        objects.push_back(value.vt == VT_UNKNOWN ? QueryTo<IUnknown>(value.punkVal).Get() : nullptr);
        // The entry is null when the event's object is not a name, as when the dataset itself is
        // passed.
        names.push_back(value.vt == VT_UNKNOWN ? QueryTo<IName>(value.punkVal) : nullptr);
        return S_OK;
    }
};

// Connects a new recording sink to the dataset. The cookie is dropped, so the connection is not
// ended by the test; the returned reference lets the events be read afterwards, even once the
// dataset has closed.
ComPtr<ManagementSink> Listen(IUnknown* dataset)
{
    auto sink = ComPtr<ManagementSink>::Adopt(new ManagementSink());
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(S_OK, QueryTo<IConnectionPointContainer>(dataset)->FindConnectionPoint(IID_IRasterDataManagementEvents,
                                                                                       point.Put()));
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point->Advise(static_cast<IRasterDataManagementEvents*>(sink.Get()), &cookie));
    return sink;
}

void Write(const std::wstring& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk when the
    // function returns. An existing file is replaced, and binary mode keeps the bytes as given,
    // which lets the tests compare the content exactly.
    std::ofstream(WideToUtf8(path), std::ios::binary) << text;
}

bool Exists(const std::wstring& path)
{
    return std::filesystem::exists(WideToUtf8(path));
}

std::wstring CompleteName(IUnknown* dataset)
{
    BString name;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset>(dataset)->get_CompleteName(&name));
    // A null string becomes an empty one, so that callers can compare the result directly.
    return name ? std::wstring(name) : std::wstring();
}

// The full path an event's name object names.
std::wstring PathOfName(IUnknown* name)
{
    BString path;
    auto datasetName = QueryTo<IFunctionRasterDatasetName>(name);
    // An EXPECT does not leave the function, so the check below is what prevents a call through a
    // null pointer. An object that is no such name fails the test and yields an empty path.
    EXPECT_TRUE(datasetName);
    if (datasetName)
        datasetName->get_FullName(&path);
    return path ? std::wstring(path) : std::wstring();
}

class FunctionRasterDatasetManagementTest : public FreshProcessTest {
protected:
    void SetUp() override
    {
        // The values run from 1 at the origin to 1 + 19 * 7 + 11 * 3 = 167 in the far corner, so
        // they fit an unsigned byte and none is 0.
        WriteGeoTiffUnlessWritten(
            m_folder, TiffSpec{L"image.tif", 20, 12, 1, PT_UCHAR, 0.0, 0.0, 5.0, std::nullopt, ManagedValue});
    }

    // A dataset that has no file of its own: it is bound in memory over the image, and its pixels
    // equal the image's.
    ComPtr<IFunctionRasterDataset2> Identity()
    {
        return BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), OpenGeoTiff(m_folder, L"image.tif").Get());
    }

    // "view.afr" with a side file, opened from the file.
    ComPtr<IRasterDataset> Saved()
    {
        // The dataset that saves is a temporary one. The dataset returned is another object that
        // knows the definition only from the file, so the tests see what a client opening the file
        // would see.
        EXPECT_EQ(S_OK, Identity().As<IFunctionRasterDatasetImpl>()->SaveTo(L"view.afr", m_folder.Workspace().Get()));
        Write(m_folder.File(L"view.afr.xml"), "<metadata>side</metadata>");
        auto dataset = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(S_OK, dataset->OpenFromFile(m_folder.File(L"view.afr").c_str()));
        return dataset;
    }

    // Creates a new raster from the dataset each time, so it shows whether the dataset can still
    // be read after the operation. A failing ASSERT leaves only this helper; the calling test goes
    // on.
    static void ExpectImagePixels(IUnknown* dataset)
    {
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset>(dataset)->CreateDefaultRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get(), 8);
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [](LONG x, LONG y) { return ManagedValue(0, x, y); });
    }

    // The folder must be the same one in the test and in the processes it starts: a file saved in
    // one process is opened in the next and looked for by the test itself.
    TestFolder m_folder{c_stepFolderVariable};
};

}  // namespace

TEST_F(FunctionRasterDatasetManagementTest, RenameMovesTheFileWithItsSideFileAndAnnouncesBothEnds)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* file;  // the dataset's file afterwards
    };
    const Case cases[] = {
        {L"renamed", L"renamed.afr"},  // the old extension is kept
        {L"other.amd", L"other.amd"},  // an extension of its own wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(c.name));
        // Saved again in each turn, since the turn before moved "view.afr" away.
        auto dataset = Saved();
        auto sink = Listen(dataset.Get());
        ASSERT_EQ(S_OK, dataset.As<IDataset>()->Rename(BString(c.name)));

        // For "renamed" this is the folder's "renamed.afr", with "renamed.afr.xml" beside it; for
        // "other.amd" the side file is "other.amd.xml". The side file's suffix follows the
        // complete file name, extension included.
        const std::wstring moved = m_folder.File(c.file);
        EXPECT_FALSE(Exists(m_folder.File(L"view.afr")));
        EXPECT_FALSE(Exists(m_folder.File(L"view.afr.xml")));
        EXPECT_EQ("<metadata>side</metadata>", Contents(moved + L".xml"));
        EXPECT_EQ(moved, CompleteName(dataset.Get()));
        BString browseName;
        dataset.As<IDataset>()->get_BrowseName(&browseName);
        // The browse name is the name as it was given: "renamed" stays without extension although
        // the file is "renamed.afr".
        EXPECT_STREQ(c.name, browseName);
        ExpectImagePixels(dataset.Get());

        // An ASSERT, because the lines below index both events.
        ASSERT_EQ((std::vector<std::wstring>{L"RENAME_BEGIN", L"RENAME_SUCCEEDED"}), sink->events);
        // The opening event carries the dataset itself, while the closing one carries a name
        // object that already holds the new path.
        EXPECT_EQ(dataset.As<IUnknown>().Get(), sink->objects[0]);
        EXPECT_EQ(moved, PathOfName(sink->names[1].Get()));
        // Both files go, so that the next turn starts without leftovers of this one.
        std::filesystem::remove(WideToUtf8(moved));
        std::filesystem::remove(WideToUtf8(moved + L".xml"));
    }
}

TEST_F(FunctionRasterDatasetManagementTest, ARenameThatCannotMoveTheFileLeavesTheDatasetOnItsOldFile)
{
    auto dataset = Saved();
    // "taken" has no extension and so gets the old one, which makes this existing file the target
    // of the rename.
    Write(m_folder.File(L"taken.afr"), "someone else's");
    auto sink = Listen(dataset.Get());

    EXPECT_EQ(E_FAIL, dataset.As<IDataset>()->Rename(BString(L"taken")));
    EXPECT_EQ("someone else's", Contents(m_folder.File(L"taken.afr")));
    // The side file must stay with the dataset file: had it moved alone, the two would no longer
    // belong together.
    EXPECT_EQ("<metadata>side</metadata>", Contents(m_folder.File(L"view.afr.xml")));
    EXPECT_EQ(m_folder.File(L"view.afr"), CompleteName(dataset.Get()));
    ExpectImagePixels(dataset.Get());
    ASSERT_EQ((std::vector<std::wstring>{L"RENAME_BEGIN", L"RENAME_FAILED"}), sink->events);
    // After a failure the closing event names the file the dataset still has, not the one that was
    // asked for.
    EXPECT_EQ(m_folder.File(L"view.afr"), PathOfName(sink->names[1].Get()));
}

// A saved dataset is renamed by its file: when the file has gone, nothing was renamed on disk.
TEST_F(FunctionRasterDatasetManagementTest, ASavedDatasetWhoseFileIsGoneFailsToRenameAndStaysOpen)
{
    auto dataset = Saved();
    // Only the definition file goes. The dataset is already open and holds its definition in
    // memory, which is why its pixels can still be read below.
    std::filesystem::remove(WideToUtf8(m_folder.File(L"view.afr")));
    auto sink = Listen(dataset.Get());

    // The dataset must not fall back to binding again under the new name, as one that was never
    // saved does; otherwise it would report a file that does not exist.
    EXPECT_EQ(E_FAIL, dataset.As<IDataset>()->Rename(BString(L"fresh")));
    EXPECT_FALSE(Exists(m_folder.File(L"fresh.afr")));
    EXPECT_EQ("<metadata>side</metadata>", Contents(m_folder.File(L"view.afr.xml")));
    EXPECT_EQ(m_folder.File(L"view.afr"), CompleteName(dataset.Get()));
    ExpectImagePixels(dataset.Get());
    ASSERT_EQ((std::vector<std::wstring>{L"RENAME_BEGIN", L"RENAME_FAILED"}), sink->events);
    EXPECT_EQ(m_folder.File(L"view.afr"), PathOfName(sink->names[1].Get()));
}

// A name that names no dataset file would not open again: it is refused before anything moves,
// the dataset's own side file among such names (moving the side file would move the renamed file
// once more). The dataset is opened by a client of its own, in a process of its own.
TEST_F(FunctionRasterDatasetManagementTest, ANameThatIsNoDatasetFileIsRefusedBeforeAnythingMoves)
{
    // Saves without a side file, unlike Saved(). The check below that "view.afr.xml" does not
    // exist relies on this.
    auto save = [&] {
        EXPECT_EQ(S_OK, Identity().As<IFunctionRasterDatasetImpl>()->SaveTo(L"view.afr", m_folder.Workspace().Get()));
    };
    // Runs whole in a process of its own, so nothing bound or cached while saving can help the
    // opening. It returns nothing because ASSERT_TRUE needs a void function.
    auto openAndRename = [&](const wchar_t* name) {
        auto dataset = CreateByProgID<IRasterDataset>(L"FunctionRasterDataset");
        ASSERT_TRUE(SUCCEEDED(dataset->OpenFromFile(m_folder.File(L"view.afr").c_str())));
        auto sink = Listen(dataset.Get());
        EXPECT_EQ(E_INVALIDARG, dataset.As<IDataset>()->Rename(BString(name)));
        // Not even RENAME_BEGIN is heard: the name is judged before the first announcement.
        EXPECT_TRUE(sink->events.empty());
        // Starts as the opposite of the expected answer, so a call that left it untouched would
        // fail the check.
        VARIANT_BOOL temporary = VARIANT_TRUE;
        dataset.As<ITemporaryDataset>()->IsTemporary(&temporary);
        EXPECT_EQ(VARIANT_FALSE, temporary);
        ExpectImagePixels(dataset.Get());
    };
    ASSERT_IN_FRESH_PROCESS(save());
    // The first name is that of the dataset's own side file, the second has the extension of
    // another kind of raster. An extension such as ".amd" is accepted in the rename test above.
    for (const wchar_t* name : {L"view.afr.xml", L"view.tif"}) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(name));
        EXPECT_IN_FRESH_PROCESS(openAndRename(name));
        EXPECT_TRUE(Exists(m_folder.File(L"view.afr")));
        EXPECT_FALSE(Exists(m_folder.File(name)));
        EXPECT_FALSE(Exists(m_folder.File(name) + L".xml"));
    }
}

TEST_F(FunctionRasterDatasetManagementTest, NamesReachingOutOfTheFolderAreRefusedBeforeAnythingHappens)
{
    auto dataset = Saved();
    auto sink = Listen(dataset.Get());
    // Both kinds of slash, the parent folder and the empty name are tried; the null name follows
    // on its own, since it is not a BString.
    for (const wchar_t* name : {L"../escaped", L"sub/inner", L"sub\\inner", L"..", L""}) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(name));
        EXPECT_EQ(E_INVALIDARG, dataset.As<IDataset>()->Rename(BString(name)));
    }
    EXPECT_EQ(E_INVALIDARG, dataset.As<IDataset>()->Rename(nullptr));
    // One sink listens through all six calls, so a single stray event from one of them would show
    // here.
    EXPECT_TRUE(sink->events.empty());
    EXPECT_EQ(m_folder.File(L"view.afr"), CompleteName(dataset.Get()));
    ExpectImagePixels(dataset.Get());
}

TEST_F(FunctionRasterDatasetManagementTest, ADatasetNeverSavedRenamesByBindingAgainUnderTheNewName)
{
    // With no file to move, the name becomes exactly "fresh", without an extension, yet listeners
    // hear the same two events as for a rename on disk.
    auto dataset = Identity();
    auto sink = Listen(dataset.Get());
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->Rename(BString(L"fresh")));
    BString name;
    dataset.As<IDataset>()->get_Name(&name);
    EXPECT_STREQ(L"fresh", name);
    ExpectImagePixels(dataset.Get());
    EXPECT_EQ((std::vector<std::wstring>{L"RENAME_BEGIN", L"RENAME_SUCCEEDED"}), sink->events);
}

TEST_F(FunctionRasterDatasetManagementTest, DeleteRemovesTheFileAndItsSideFileAfterAnnouncingIt)
{
    auto dataset = Saved();
    // Two sinks show that the announcement reaches each listener and does not stop at the first.
    auto first = Listen(dataset.Get());
    auto second = Listen(dataset.Get());
    VARIANT_BOOL allowed = VARIANT_FALSE;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->CanDelete(&allowed));
    EXPECT_EQ(VARIANT_TRUE, allowed);

    ASSERT_EQ(S_OK, dataset.As<IDataset>()->Delete());
    EXPECT_FALSE(Exists(m_folder.File(L"view.afr")));
    EXPECT_FALSE(Exists(m_folder.File(L"view.afr.xml")));
    // The image is only an input of the deleted dataset and must outlive it.
    EXPECT_TRUE(Exists(m_folder.File(L"image.tif")));
    // Starts at -1, so that the 0 below must have been written by the call. No bands means the
    // dataset closed itself on deletion.
    LONG bands = -1;
    dataset.As<IRasterBandCollection>()->get_Count(&bands);
    EXPECT_EQ(0, bands);
    for (const auto& sink : {first, second}) {
        ASSERT_EQ(std::vector<std::wstring>{L"DELETE"}, sink->events);
        EXPECT_EQ(dataset.As<IUnknown>().Get(), sink->objects[0]);
    }
    // Nothing is left to delete: no second announcement.
    EXPECT_EQ(RASTER_E_DELETE_FAILED, dataset.As<IDataset>()->Delete());
    EXPECT_EQ(1u, first->events.size());
}

TEST_F(FunctionRasterDatasetManagementTest, ADatasetWithoutFileIsNotDeletedNorAnnouncedAsDeleted)
{
    // No file means nothing to delete. The call fails before the announcement, and the dataset
    // stays open and readable, in contrast to a successful deletion, which closes it.
    auto dataset = Identity();
    auto sink = Listen(dataset.Get());
    EXPECT_EQ(RASTER_E_DELETE_FAILED, dataset.As<IDataset>()->Delete());
    EXPECT_TRUE(sink->events.empty());
    ExpectImagePixels(dataset.Get());
    EXPECT_EQ(E_POINTER, dataset.As<IDataset>()->CanDelete(nullptr));
    EXPECT_EQ(E_POINTER, dataset.As<IDataset>()->CanRename(nullptr));
}

TEST_F(FunctionRasterDatasetManagementTest, InAWorkspaceOfRasterCatalogsOnlyACatalogItemMayBeRenamedOrDeleted)
{
    // Makes a table workspace in the test folder and in it a table with a single text field,
    // enough to stand as the parent of a catalog item.
    ComPtr<IWorkspaceName> catalogsName;
    ASSERT_EQ(S_OK, Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory)
                        ->Create(BString(m_folder.Path().c_str()), BString(L"catalogs.db"), nullptr, 0,
                                 catalogsName.Put()));
    ComPtr<IUnknown> catalogs;
    ASSERT_EQ(S_OK, catalogsName.As<IName>()->Open(catalogs.Put()));
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto field = Create<IFieldEdit>(CLSID_Field);
    field->put_Name(BString(L"Label"));
    field->put_Type(toviFieldTypeString);
    fields->AddField(field.As<IField>().Get());
    ComPtr<ITable> table;
    ASSERT_EQ(S_OK, catalogs.As<IFeatureWorkspace>()->CreateTable(BString(L"Items"), fields.As<IFields>().Get(), nullptr,
                                                                  nullptr, nullptr, table.Put()));

    auto dataset = Identity();
    ComPtr<IName> name;
    dataset.As<IDataset>()->get_FullName(name.Put());
    // The dataset's own name is pointed at the catalog workspace, and AlterDefinition then has the
    // dataset take up the change. At this point the name has a workspace but no parent table.
    ASSERT_EQ(S_OK, name.As<IDatasetName>()->putref_WorkspaceName(catalogsName.Get()));
    ASSERT_EQ(S_OK, dataset->AlterDefinition());
    auto asDataset = dataset.As<IDataset>();
    auto allowed = [&] {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output left unwritten
        // matches neither of the answers expected below.
        VARIANT_BOOL rename = 7, remove = 7;
        EXPECT_EQ(S_OK, asDataset->CanRename(&rename));
        EXPECT_EQ(S_OK, asDataset->CanDelete(&remove));
        EXPECT_EQ(rename, remove);
        return rename;
    };
    EXPECT_EQ(VARIANT_FALSE, allowed());
    auto sink = Listen(dataset.Get());
    // Both calls enforce the answer of CanRename and CanDelete themselves and fail before any
    // event, so a caller who did not ask first changes nothing.
    EXPECT_EQ(E_FAIL, asDataset->Rename(BString(L"other")));
    EXPECT_EQ(E_FAIL, asDataset->Delete());
    EXPECT_TRUE(sink->events.empty());

    // The parent table makes the dataset a catalog item. AlterDefinition is not called again, so
    // the permission has to follow the name as it stands now.
    ASSERT_EQ(S_OK, name.As<IRasterDatasetNameEx>()->putref_ParentTable(table.Get()));
    EXPECT_EQ(VARIANT_TRUE, allowed());
}

// The copy opens from a clone of the name under a generated full name, in every function raster
// dataset name of its chain; the original keeps its own.
TEST_F(FunctionRasterDatasetManagementTest, RenameToOpensACopyUnderGeneratedNames)
{
    auto inner = Identity();
    // Two function raster datasets in a chain, so that the copy has an inner name to replace
    // besides its own. Both paths are noted before the copy is made, for comparison afterwards.
    auto outer = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), inner.Get());
    const std::wstring outerPath = CompleteName(outer.Get()), innerPath = CompleteName(inner.Get());

    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, outer.As<IRasterDatasetImpl>()->RenameTo(BString(L"ignored"), copy.Put()));
    ASSERT_TRUE(copy);
    // Identity is compared through IUnknown, since other interface pointers of one object may
    // differ.
    EXPECT_NE(outer.As<IUnknown>(), copy.As<IUnknown>());
    const std::wstring copyPath = CompleteName(copy.Get());
    EXPECT_NE(outerPath, copyPath);
    EXPECT_EQ(L".afr", copyPath.substr(copyPath.size() - 4));
    EXPECT_EQ(outerPath, CompleteName(outer.Get()));
    ExpectImagePixels(copy.Get());

    ComPtr<IArray> members;
    ASSERT_EQ(S_OK, copy.As<IFunctionRasterDataset2>()->get_MemberRasterDatasets(members.Put()));
    LONG count = 0;
    members->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> member;
        members->get_Element(i, member.Put());
        // The image at the bottom of the chain is no function raster dataset and may keep its
        // path, so only members of this kind are compared.
        if (QueryTo<IFunctionRasterDataset>(member.Get())) {
            EXPECT_NE(innerPath, CompleteName(member.Get()));
        }
    }
    EXPECT_EQ(E_POINTER, outer.As<IRasterDatasetImpl>()->RenameTo(nullptr, nullptr));
}

// A dataset listening to the workspace events of its inputs closes when one of them is deleted;
// the deletion of another dataset of the same folder leaves it alone.
TEST_F(FunctionRasterDatasetManagementTest, DeletingAnInputClosesTheDatasetsThatListen)
{
    auto saved = Saved();
    // The reader depends on the dataset about to be deleted; the bystander reads the image of the
    // same folder directly and does not.
    auto reader = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), saved.Get());
    auto bystander = Identity();
    auto readerControl = reader.As<IRasterWorkspaceEventControl>();
    auto bystanderControl = bystander.As<IRasterWorkspaceEventControl>();
    VARIANT_BOOL propagating = VARIANT_TRUE;
    ASSERT_EQ(S_OK, readerControl->get_PropagatingEvents(&propagating));
    EXPECT_EQ(VARIANT_FALSE, propagating);
    // Switching the listening on when it is already on must succeed and change nothing. The single
    // closing below still has to end it.
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(S_OK, readerControl->put_PropagatingEvents(VARIANT_TRUE));
        ASSERT_EQ(S_OK, bystanderControl->put_PropagatingEvents(VARIANT_TRUE));
    }
    ASSERT_EQ(S_OK, readerControl->get_PropagatingEvents(&propagating));
    EXPECT_EQ(VARIANT_TRUE, propagating);

    // The reader is not touched here. It loses its bands only because it hears of the deletion of
    // its input.
    ASSERT_EQ(S_OK, saved.As<IDataset>()->Delete());
    LONG bands = -1;
    reader.As<IRasterBandCollection>()->get_Count(&bands);
    EXPECT_EQ(0, bands);
    ASSERT_EQ(S_OK, readerControl->get_PropagatingEvents(&propagating));
    EXPECT_EQ(VARIANT_FALSE, propagating);  // closing ended the listening
    ExpectImagePixels(bystander.Get());
    ASSERT_EQ(S_OK, bystanderControl->get_PropagatingEvents(&propagating));
    EXPECT_EQ(VARIANT_TRUE, propagating);

    // Switching off is as repeatable as switching on: the second call finds nothing to end and
    // still succeeds.
    ASSERT_EQ(S_OK, bystanderControl->put_PropagatingEvents(VARIANT_FALSE));
    ASSERT_EQ(S_OK, bystanderControl->put_PropagatingEvents(VARIANT_FALSE));
    ASSERT_EQ(S_OK, bystanderControl->get_PropagatingEvents(&propagating));
    EXPECT_EQ(VARIANT_FALSE, propagating);
    EXPECT_EQ(E_POINTER, bystanderControl->get_PropagatingEvents(nullptr));
}
