/*
 * Opens folders as workspaces and raster files as datasets, and implements the names that can be
 * stored and opened again later. OpenRasterWorkspace reduces a path to its canonical folder and
 * takes the workspace from a process-wide table. Opening a RasterDatasetName first opens its
 * workspace name, then calls OpenRasterDataset on the result, which looks in the list m_open
 * before it touches the file. That list holds pointers without references and is guarded by
 * m_lock, so a lookup must gain a reference under the lock before it hands a dataset out.
 */
#include "platform/raster/RasterWorkspace.h"

#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/GdalRasterDataset.h"
#include "platform/raster/MosaicDatasetHelper.h"
#include "platform/raster/MultidimensionalReader.h"
#include "platform/raster/SubdatasetContainer.h"
#include "platform/raster/MemoryRaster.h"
#include "platform/raster/RasterPaths.h"
#include "platform/raster/SensorProducts.h"
#include "platform/win/PlatformClass.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// COM treats a null BSTR as an empty string, but building a std::wstring from a null pointer is
// undefined, hence the test.
std::wstring TextOf(BSTR text)
{
    return text ? std::wstring(text) : std::wstring();
}

// The canonical form of a folder path; empty when it names no folder the process may read.
std::wstring CanonicalFolder(const std::wstring& path)
{
    // The overloads that take an error_code report a missing path through it instead of throwing.
    std::error_code error;
    // Resolves links, dots and relative paths against the disk: /data/a/../b and a link to /data/b
    // both become /data/b and so share one workspace. The path must exist for this to succeed.
    const fs::path canonical = fs::canonical(fs::path(WideToUtf8(path)), error);
    // Read permission lets the process list the folder and execute permission lets it reach the
    // files inside; both are required.
    if (error || !fs::is_directory(canonical, error) || access(canonical.c_str(), R_OK | X_OK) != 0)
        return {};
    return Utf8ToWide(canonical.string());
}

// The process's workspaces by canonical folder. They stay for the life of the process, so a
// folder always answers the same workspace (and the same list of open datasets).
class WorkspaceTable {
public:
    // Finds the workspace of a folder or makes it. The folder must already be canonical, because
    // the table compares plain text.
    HRESULT Open(const std::wstring& folder, IWorkspace** workspace)
    {
        // Held across the creation too, so that two threads asking for the same new folder cannot
        // make two workspaces.
        std::lock_guard<std::mutex> lock(m_lock);
        // Indexing inserts an empty slot for a new folder, which is why the failure branch has to
        // erase it again.
        ComPtr<IWorkspace>& slot = m_workspaces[folder];
        if (!slot) {
            HRESULT hr = RasterWorkspace::CreateInstance(IID_IWorkspace, slot.PutVoid(), folder);
            if (FAILED(hr)) {
                m_workspaces.erase(folder);
                return hr;
            }
        }
        // The caller gets a reference of its own while the table keeps its one, so the caller's
        // last Release does not end the workspace.
        slot.CopyTo(workspace);
        return S_OK;
    }

private:
    std::mutex m_lock;
    std::map<std::wstring, ComPtr<IWorkspace>> m_workspaces;
};

WorkspaceTable& Workspaces()
{
    // The language lets one thread run this initialiser while others wait, so concurrent first
    // calls get the same table.
    static WorkspaceTable* table = new WorkspaceTable;  // outlives every static that may release a dataset
    return *table;
}

}  // namespace

HRESULT OpenRasterWorkspace(const std::wstring& folder, IWorkspace** workspace)
{
    if (!workspace)
        return E_POINTER;
    *workspace = nullptr;
    // An empty path is reported as a bad argument, a path that names no readable folder as a
    // workspace not found.
    if (folder.empty())
        return E_INVALIDARG;
    const std::wstring canonical = CanonicalFolder(folder);
    if (canonical.empty())
        return TOVI_E_WORKSPACE_NOT_FOUND;
    return Workspaces().Open(canonical, workspace);
}

HRESULT OpenDataset(IName* name, IUnknown** opened)
{
    if (!opened)
        return E_POINTER;
    *opened = nullptr;
    // The out pointer is already cleared here, so a rejected name leaves the caller with null
    // instead of a stale pointer.
    if (!name)
        return E_INVALIDARG;
    return name->Open(opened);
}

// ---------------------------------------------------------------------------------------------
// RasterWorkspaceFactory
// ---------------------------------------------------------------------------------------------

