// Making a function raster dataset permanent, and copying it with the datasets it reads: a copy
// is a new dataset rooted in a target folder, its member datasets copied below that folder and
// its chain rewritten to read the copies. Nothing of the source changes while a copy is made.
#include "dataset/FunctionRasterDataset.h"

#include "dataset/FunctionRasterDatasetName.h"
#include "interfaces/datastore.h"
#include "interfaces/model.h"
#include "interfaces/mosaicdataset.h"
#include "interfaces/system.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/RasterCopySupport.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterPaths.h"
#include "platform/win/FileKind.h"
#include "platform/win/fileapi.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <filesystem>
#include <set>
#include <string>

namespace {

// The file a dataset is saved as: the file part of name in workspace's folder, a dataset file
// extension replacing any other (the file must open again as a function raster dataset).
FileSystemPath SavedFilePath(IWorkspace* workspace, const wchar_t* name)
{
    BString folder;
    ThrowIfFailed(workspace->get_PathName(&folder));
    FileSystemPath file(FileSystemPath(name).GetFile());
    if (!IsFunctionDatasetFile(file))
        file.SetExtension(L"afr");
    FileSystemPath path(folder);
    path.AppendFile(file.GetFullPath());
    return path;
}

// The name a dataset is saved under in workspace. A name that names no file goes as it is, and
// SaveTo refuses it (NULL) or fails on the folder (""): given the dataset file extension it
// would become ".afr", a nameless hidden file written into the folder. Without a workspace
// nothing is written and the name is the path of the file to open.
BString SavedName(IWorkspace* workspace, BSTR name)
{
    if (!workspace || !name || FileSystemPath(name).GetFile().IsEmpty())
        return BString(name);
    return BString(SavedFilePath(workspace, name).GetFile());
}

void CreateFolder(const wchar_t* folder)
{
    std::error_code error;
    std::filesystem::create_directories(FileSystemPath(folder).GetNativePath(), error);
    if (error)
        throw E_FAIL;
}

// A path in folder for a dataset file named like fileName that no file, no open dataset and none
// of the paths taken takes yet: the name itself, else the name with "_1", "_2", ... after its
// base name.
String FreeDatasetPath(const wchar_t* folder, const wchar_t* fileName, const std::set<std::wstring>& taken)
{
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ThrowIfFailed(CreateObject(CLSID_RasterWorkspaceFactory, &factory));
    ThrowIfFailed(factory->OpenFromFile(BString(folder), 0, workspace.Put()));
    auto open = workspace.As<IRasterWorkspaceImpl>();
    const String base = FileSystemPath(fileName).GetBaseName();
    for (int n = 0;; ++n) {
        String file = base;
        if (n > 0) {
            String suffix;
            suffix.Format(L"_%d", n);
            file += suffix;
        }
        file += L".afr";
        FileSystemPath path(folder);
        path.AppendFile(file);
        ComPtr<IRasterDataset> found;
        if (open)
            open->FindDataset(BString(path), found.Put());
        if (!found && !path.Exists() && !taken.count(path.GetFullPath().str()))
            return path.GetFullPath();
    }
}

}  // namespace

// ---- ITemporaryDataset, IRasterDatasetPrivate -----------------------------------------------

HRESULT FunctionRasterDataset::MakePermanent()
{
    if (m_temporary != VARIANT_TRUE)
        return S_OK;
    ComPtr<IFunctionRasterDatasetImpl> impl;
    const HRESULT hr = require_interface::QueryCode(Identity(), &impl, true);
    return FAILED(hr) ? hr : impl->SaveTo(m_name, m_workspace.Get());
}

