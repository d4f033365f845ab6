// Renaming and deleting the dataset, and the data-management events that announce both to the
// dataset's sinks.
#include "dataset/FunctionRasterDataset.h"
#include "dataset/FunctionRasterDatasetName.h"

#include "interfaces/gdb.h"
#include "interfaces/mosaicdataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/gdb/GdbCatalogUtil.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/RasterDatasetDelete.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterPaths.h"
#include "platform/raster/WorkspaceEvents.h"
#include "platform/win/fileapi.h"
#include "runtime/CreateObject.h"

#include <string>

namespace {

// A new name names a file beside the dataset's: no folder part, no way up.
bool IsPlainFileName(LPCWSTR name)
{
    if (!name || !*name)
        return false;
    const std::wstring text(name);
    return text.find_first_of(L"/\\") == std::wstring::npos && text != L"." && text != L"..";
}

// The file a dataset stored at path takes when renamed to name: name beside it, with its
// extension when name has none.
String RenamedPath(const String& path, LPCWSTR name)
{
    const FileSystemPath old(path);
    FileSystemPath target(old.GetPath(true));
    target.AppendFile(name);
    if (target.GetExtension().IsEmpty() && !old.GetExtension().IsEmpty())
        target.SetExtension(old.GetExtension());
    return target.GetFullPath();
}

String SideFileOf(const String& path)
{
    String side(path);
    side += L".xml";
    return side;
}

}  // namespace

// In a workspace that holds raster catalogs, a function raster dataset is managed through the
// catalog: only an item of a parent table may be renamed or deleted. Elsewhere both always are.
bool FunctionRasterDataset::MayRenameOrDelete() const
{
    return !GdbCatalogUtil::IsCatalogSchema(m_workspace.Get()) || GetTable(nullptr);
}

HRESULT FunctionRasterDataset::CanDelete(VARIANT_BOOL* canDelete)
{
    return GetOut<VARIANT_BOOL>(MayRenameOrDelete() ? VARIANT_TRUE : VARIANT_FALSE, canDelete);
}

HRESULT FunctionRasterDataset::CanRename(VARIANT_BOOL* canRename)
{
    if (auto mosaicDataset = AggregatingMosaicDataset())
        return mosaicDataset->CanRename(canRename);
    return GetOut<VARIANT_BOOL>(MayRenameOrDelete() ? VARIANT_TRUE : VARIANT_FALSE, canRename);
}

// The mosaic dataset that aggregates this dataset answers for it as a dataset. One that leaves
// IDataset to this dataset is not asked: the question would come straight back.
ComPtr<IDataset> FunctionRasterDataset::AggregatingMosaicDataset()
{
    if (!QueryTo<IMosaicDataset>(Identity()))
        return nullptr;
    auto outer = QueryTo<IDataset>(Identity());
    return outer.Get() == static_cast<IDataset*>(this) ? nullptr : outer;
}

bool FunctionRasterDataset::IsSavedInFileWorkspace() const
{
    return m_temporary == VARIANT_FALSE && m_workspace.As<IRasterWorkspace>();
}

HRESULT FunctionRasterDataset::Rename(BSTR name)
{
    auto self = QueryTo<IDataset>(Identity());
    VARIANT_BOOL allowed = VARIANT_FALSE;
    if (!self || FAILED(self->CanRename(&allowed)) || allowed != VARIANT_TRUE)
        return E_FAIL;
    // A name with a folder part would move the file out of its folder, and on a dataset never saved
    // it would lead the file a later save writes out of the workspace's folder.
    if (!IsPlainFileName(name))
        return E_INVALIDARG;
    // A file renamed to what names no dataset file would not open again; its own side file is
    // such a name, and moving the side file would then move the dataset's file once more.
    // A dataset of a file workspace that was never saved has no file to move: closing it to move
    // one would leave it closed, so it is renamed like one held elsewhere. A saved one is renamed
    // by its file, even when that file has gone: renaming its definition instead would report a
    // rename that never reached the disk.
    const bool stored = IsSavedInFileWorkspace();
    if (stored && !IsFunctionDatasetFile(RenamedPath(m_path, name)))
        return E_INVALIDARG;
    return GuardedCall([&] {
        FireRasterDataManagementEvent(L"RENAME_BEGIN", nullptr);
        ComPtr<IName> oldName;
        self->get_FullName(oldName.Put());
        const HRESULT hr = stored ? RenameFile(name) : RenameDefinition(name);
        if (FAILED(hr)) {
            FireRasterDataManagementEvent(L"RENAME_FAILED", oldName.Get());
            return hr;
        }
        put_BrowseName(name);
        ComPtr<IName> newName;
        self->get_FullName(newName.Put());
        FireRasterDataManagementEvent(L"RENAME_SUCCEEDED", newName.Get());
        return S_OK;
    });
}