HRESULT RasterWorkspaceFactory::OpenFromFile(BSTR path, LONG, IWorkspace** workspace)
{
    return OpenRasterWorkspace(TextOf(path), workspace);
}

// Applies the same folder test as OpenRasterWorkspace. A path that fails it is a successful call
// answering VARIANT_FALSE, not an error.
HRESULT RasterWorkspaceFactory::IsWorkspace(BSTR path, VARIANT_BOOL* isWorkspace)
{
    return GetOut<VARIANT_BOOL>(CanonicalFolder(TextOf(path)).empty() ? VARIANT_FALSE : VARIANT_TRUE, isWorkspace);
}

// Makes the name without looking at the disk, so a path that names no folder shows up when the
// name is opened.
HRESULT RasterWorkspaceFactory::GetWorkspaceName(BSTR path, IWorkspaceName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    ComPtr<IWorkspaceName> made;
    HRESULT hr = WorkspaceName::CreateInstance(IID_IWorkspaceName, made.PutVoid());
    if (SUCCEEDED(hr))
        hr = made->put_PathName(path);
    // Detach passes the single reference to the caller; after a failure the ComPtr drops it
    // instead.
    if (SUCCEEDED(hr))
        *name = made.Detach();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// RasterWorkspace
// ---------------------------------------------------------------------------------------------

RasterWorkspace* OwnRasterWorkspace(IUnknown* object)
{
    // The queried reference ends with this function, so the returned pointer is good only while
    // the caller keeps the object alive.
    const ComPtr<IOwnRasterWorkspace> own = QueryTo<IOwnRasterWorkspace>(object);
    return own ? &own->Folder() : nullptr;
}

RasterWorkspace::RasterWorkspace(std::wstring folder) : m_folder(std::move(folder)) {}

std::wstring RasterWorkspace::PathOf(const std::wstring& name) const
{
    // Works on text alone, so it also serves files that do not exist yet: in /data/b, x/../c.tif
    // gives /data/b/c.tif. The result is the key of m_open, so a path must pass through here
    // before it is listed or looked up. Links are not resolved, so two links to one file are two
    // keys.
    const fs::path given(WideToUtf8(name));
    const fs::path full = given.is_absolute() ? given : fs::path(WideToUtf8(m_folder)) / given;
    return Utf8ToWide(full.lexically_normal().string());
}

HRESULT RasterWorkspace::get_PathName(BSTR* path)
{
    return GetOutText(m_folder, path);
}

HRESULT RasterWorkspace::get_Type(toviWorkspaceType* type)
{
    return GetOut(toviFileSystemWorkspace, type);
}

HRESULT RasterWorkspace::get_WorkspaceFactory(IWorkspaceFactory** factory)
{
    if (!factory)
        return E_POINTER;
    // A new factory serves as well as the first one, since the table of workspaces belongs to the
    // process and not to a factory.
    return RasterWorkspaceFactory::CreateInstance(IID_IWorkspaceFactory, reinterpret_cast<void**>(factory));
}

HRESULT RasterWorkspace::OpenRasterDataset(BSTR name, IRasterDataset** dataset)
{
    return OpenRasterDataset(name, dataset, false);
}

// Tries the list of open datasets first, then function dataset files, then OpenFile. A listed
// dataset is returned even to a quick caller, since it is already open.
HRESULT RasterWorkspace::OpenRasterDataset(BSTR name, IRasterDataset** dataset, bool quick)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!name || !*name)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::wstring path = PathOf(name);
        // A miss is S_FALSE, which is a success code, so the result must be compared with S_OK.
        // FindDataset runs PathOf once more, which leaves an absolute normalised path unchanged.
        if (FindDataset(BString(path.c_str()), dataset) == S_OK)
            return S_OK;
        if (IsFunctionDatasetFile(path.c_str()))
            return OpenFunctionDatasetFile(path.c_str(), IID_IRasterDataset, reinterpret_cast<void**>(dataset));
        return OpenFile(path, dataset, quick);
    });
}