HRESULT FunctionRasterDataset::MakePermanentAs(BSTR name, IWorkspace* workspace, BSTR format, IDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    BString own;
    if (!format || !*format) {
        const HRESULT hr = get_Format(&own);
        if (FAILED(hr))
            return hr;
        format = own;
    }
    if (!IsDatasetFileFormat(format)) {
        ComPtr<IRasterDataset> written;
        HRESULT hr = SavePixels(name, workspace, format, nullptr, written.Put());
        if (FAILED(hr))
            return hr;
        return GuardedCall([&] {
            ThrowIfMissing(written);
            return written->QueryInterface(IID_IDataset, reinterpret_cast<void**>(saved));
        });
    }
    return GuardedCall([&] {
        ComPtr<IFunctionRasterDatasetImpl> impl;
        if (const HRESULT hr = require_interface::QueryCode(Identity(), &impl, true); FAILED(hr))
            return hr;
        const BString file = SavedName(workspace, name);
        ThrowIfFailed(impl->SaveTo(file, workspace));
        if (auto rasterWorkspace = QueryTo<IRasterWorkspace>(workspace)) {
            ComPtr<IRasterDataset> opened;
            ThrowIfFailed(rasterWorkspace->OpenRasterDataset(file, opened.Put()));
            ThrowIfMissing(opened);
            return opened->QueryInterface(IID_IDataset, reinterpret_cast<void**>(saved));
        }
        ComPtr<IMosaicDatasetHelper> helper;
        ThrowIfFailed(CreateObject(CLSID_MosaicDatasetHelper, &helper));
        return helper->OpenDataset(workspace, file, saved);
    });
}

HRESULT FunctionRasterDataset::get_Permanent(VARIANT_BOOL* permanent)
{
    return GetOut<VARIANT_BOOL>(m_temporary == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE, permanent);
}

HRESULT FunctionRasterDataset::put_Permanent(VARIANT_BOOL permanent)
{
    if (permanent == VARIANT_FALSE && m_temporary == VARIANT_FALSE) {
        m_temporary = VARIANT_TRUE;
        m_deleteFileOnRelease = true;
    }
    return S_OK;
}

HRESULT FunctionRasterDataset::InnerItem(IUnknown** item)
{
    if (item)
        *item = nullptr;
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::put_Shared(VARIANT_BOOL)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::Init(IRasterDataset*, IWorkspace*)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::Inner(IRasterDataset** dataset)
{
    if (dataset)
        *dataset = nullptr;
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::put_Workspace(IWorkspace*)
{
    return E_NOTIMPL;
}

// ---- Copying into a workspace -----------------------------------------------------------------

HRESULT FunctionRasterDataset::CopyBasic(BSTR name, IWorkspace* workspace, IDataset** copy)
{
    HRESULT hr = MakePermanentAs(name, workspace, nullptr, copy);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT FunctionRasterDataset::CanCopy(VARIANT_BOOL* canCopy)
{
    if (auto mosaicDataset = AggregatingMosaicDataset())
        return mosaicDataset->CanCopy(canCopy);
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canCopy);
}

HRESULT FunctionRasterDataset::Copy(BSTR name, IWorkspace* workspace, IDataset** copy)
{
    if (auto mosaicDataset = AggregatingMosaicDataset())
        return mosaicDataset->Copy(name, workspace, copy);
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    // An empty name is refused before anything is copied: the save would refuse it only after
    // every member had been copied into the workspace's folder, leaving those files behind for a
    // call that failed.
    if (!name || !*name || !workspace)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BString target;
        ThrowIfFailed(workspace->get_PathName(&target));
        // A copy never replaces a file: not the source's own, not any other.
        const FileSystemPath file = SavedFilePath(workspace, name);
        if (file.Exists())
            return TOVI_E_DATASET_EXISTS;
        ComPtr<ICopyToPathManager> paths;
        ThrowIfFailed(CreateObject(CLSID_CopyToPathManager, &paths));
        paths->Empty();
        ComPtr<IDataset> made;
        ThrowIfFailed(CopyTo(target, VARIANT_TRUE, made.Put()));
        ComPtr<IPropertySet> properties;
        if (auto definition = made.As<IFunctionRasterDataset2>())
            definition->get_Properties(properties.Put());
        if (properties)
            properties->RemoveProperty(c_CatalogPath);
        ComPtr<IFunctionRasterDatasetImpl> impl;
        if (const HRESULT hr = require_interface::QueryCode(made.Get(), &impl, true); FAILED(hr))
            return hr;
        // The copy is handed out only once whole: a caller does not release what a failed call
        // answers, so one handed out before the statistics failed would leak.
        ComPtr<IDataset> copied;
        ThrowIfFailed(impl->CopyBasic(name, workspace, copied.Put()));
        // The side file travels with the dataset file; a link planted in its place is not followed.
        const String sideFile = m_path.str() + L".xml";
        if (!m_path.IsEmpty() && IsPlainFile(FileSystemPath(sideFile).GetNativePath()))
            CopyFileW(sideFile, (file.GetFullPath().str() + L".xml").c_str(), TRUE);
        const HRESULT hr = CopyEstimatedStatsHistograms(static_cast<IRasterDataset3*>(this),
                                                        QueryTo<IRasterDataset>(copied.Get()).Get());
        if (SUCCEEDED(hr))
            *copy = copied.Detach();
        return hr;
    });
}