// Moves the file and its side file, then opens the moved file. Whatever fails on the way puts
// the files back and opens the old one again, so that the dataset is never left closed.
HRESULT FunctionRasterDataset::RenameFile(LPCWSTR name)
{
    const String oldPath = m_path;
    const String newPath = RenamedPath(oldPath, name);

    // A file that is not there cannot be moved, nor opened again after closing: the dataset stays
    // open on what it holds.
    if (!FileSystemPath(oldPath).IsFile())
        return E_FAIL;
    Close(false);
    if (!MoveFileW(oldPath, newPath)) {
        OpenFromFile(oldPath);
        return E_FAIL;
    }
    const bool sideMoved = MoveFileW(SideFileOf(oldPath), SideFileOf(newPath));
    const HRESULT hr = OpenFromFile(newPath);
    if (SUCCEEDED(hr))
        return S_OK;
    MoveFileW(newPath, oldPath);
    if (sideMoved)
        MoveFileW(SideFileOf(newPath), SideFileOf(oldPath));
    OpenFromFile(oldPath);
    return hr;
}

// A dataset without a file of its own takes the new name in its name object and binds again;
// a binding that fails gives the old name back and is reported, rather than leaving the dataset
// closed under a rename reported as done.
HRESULT FunctionRasterDataset::RenameDefinition(LPCWSTR name)
{
    BString oldName;
    if (m_nameObject) {
        m_nameObject->get_Name(&oldName);
        m_nameObject->put_Name(BString(name));
    }
    if (!m_function || !m_arguments)
        return S_OK;
    const HRESULT hr = Init(m_function.Get(), m_arguments.Get(), m_properties.Get());
    if (SUCCEEDED(hr))
        return S_OK;
    if (m_nameObject)
        m_nameObject->put_Name(oldName);
    Init(m_function.Get(), m_arguments.Get(), m_properties.Get());
    return hr;
}

HRESULT FunctionRasterDataset::Delete()
{
    auto self = QueryTo<IDataset>(Identity());
    VARIANT_BOOL allowed = VARIANT_FALSE;
    if (!self || FAILED(self->CanDelete(&allowed)) || allowed != VARIANT_TRUE)
        return E_FAIL;
    // Sinks hear "DELETE" only for a file that is there to delete: a dataset that was never
    // saved (its path is a generated one) has none, and closing it to delete nothing would leave
    // it closed, as it could not be opened again from that path. A saved dataset whose file has
    // gone is in the same case: no event tells sinks that a deletion they heard of failed, so they
    // would take for deleted a dataset that stays open.
    if (m_path.IsEmpty() || !FileSystemPath(m_path).IsFile())
        return RASTER_E_DELETE_FAILED;
    return GuardedCall([&] {
        FireRasterDataManagementEvent(L"DELETE", nullptr);
        const String path = m_path;
        const bool tableItem = GetTable(nullptr);
        Close(false);
        if (!DeleteFileW(path)) {
            OpenFromFile(path);
            return RASTER_E_DELETE_FAILED;
        }
        DeleteFileW(SideFileOf(path));
        // Close took the dataset out of its workspace's registry; the workspace's listeners (the
        // datasets that read this one) hear of the deletion as from any raster dataset's.
        auto self = QueryTo<IDataset>(Identity());
        if (m_workspace && self)
            FireWorkspaceDatasetDeleted(m_workspace.Get(), self.Get());
        return FinishRasterDatasetDelete(tableItem);
    });
}