// Opens the file without holding m_lock, so that a slow open does not block other lookups, and
// consults the list again afterwards. The one reference in opened is either handed to the caller
// or released.
HRESULT RasterWorkspace::OpenFile(const std::wstring& path, IRasterDataset** dataset, bool quick)
{
    RasterDataset* opened = nullptr;
    const bool file = RasterUtil::GetVariableName(path).empty();
    HRESULT hr = file ? GdalRasterDataset::Open(path, this, &opened, quick)
                      : OpenMultidimensionalVariable(path, this, &opened);
    // A file of subdatasets opens as their container, a new one each time (its current
    // subdataset is its own).
    if (hr == TOVI_E_UNSUPPORTED_RASTER && SUCCEEDED(SubdatasetContainer::Open(path, this, dataset)))
        return S_OK;
    // When the container cannot be opened either, hr still holds the first failure, and that is
    // what the caller sees.
    if (FAILED(hr))
        return hr;
    // A plain open must not be handed a file that was never checked whole.
    if (file && quick) {
        *dataset = static_cast<IRasterDataset3*>(opened);
        return S_OK;
    }
    // Another thread may have opened the same file meanwhile: the first one listed wins.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_open.find(path);
        // TryAddRef fails for a dataset that is already being destroyed, and the new one then
        // takes over its entry. When it succeeds it has already taken the caller's reference, so
        // only datasets without an own pointer get an AddRef below.
        if (found == m_open.end() || (found->second.own && !found->second.own->TryAddRef())) {
            ListLocked(path, opened);
            *dataset = static_cast<IRasterDataset3*>(opened);
            return S_OK;
        }
        if (!found->second.own)
            found->second.dataset->AddRef();
        *dataset = found->second.dataset;
    }
    // The dataset opened here lost the race and is dropped after the lock's block has ended; the
    // caller already has the listed one.
    opened->Release();
    return S_OK;
}

HRESULT RasterWorkspace::CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows,
                                             double cellX, double cellY, LONG bandCount, rstPixelType pixelType,
                                             ISpatialReference* spatialReference, VARIANT_BOOL permanent,
                                             IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!origin || !format)
        return E_INVALIDARG;
    double x = 0.0, y = 0.0;
    HRESULT hr = origin->QueryCoords(&x, &y);
    if (FAILED(hr))
        return hr;
    // The origin is the lower left corner while the grid is given its upper one, so the height is
    // added: origin y 200 with 50 rows of cell height 2 gives 300.
    const DataGrid grid{RasterGrid::FromCorner(x, y + rows * cellY, cellX, cellY, columns, rows),
                        ComPtr<ISpatialReference>(spatialReference)};
    const std::string driver = GdalDriverName(format);
    return GuardedCall([&] {
        // An in-memory dataset has no file, so this comes before the name check: a null name is
        // accepted and becomes empty text. It is not entered in the list here.
        if (driver == "MEM")
            return MemoryRasterDataset::Make(grid, bandCount, pixelType, TextOf(name), this, dataset);
        if (!name || !*name)
            return E_INVALIDARG;
        const std::wstring path = PathOf(name);
        RasterDataset* created = nullptr;
        ThrowIfFailed(GdalRasterDataset::Create(path, driver, grid, bandCount, pixelType, permanent != VARIANT_FALSE,
                                                this, &created));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Replaces an entry already under this path, so later opens get the dataset just
            // created; holders of the earlier one keep theirs.
            ListLocked(path, created);
        }
        *dataset = static_cast<IRasterDataset3*>(created);
        return S_OK;
    });
}

// The caller must hold ListLock and pass a path in the form PathOf gives.
void RasterWorkspace::ListLocked(const std::wstring& path, RasterDataset* dataset)
{
    // Both pointers name one object: the interface pointer is handed out and compared, the class
    // pointer gives access to TryAddRef. No reference is added, so being listed does not keep a
    // dataset open.
    m_open[path] = Entry{static_cast<IRasterDataset3*>(dataset), dataset};
    dataset->ListedWith(this);
}

void RasterWorkspace::ForgetLocked(const std::wstring& path, IRasterDataset* dataset)
{
    auto found = m_open.find(path);
    // The path may have been listed again for another dataset in the meantime; comparing pointers
    // keeps a departing dataset from removing its successor.
    if (found != m_open.end() && found->second.dataset == dataset)
        m_open.erase(found);
}

// Removes the entry whichever dataset it holds. It takes the lock itself, and std::mutex is not
// recursive, so it must not be called with ListLock held.
void RasterWorkspace::ForgetPath(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_open.erase(path);
}

HRESULT RasterWorkspace::RegisterDataset(BSTR path, IRasterDataset* dataset)
{
    if (!path || !dataset)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    // The null own pointer marks a dataset that offers no TryAddRef. No reference is taken, so
    // whoever registers it must unregister it before its last release. An earlier entry for the
    // path is replaced.
    m_open[PathOf(path)] = Entry{dataset, nullptr};
    return S_OK;
}