HRESULT FunctionRasterDataset::CopyRasterDataset(BSTR name, IWorkspace* workspace, IRasterDataset** copy)
{
    return SaveAsRasterDataset(name, workspace, nullptr, nullptr, copy);
}

// The computed pixels, written through a full raster.
HRESULT FunctionRasterDataset::SavePixels(BSTR name, IWorkspace* workspace, BSTR format, IRasterStorageDef* storage,
                                          IRasterDataset** saved)
{
    ComPtr<IRaster> raster;
    HRESULT hr = CreateFullRaster(raster.Put());
    if (FAILED(hr))
        return hr;
    auto saveAs = raster.As<ISaveAs2>();
    return saveAs ? saveAs->SaveAsRasterDataset(name, workspace, format, storage, saved) : E_NOINTERFACE;
}

HRESULT FunctionRasterDataset::SaveAsRasterDataset(BSTR name, IWorkspace* workspace, BSTR format,
                                                   IRasterStorageDef* storage, IRasterDataset** saved)
{
    if (!saved)
        return E_POINTER;
    *saved = nullptr;
    BString own;
    if (format && *format) {
        const HRESULT hr = get_Format(&own);
        if (FAILED(hr))
            return hr;
    }
    if (format && *format && String(format).CompareNoCase(own ? own : L"") != 0)
        return SavePixels(name, workspace, format, storage, saved);
    ComPtr<IDataset> copy;
    HRESULT hr = Copy(name, workspace, copy.Put());
    if (FAILED(hr))
        return hr;
    // A copy answered with success and nothing (a mosaic dataset's forwarding may) is no copy.
    return copy ? copy->QueryInterface(IID_IRasterDataset, reinterpret_cast<void**>(saved)) : E_FAIL;
}

// ---- The copy in memory -----------------------------------------------------------------------