HRESULT FunctionRasterDataset::RenameTo(BSTR, IDataset** renamed)
{
    if (!renamed)
        return E_POINTER;
    *renamed = nullptr;
    return GuardedCall([&] {
        ComPtr<IName> fullName;
        ThrowIfFailed(get_FullName(fullName.Put()));
        ComPtr<IUnknown> copy;
        ThrowIfFailed(CopyUnderNewNames(fullName.Get(), GeneratedFullNameFor, &copy));
        auto name = copy.As<IName>();
        ComPtr<IUnknown> opened;
        if (name)
            name->Open(opened.Put());
        if (!opened)
            return E_FAIL;
        return opened->QueryInterface(IID_IDataset, reinterpret_cast<void**>(renamed));
    });
}

// ---- Workspace events of the inputs ---------------------------------------------------------

HRESULT FunctionRasterDataset::put_PropagatingEvents(VARIANT_BOOL propagate)
{
    if (propagate == VARIANT_FALSE) {
        // Every connection the helper holds is one the inputs' walk made, so dropping them all is
        // what a walk disconnecting each input would do, without opening named inputs to find them.
        if (m_workspaceEvents)
            m_workspaceEvents->DisconnectAll();
        m_workspaceEvents = nullptr;
        return S_OK;
    }
    if (m_workspaceEvents)
        return S_OK;
    // A helper that cannot be made leaves the dataset not propagating; the answer is S_OK all
    // the same.
    GuardedCall([&] {
        if (FAILED(CreateObject(CLSID_WorkspaceEventsHelper, &m_workspaceEvents)) || !m_arguments)
            return S_OK;
        ChildEventOperator connect(m_workspaceEvents.Get(), QueryTo<IWorkspaceEvents>(Identity()).Get(), true);
        return ForeachDataset(m_arguments.Get(), &connect);
    });
    return S_OK;
}

HRESULT FunctionRasterDataset::get_PropagatingEvents(VARIANT_BOOL* propagate)
{
    return GetOut<VARIANT_BOOL>(m_workspaceEvents ? VARIANT_TRUE : VARIANT_FALSE, propagate);
}

HRESULT FunctionRasterDataset::OnCreateDataset(IDataset*)
{
    return S_OK;
}

HRESULT FunctionRasterDataset::OnRenameDataset(IDataset*, BSTR, BSTR)
{
    return S_OK;
}

// A deleted input leaves the dataset nothing to read: it closes and tells those that read it in
// turn. The deletion of any other dataset of an input's folder leaves it alone: the notice reaches
// every dataset that listens to that folder, and closing on it would leave a dataset whose inputs
// are all still there reading nothing, every open chain over the folder broken by one deletion
// (none named at all: nothing was deleted).
HRESULT FunctionRasterDataset::OnDeleteDataset(IDataset* deleted)
{
    if (!deleted || !ReadsDataset(deleted))
        return S_OK;
    Close(false);
    auto self = QueryTo<IDataset>(Identity());
    return m_workspace && self ? FireWorkspaceDatasetDeleted(m_workspace.Get(), self.Get()) : S_OK;
}

// True when dataset is one of the member datasets, by identity or by its file.
bool FunctionRasterDataset::ReadsDataset(IDataset* dataset)
{
    ComPtr<IArray> members;
    if (FAILED(get_MemberRasterDatasets(members.Put())) || !members)
        return false;
    const auto identity = QueryTo<IUnknown>(dataset);
    BString path;
    if (auto raster = QueryTo<IRasterDataset>(dataset))
        raster->get_CompleteName(&path);
    LONG count = 0;
    members->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> member;
        members->get_Element(i, member.Put());
        if (member == identity)
            return true;
        BString memberPath;
        auto raster = member.As<IRasterDataset>();
        if (raster && path && SysStringLen(path) > 0 && SUCCEEDED(raster->get_CompleteName(&memberPath)) &&
            memberPath && _wcsicmp(memberPath, path) == 0)
            return true;
    }
    return false;
}