HRESULT RasterWorkspace::UnregisterDataset(BSTR path, IRasterDataset* dataset)
{
    if (!path)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_open.find(PathOf(path));
    // The pointer must be the very one that was registered. A missing or different entry gives
    // S_FALSE and leaves the list as it was.
    if (found == m_open.end() || found->second.dataset != dataset)
        return S_FALSE;
    m_open.erase(found);
    return S_OK;
}

HRESULT RasterWorkspace::FindDataset(BSTR path, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!path)
        return E_INVALIDARG;
    // The lock covers both the lookup and the taking of the reference, so the entry cannot be
    // removed between the two.
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_open.find(PathOf(path));
    if (found == m_open.end())
        return S_FALSE;
    if (found->second.own && !found->second.own->TryAddRef())
        return S_FALSE;  // on its way out
    if (!found->second.own)
        found->second.dataset->AddRef();
    *dataset = found->second.dataset;
    return S_OK;
}

// ---- IDataset -------------------------------------------------------------------------------

HRESULT RasterWorkspace::get_Name(BSTR* name)
{
    return GetOutText(FileSystemPath(m_folder.c_str()).GetFile().str(), name);
}

HRESULT RasterWorkspace::get_FullName(IName** fullName)
{
    if (!fullName)
        return E_POINTER;
    *fullName = nullptr;
    ComPtr<IWorkspaceName> name;
    HRESULT hr = WorkspaceName::CreateInstance(IID_IWorkspaceName, name.PutVoid());
    if (SUCCEEDED(hr))
        hr = name->put_PathName(BString(m_folder.c_str()));
    if (FAILED(hr))
        return hr;
    // The caller receives the reference this query adds; the local one is released on return.
    return name->QueryInterface(IID_IName, reinterpret_cast<void**>(fullName));
}

HRESULT RasterWorkspace::get_BrowseName(BSTR* name)
{
    return get_Name(name);
}

HRESULT RasterWorkspace::put_BrowseName(BSTR)
{
    return E_NOTIMPL;
}

// Overload of the IWorkspace method of the same name, told apart by the type of the out pointer.
HRESULT RasterWorkspace::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTContainer, type);
}

HRESULT RasterWorkspace::get_Category(BSTR* category)
{
    return GetOutText(L"Folder", category);
}

HRESULT RasterWorkspace::get_Subsets(IUnknown** subsets)
{
    if (!subsets)
        return E_POINTER;
    *subsets = nullptr;
    // S_FALSE passes a SUCCEEDED test, so callers must check the pointer before using it.
    return S_FALSE;
}

HRESULT RasterWorkspace::get_Workspace(IWorkspace** workspace)
{
    if (!workspace)
        return E_POINTER;
    *workspace = this;
    // The out pointer carries a reference that the caller has to release.
    AddRef();
    return S_OK;
}

HRESULT RasterWorkspace::get_PropertySet(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    return S_FALSE;
}

// CanCopy, CanDelete and CanRename answer VARIANT_FALSE in step with Copy, Delete and Rename,
// which return E_NOTIMPL; change them in pairs.
HRESULT RasterWorkspace::CanCopy(VARIANT_BOOL* canCopy)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canCopy);
}

HRESULT RasterWorkspace::Copy(BSTR, IWorkspace*, IDataset** copy)
{
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT RasterWorkspace::CanDelete(VARIANT_BOOL* canDelete)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canDelete);
}

HRESULT RasterWorkspace::Delete()
{
    return E_NOTIMPL;
}

HRESULT RasterWorkspace::CanRename(VARIANT_BOOL* canRename)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, canRename);
}

HRESULT RasterWorkspace::Rename(BSTR)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// WorkspaceName
// ---------------------------------------------------------------------------------------------

HRESULT WorkspaceName::get_PathName(BSTR* path)
{
    return GetOutText(m_path, path);
}

HRESULT WorkspaceName::put_PathName(BSTR path)
{
    // The text is stored as given; whether it names a folder is checked in Open.
    m_path = TextOf(path);
    return S_OK;
}

HRESULT WorkspaceName::get_Type(toviWorkspaceType* type)
{
    return GetOut(toviFileSystemWorkspace, type);
}