HRESULT FunctionRasterDataset::CopyTo(BSTR targetFolder, VARIANT_BOOL, IDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    // Without a target folder the members would be copied to paths relative to the process's
    // working folder.
    if (!targetFolder || !*targetFolder)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Members in a registered data store are referred to where they are, not copied; without
        // a data-store helper every member is copied.
        ComPtr<IDataStoreHelper> dataStores;
        VARIANT_BOOL checkDataStores = VARIANT_FALSE;
        if (SUCCEEDED(CreateObject(CLSID_DataStoreHelper, &dataStores)) && dataStores)
            dataStores->get_CheckDataStores(&checkDataStores);
        if (checkDataStores == VARIANT_FALSE)
            dataStores = nullptr;

        // An independent copy of the definition re-rooted in the target folder: its name and the
        // names nested in it each under a name there that no file and no open dataset takes, so
        // that opening it gives new datasets, never ones already open (the source's own).
        ComPtr<IName> fullName;
        ComPtr<IUnknown> cloned;
        ThrowIfFailed(get_FullName(fullName.Put()));
        // The copy's names are chosen against the files of the target folder, and the members'
        // copies are written below it: it must exist before either.
        CreateFolder(targetFolder);
        std::set<std::wstring> taken;
        // Each name of the definition renamed into the target folder.
        const auto renameOperator = [&](IFunctionRasterDatasetName* name) {
            BString sourcePath;
            name->get_FullName(&sourcePath);
            const String path = FreeDatasetPath(targetFolder, FileSystemPath(sourcePath).GetFile(), taken);
            taken.insert(path.str());
            return path;
        };
        ThrowIfFailed(CopyUnderNewNames(fullName.Get(), renameOperator, &cloned));
        auto clonedName = cloned.As<IName>();
        if (!clonedName)
            return E_FAIL;
        ComPtr<IUnknown> opened;
        ComPtr<IFunctionRasterDataset> made;
        if (FAILED(clonedName->Open(opened.Put())) || !(made = opened.As<IFunctionRasterDataset>()))
            return E_FAIL;

        // The leaves: the nested function raster datasets were cloned and re-rooted with the
        // copy's definition above, so each file the chain reads is copied once, from here. Taken
        // as members, each nested dataset's own CopyTo would clone and copy its part of the chain
        // a second time, under other names.
        // Every member is copied as a dataset: no function served here reads files past a
        // dataset (no terrain or point-cloud function is served), so there are no raw files to
        // copy beside the members, and no helper that places a raw file below the target by its
        // relative folder is kept for them either. A member outside a file-system workspace is left where it
        // is: the database workspaces here hold catalogs, whose raster values are datasets of
        // files in folders, never raster datasets of their own.
        ComPtr<IArray> members;
        auto madeImpl = made.As<IFunctionRasterDatasetImpl>();
        if (!madeImpl || FAILED(madeImpl->get_LeafRasterDatasets(members.Put())) || !members)
            return E_FAIL;
        LONG memberCount = 0;
        ThrowIfFailed(members->get_Count(&memberCount));
        ComPtr<IStringArray> oldPaths;
        ComPtr<IStringArray> newPaths;
        ThrowIfFailed(CreateObject(CLSID_StrArray, &oldPaths));
        ThrowIfFailed(CreateObject(CLSID_StrArray, &newPaths));
        for (LONG i = 0; i < memberCount; ++i) {
            ComPtr<IUnknown> element;
            ThrowIfFailed(members->get_Element(i, element.Put()));
            auto member = element.As<IRasterDataset>();
            auto impl = element.As<IRasterDatasetImpl>();
            auto dataset = element.As<IDataset>();
            if (!member || QueryTo<IUnknown>(member.Get()).Get() == Identity() || !impl || !dataset)
                continue;
            if (dataStores && IsInDataStore(dataset.Get(), nullptr, dataStores.Get(), oldPaths.Get(), newPaths.Get()))
                continue;
            ComPtr<IWorkspace> workspace;
            BString format, completeName;
            dataset->get_Workspace(workspace.Put());
            toviWorkspaceType type = toviLocalDatabaseWorkspace;
            if (!workspace || FAILED(workspace->get_Type(&type)) || type != toviFileSystemWorkspace ||
                FAILED(member->get_Format(&format)) || FAILED(member->get_CompleteName(&completeName)))
                continue;
            const FileSystemPath path(RasterUtil::ExtractDatasetName(format, completeName));
            if (path.GetFullPath().IsEmpty())
                continue;
            BString newPath;
            ThrowIfFailed(RasterUtil::GetNewPath(targetFolder, path, &newPath));
            // A member whose folder cannot be made below the target (a link or a file in the way)
            // keeps its old path; failing the whole copy would leave the members already copied
            // behind on disk.
            if (FAILED(MakeFolderBelow(targetFolder, newPath)))
                continue;
            ComPtr<IDataset> copied;
            impl->CopyTo(newPath, VARIANT_FALSE, copied.Put());
            auto copiedDataset = copied.As<IRasterDataset>();
            BString copiedName;
            if (!copiedDataset || FAILED(copiedDataset->get_CompleteName(&copiedName)))
                continue;
            const FileSystemPath copiedPath(RasterUtil::ExtractDatasetName(format, copiedName));
            const bool asFolders = RasterUtil::CanCopyRasterDataset(path);
            ThrowIfFailed(oldPaths->Add(asFolders ? path.GetPath(false) : path.GetFullPath()));
            ThrowIfFailed(newPaths->Add(asFolders ? copiedPath.GetPath(false) : copiedPath.GetFullPath()));
        }
        const bool caches =
            dataStores && HasCachePathsToReplace(made.Get(), targetFolder, oldPaths.Get(), newPaths.Get()) != 0;
        ThrowIfFailed(RasterUtil::ReplaceDatasetPaths(made.Get(), nullptr, oldPaths.Get(), newPaths.Get(),
                                                      caches ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_TRUE));
        CopySensorMetFileIfRasterProduct(targetFolder, made.Get());
        return made->QueryInterface(IID_IDataset, reinterpret_cast<void**>(copy));
    });
}

// ---- The copy with a catalog item ------------------------------------------------------------

namespace {

std::wstring Lower(const wchar_t* text)
{
    String lower(text);
    lower.MakeLower();
    return lower.str();
}

// Where the item's path goes below target, recording the pair of folders (or paths) and copying
// a file the dataset's copy did not take along.
void MapItemPath(LPCWSTR target, const FileSystemPath& source, bool heldByObject,
                 const std::set<std::wstring>& ownFiles, IStringArray* oldPaths, IStringArray* newPaths)
{
    const String folder = source.GetPath(false);
    BString newFolder;
    if (heldByObject) {
        // The item's data are exported by whoever holds them: as "r_1.img" of a personal
        // geodatabase's folder, else as a GeoTIFF of the same base name.
        const bool database = FileSystemPath(folder).GetExtension().CompareNoCase(L".mdb") == 0;
        ThrowIfFailed(RasterUtil::GetNewPath(target, database ? source : FileSystemPath(folder), &newFolder));
        FileSystemPath mapped(newFolder);
        mapped.AppendFile(database ? String(L"r_1.img") : String(source.GetBaseName().str() + L".tif"));
        ThrowIfFailed(oldPaths->Add(source));
        ThrowIfFailed(newPaths->Add(mapped));
        return;
    }
    ThrowIfFailed(RasterUtil::GetNewPath(target, source, &newFolder));
    ThrowIfFailed(oldPaths->Add(folder));
    ThrowIfFailed(newPaths->Add(newFolder));
    if (ownFiles.count(Lower(source)))
        return;
    // A folder that cannot be made below the target takes no copy; the pair stands all the same.
    // Only a regular file is copied: a link could bring in whatever it points at.
    if (FAILED(MakeFolderBelow(target, newFolder)) || !IsPlainFile(source.GetNativePath()))
        return;
    FileSystemPath destination(newFolder);
    destination.AppendFile(source.GetFile());
    CopyFileW(source, destination, TRUE);
}

}  // namespace