HRESULT WorkspaceName::get_WorkspaceFactoryProgID(BSTR* progID)
{
    return GetOutText(m_progID, progID);
}

HRESULT WorkspaceName::put_WorkspaceFactoryProgID(BSTR progID)
{
    m_progID = TextOf(progID);
    return S_OK;
}

// For a folder the connection string is just its path, the same text get_PathName gives.
HRESULT WorkspaceName::get_ConnectionString(BSTR* text)
{
    return GetOutText(m_path, text);
}

HRESULT WorkspaceName::put_NameString(BSTR text)
{
    return put_PathName(text);
}

HRESULT WorkspaceName::get_NameString(BSTR* text)
{
    return get_PathName(text);
}

// Opens by the path alone; the stored factory ProgID plays no part. An empty path gives
// E_INVALIDARG from OpenRasterWorkspace.
HRESULT WorkspaceName::Open(IUnknown** opened)
{
    if (!opened)
        return E_POINTER;
    *opened = nullptr;
    ComPtr<IWorkspace> workspace;
    HRESULT hr = OpenRasterWorkspace(m_path, workspace.Put());
    if (SUCCEEDED(hr))
        *opened = workspace.Detach();
    return hr;
}

void WorkspaceName::SaveData(IStream* stream, BOOL)
{
    // The order of the two texts is the stream format, so LoadData must read them in the same
    // order.
    persist::WriteText(stream, m_path);
    persist::WriteText(stream, m_progID);
}

void WorkspaceName::LoadData(IStream* stream)
{
    // Both texts are read before either member changes, so a read that throws leaves the name as
    // it was.
    std::wstring path = persist::ReadText(stream);
    std::wstring progID = persist::ReadText(stream);
    m_path = std::move(path);
    m_progID = std::move(progID);
}

void WorkspaceName::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"PathName", m_path);
    xml_value::Write(data, L"WorkspaceFactoryProgID", m_progID);
}

void WorkspaceName::ReadXml(IXMLSerializeData* data)
{
    // The ProgID starts from the default, which remains if Read leaves the variable untouched.
    std::wstring path, progID = c_rasterWorkspaceFactoryProgID;
    xml_value::Read(data, L"PathName", &path);
    xml_value::Read(data, L"WorkspaceFactoryProgID", &progID);
    // A folder written relative to the document's own folder: the reader of a document works in
    // that folder.
    if (!path.empty() && std::filesystem::path(path).is_relative())
        path = std::filesystem::absolute(path).lexically_normal().wstring();
    // With /proj as the working directory, a stored ../data has become /data by now; an empty path
    // is still empty.
    m_path = std::move(path);
    m_progID = std::move(progID);
}

// ---------------------------------------------------------------------------------------------
// RasterDatasetName
// ---------------------------------------------------------------------------------------------

HRESULT RasterDatasetName::Make(const std::wstring& path, IName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    ComPtr<IName> made;
    HRESULT hr = CreateInstance(IID_IName, made.PutVoid());
    // put_NameString splits the path into folder and file, so the new name comes with its
    // workspace name set.
    if (SUCCEEDED(hr))
        hr = made->put_NameString(BString(path.c_str()));
    if (SUCCEEDED(hr))
        *name = made.Detach();
    return hr;
}

HRESULT RasterDatasetName::get_Name(BSTR* name)
{
    return GetOutText(m_name, name);
}

HRESULT RasterDatasetName::put_Name(BSTR name)
{
    // Changes the file part only and leaves the folder alone. Null becomes empty text, which Open
    // refuses.
    m_name = TextOf(name);
    return S_OK;
}

HRESULT RasterDatasetName::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterDataset, type);
}

HRESULT RasterDatasetName::get_Category(BSTR* category)
{
    return GetOutText(m_category, category);
}

HRESULT RasterDatasetName::put_Category(BSTR category)
{
    m_category = TextOf(category);
    return S_OK;
}

HRESULT RasterDatasetName::get_WorkspaceName(IWorkspaceName** workspaceName)
{
    return GetOutObject(m_workspaceName, workspaceName);
}

HRESULT RasterDatasetName::putref_WorkspaceName(IWorkspaceName* workspaceName)
{
    // Shares the caller's object instead of copying it, so later changes to that workspace name
    // show here. Null removes the folder, and Open then fails.
    m_workspaceName = ComPtr<IWorkspaceName>(workspaceName);
    return S_OK;
}