HRESULT FunctionRasterDataset::CopyToWithURI(BSTR targetFolder, VARIANT_BOOL overwrite, VARIANT* item,
                                             IDataset** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    if (!item)
        return E_INVALIDARG;
    HRESULT hr = GuardedCall([&] {
        ComPtr<IStringArray> files;
        ThrowIfFailed(get_FileList(files.Put()));
        if (!files)
            return E_FAIL;
        std::set<std::wstring> ownFiles;
        LONG count = 0;
        ThrowIfFailed(files->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString file;
            ThrowIfFailed(files->get_Element(i, &file));
            ownFiles.insert(Lower(file));
        }
        ThrowIfFailed(CopyTo(targetFolder, overwrite, copy));

        ComPtr<IRasterTypeEnvironment> environment;
        if (FAILED(CreateObject(CLSID_RasterTypeEnvironment, &environment)) || !environment)
            return E_UNEXPECTED;
        auto blob = item->vt == VT_UNKNOWN ? QueryTo<IMemoryBlobStream>(item->punkVal) : ComPtr<IMemoryBlobStream>();
        if (!blob)
            return E_FAIL;
        LARGE_INTEGER start{};
        ThrowIfFailed(blob->Seek(start, STREAM_SEEK_SET, nullptr));
        ComPtr<IUnknown> read;
        HRESULT readResult = environment->ReadItem(blob.Get(), read.Put());
        ThrowIfFailed(readResult);
        if (!read)
            return readResult;
        ComPtr<IUnknown> holder;
        if (auto uri = read.As<IIndexedItemURI>())
            uri->get_Object(holder.Put());
        const bool heldByObject = holder && !holder.As<IWorkspaceName>();

        ComPtr<IStringArray> paths;
        ComPtr<IItemPaths2> itemPaths;
        if (const HRESULT hr = RequireInterface(read.Get(), &itemPaths); FAILED(hr))
            return hr;
        itemPaths->GetPaths(paths.Put());
        LONG pathCount = 0;
        if (!paths || FAILED(paths->get_Count(&pathCount)) || pathCount < 1)
            return S_OK;
        ComPtr<IStringArray> oldPaths;
        ComPtr<IStringArray> newPaths;
        ThrowIfFailed(CreateObject(CLSID_StrArray, &oldPaths));
        ThrowIfFailed(CreateObject(CLSID_StrArray, &newPaths));
        for (LONG i = 0; i < pathCount; ++i) {
            BString path;
            ThrowIfFailed(paths->get_Element(i, &path));
            MapItemPath(targetFolder, FileSystemPath(path), heldByObject, ownFiles, oldPaths.Get(), newPaths.Get());
        }
        ThrowIfFailed(RasterUtil::ReplaceDatasetPaths(read.Get(), nullptr, oldPaths.Get(), newPaths.Get(),
                                                      VARIANT_FALSE, VARIANT_FALSE));
        ComPtr<IMemoryBlobStream> written;
        ThrowIfFailed(environment->WriteItem(read.Get(), written.Put()));
        VariantClear(item);
        item->vt = VT_UNKNOWN;
        item->punkVal = written.Detach();
        return S_OK;
    });
    // A failed call hands out nothing: a caller does not release what a failed call answers, so
    // the copy made on the way would leak.
    if (FAILED(hr) && *copy) {
        (*copy)->Release();
        *copy = nullptr;
    }
    return hr;
}

// ---- The rest of IRasterDatasetImpl -------------------------------------------------------------

HRESULT FunctionRasterDataset::get_IsGeoreferenced(VARIANT_BOOL* georeferenced)
{
    const bool known = m_nativeSpatialReference && !m_nativeSpatialReference.As<IUnknownCoordinateSystem>();
    return GetOut<VARIANT_BOOL>(known ? VARIANT_TRUE : VARIANT_FALSE, georeferenced);
}

HRESULT FunctionRasterDataset::CreateAttributeTableName(IName** name)
{
    if (name)
        *name = nullptr;
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::get_AttributeTable(ITable** table)
{
    return GetVAT(table);
}

// A dataset can be projected exactly when its function's output may be resampled.
HRESULT FunctionRasterDataset::CanProject(ISpatialReference*, VARIANT_BOOL* canProject)
{
    if (!canProject)
        return E_POINTER;
    return m_outputInfo ? m_outputInfo->get_Resampling(canProject) : E_FAIL;
}

HRESULT FunctionRasterDataset::BuildAttributeTable(VARIANT_BOOL)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::DeleteSelf()
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::CanResample(VARIANT_BOOL* canResample)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canResample);
}

HRESULT FunctionRasterDataset::MergeAttributeTable(ITable*)
{
    return E_NOTIMPL;
}