HRESULT RasterDatasetName::get_SubsetNames(IUnknown** names)
{
    if (!names)
        return E_POINTER;
    *names = nullptr;
    // The kind comes from put_DatasetKind alone and is in neither the stream nor the XML form, so
    // a new name filled from either has kind 0.
    if (m_kind != c_rasterDatasetKindSensorProduct)
        return E_NOTIMPL;
    return GuardedCall([&] {
        ComPtr<IEnumDatasetName> listed;
        const HRESULT hr = GetSensorProductSubsetNames(FullPath(), listed.Put());
        if (SUCCEEDED(hr))
            *names = listed.Detach();
        return hr;
    });
}

HRESULT RasterDatasetName::put_DatasetKind(LONG kind)
{
    m_kind = kind;
    return S_OK;
}

HRESULT RasterDatasetName::put_NameString(BSTR text)
{
    return GuardedCall([&] {
        // The folder of a variable of a multidimensional file is its file's: the name keeps the
        // variable whole, a variable inside a group with its slashes.
        const std::wstring complete = TextOf(text);
        // For /data/a.nc:grp/temp the variable is grp/temp, the folder /data and the name
        // a.nc:grp/temp. Splitting the whole text at its last slash would take /data/a.nc:grp for
        // the folder.
        const std::wstring variable = RasterUtil::GetVariableName(complete);
        const std::wstring file = variable.empty() ? complete : RasterUtil::ExtractFileName(complete);
        const FileSystemPath path(file.c_str());
        ComPtr<IWorkspaceName> workspaceName;
        // A new object is made because the present workspace name may be shared with callers. The
        // members change only after the calls that can fail, so a failure keeps the old name
        // whole.
        ThrowIfFailed(WorkspaceName::CreateInstance(IID_IWorkspaceName, workspaceName.PutVoid()));
        ThrowIfFailed(workspaceName->put_PathName(BString(path.GetPath(false))));
        m_name = path.GetFile().str() + (variable.empty() ? L"" : L":" + variable);
        m_workspaceName = workspaceName;
        return S_OK;
    });
}

String RasterDatasetName::FullPath() const
{
    BString folder;
    // Without a workspace name the folder stays empty and m_name alone makes up the path.
    if (m_workspaceName)
        m_workspaceName->get_PathName(&folder);
    FileSystemPath path(static_cast<BSTR>(folder));
    path.AppendFile(m_name.c_str());
    return path.GetFullPath();
}

HRESULT RasterDatasetName::get_NameString(BSTR* text)
{
    if (!text)
        return E_POINTER;
    return GuardedCall([&] { return GetOutText(FullPath().str(), text); });
}

HRESULT RasterDatasetName::Open(IUnknown** opened)
{
    if (!opened)
        return E_POINTER;
    *opened = nullptr;
    if (!m_workspaceName || m_name.empty())
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IUnknown> workspace;
        ThrowIfFailed(QueryTo<IName>(m_workspaceName.Get())->Open(workspace.Put()));
        // A workspace name may open some other kind of workspace; one that cannot open rasters
        // ends in E_FAIL.
        auto rasterWorkspace = workspace.As<IRasterWorkspace>();
        if (!rasterWorkspace)
            return E_FAIL;
        ComPtr<IRasterDataset> dataset;
        // Quick opening exists only on the platform's own workspace, so others are opened the
        // plain way and the flag is ignored. The pointer is borrowed; rasterWorkspace keeps it
        // alive.
        RasterWorkspace* folder = OwnRasterWorkspace(rasterWorkspace.Get());
        const BString name(m_name.c_str());
        ThrowIfFailed(folder ? folder->OpenRasterDataset(name, dataset.Put(), m_quickOpen)
                             : rasterWorkspace->OpenRasterDataset(name, dataset.Put()));
        return dataset->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(opened));
    });
}

void RasterDatasetName::SaveData(IStream* stream, BOOL clearDirty)
{
    persist::WriteText(stream, m_name);
    persist::WriteText(stream, m_category);
    // The workspace name goes last, as LoadData expects. It may be null, since a name need not
    // have a folder.
    persist::WriteObject(stream, m_workspaceName.Get(), clearDirty);
}

void RasterDatasetName::LoadData(IStream* stream)
{
    std::wstring name = persist::ReadText(stream);
    std::wstring category = persist::ReadText(stream);
    ComPtr<IWorkspaceName> workspaceName = persist::ReadObject<IWorkspaceName>(stream);
    // The members are assigned after the three reads, so a stream that fails midway does not leave
    // a half-loaded name.
    m_name = std::move(name);
    m_category = std::move(category);
    m_workspaceName = workspaceName;
}

HRESULT RasterDatasetName::get_QuickOpen(VARIANT_BOOL* quick)
{
    return GetOut<VARIANT_BOOL>(m_quickOpen ? VARIANT_TRUE : VARIANT_FALSE, quick);
}

HRESULT RasterDatasetName::put_QuickOpen(VARIANT_BOOL quick)
{
    // Takes effect at the next Open; a dataset already opened through this name is not affected.
    m_quickOpen = quick != VARIANT_FALSE;
    return S_OK;
}

HRESULT RasterDatasetName::get_BasePath(BSTR* path)
{
    return GetOutText(m_basePath, path);
}

HRESULT RasterDatasetName::put_BasePath(LPCWSTR path)
{
    return GuardedCall([&] {
        // Null clears the base path, and WriteXml then writes the folder as it is stored.
        m_basePath = path ? path : L"";
        return S_OK;
    });
}

namespace {

// The folder as written relative to base (both absolute), or NULL when either is not absolute.
ComPtr<IWorkspaceName> RelativeWorkspaceName(IWorkspaceName* workspaceName, const std::wstring& base)
{
    BString folderText;
    if (!workspaceName || FAILED(workspaceName->get_PathName(&folderText)))
        return nullptr;
    std::filesystem::path folder = std::filesystem::path(TextOf(folderText)).lexically_normal();
    std::filesystem::path from = std::filesystem::path(base).lexically_normal();
    if (!folder.is_absolute() || !from.is_absolute())
        return nullptr;
    // A normalised path keeps a trailing slash as an empty last element. Dropping it on both sides
    // makes /proj and /proj/ the same folder; the root is its own parent and stays as it is.
    if (!from.has_filename())
        from = from.parent_path();
    if (!folder.has_filename())
        folder = folder.parent_path();
    // Compares text without touching the disk: folder /data/img with base /proj/maps gives
    // ../../data/img, and equal folders give a single dot.
    const std::wstring relative = folder.lexically_relative(from).wstring();
    // An empty result means that no relative form exists; the caller then falls back to the stored
    // workspace name.
    if (relative.empty())
        return nullptr;
    ComPtr<IWorkspaceName> made;
    ThrowIfFailed(CoCreateInstance(CLSID_WorkspaceName, nullptr, CLSCTX_INPROC_SERVER, IID_IWorkspaceName,
                                   made.PutVoid()));
    // Only the path is carried over; the factory ProgID is the new object's default.
    ThrowIfFailed(made->put_PathName(BString(relative.c_str())));
    return made;
}

}  // namespace

void RasterDatasetName::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"Name", m_name);
    xml_value::Write(data, L"Category", m_category);
    // A separate workspace name is written so that m_workspaceName keeps its absolute path. The
    // variable must live until WriteObject returns, because that call gets a bare pointer.
    ComPtr<IWorkspaceName> relative =
        m_basePath.empty() ? nullptr : RelativeWorkspaceName(m_workspaceName.Get(), m_basePath);
    xml_value::WriteObject(data, L"WorkspaceName", relative ? relative.Get() : m_workspaceName.Get());
}

void RasterDatasetName::ReadXml(IXMLSerializeData* data)
{
    std::wstring name, category = L"Raster Dataset";
    xml_value::Read(data, L"Name", &name);
    xml_value::Read(data, L"Category", &category);
    // For a WorkspaceName, a relative folder is made absolute while the object reads itself, so no
    // path work is needed here.
    ComPtr<IWorkspaceName> workspaceName = xml_value::ReadObject<IWorkspaceName>(data, L"WorkspaceName", L"WorkspaceName");
    m_name = std::move(name);
    m_category = std::move(category);
    m_workspaceName = workspaceName;
}

// These class ids must agree with what ClassId returns for the two names, and
// RelativeWorkspaceName creates its object through CLSID_WorkspaceName.
TOVI_PLATFORM_CLASS(CLSID_RasterWorkspaceFactory, RasterWorkspaceFactory)
TOVI_PLATFORM_VALUE_CLASS(CLSID_WorkspaceName, WorkspaceName)
TOVI_PLATFORM_VALUE_CLASS(CLSID_RasterDatasetName, RasterDatasetName)
