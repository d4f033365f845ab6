// Folders of raster files. The factory (CLSID_RasterWorkspaceFactory) hands out one workspace per
// canonical folder path for the life of the process; a workspace opens the files of its folder
// through GDAL (every format GDAL reads), creates new ones (and in-memory datasets), and keeps a
// list of the datasets open under each full path without holding them, so that opening a path
// twice gives the dataset already open.
//
// The names: RasterDatasetName (a file of a folder) and WorkspaceName (a folder) persist and
// open again what they name; OpenDataset opens any name.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/String.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <map>
#include <mutex>
#include <string>

class RasterDataset;
class RasterWorkspace;

// Platform-private: the platform's folder workspace behind any face of it, found by
// QueryInterface (a caller may hand in any face; a workspace of another kind answers none).
TOVI_DECLARE_IID(IOwnRasterWorkspace, "776A73FA-67A2-4074-882B-4E57D787A251")
struct IOwnRasterWorkspace : IUnknown {
    using InterfaceBase = IUnknown;
    virtual RasterWorkspace& Folder() = 0;
};

// The platform's folder workspace behind object (which keeps it alive), or NULL.
RasterWorkspace* OwnRasterWorkspace(IUnknown* object);

class RasterWorkspace final : public PlatformObject<RasterWorkspace, IWorkspace, IRasterWorkspace2,
                                                    IRasterWorkspaceImpl, IDataset, IOwnRasterWorkspace> {
public:
    explicit RasterWorkspace(std::wstring folder);

    RasterWorkspace& Folder() override { return *this; }

    // IWorkspace
    HRESULT get_PathName(BSTR* path) override;
    HRESULT get_Type(toviWorkspaceType* type) override;
    HRESULT get_WorkspaceFactory(IWorkspaceFactory** factory) override;

    // IRasterWorkspace, IRasterWorkspace2
    HRESULT OpenRasterDataset(BSTR name, IRasterDataset** dataset) override;
    HRESULT CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows, double cellX,
                                double cellY, LONG bandCount, rstPixelType pixelType,
                                ISpatialReference* spatialReference, VARIANT_BOOL permanent,
                                IRasterDataset** dataset) override;

    // IRasterWorkspaceImpl
    HRESULT RegisterDataset(BSTR path, IRasterDataset* dataset) override;
    HRESULT UnregisterDataset(BSTR path, IRasterDataset* dataset) override;
    HRESULT FindDataset(BSTR path, IRasterDataset** dataset) override;

    // IDataset (the workspace as a dataset of its folder)
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_FullName(IName** fullName) override;
    HRESULT get_BrowseName(BSTR* name) override;
    HRESULT put_BrowseName(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT get_Subsets(IUnknown** subsets) override;
    HRESULT get_Workspace(IWorkspace** workspace) override;
    HRESULT get_PropertySet(IPropertySet** properties) override;
    HRESULT CanCopy(VARIANT_BOOL* canCopy) override;
    HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override;
    HRESULT CanDelete(VARIANT_BOOL* canDelete) override;
    HRESULT Delete() override;
    HRESULT CanRename(VARIANT_BOOL* canRename) override;
    HRESULT Rename(BSTR name) override;

    // OpenRasterDataset, quickly when quick is set (see IQuickOpenSupport): a file not open yet
    // is then opened for this caller alone.
    HRESULT OpenRasterDataset(BSTR name, IRasterDataset** dataset, bool quick);

    // The full path of a dataset name of this folder (an absolute name is taken as it is).
    std::wstring PathOf(const std::wstring& name) const;

    // The list of open datasets, for RasterDataset.
    std::mutex& ListLock() { return m_lock; }
    void ListLocked(const std::wstring& path, RasterDataset* dataset);
    void ForgetLocked(const std::wstring& path, IRasterDataset* dataset);
    // Stops handing out the dataset open under path (its file is being replaced): the next open
    // of the path opens the file anew.
    void ForgetPath(const std::wstring& path);

private:
    struct Entry {
        IRasterDataset* dataset = nullptr;  // no reference held
        RasterDataset* own = nullptr;       // set for the platform's own datasets
    };
    HRESULT OpenFile(const std::wstring& path, IRasterDataset** dataset, bool quick);

    std::wstring m_folder;
    std::mutex m_lock;
    std::map<std::wstring, Entry> m_open;
};

class RasterWorkspaceFactory final : public PlatformObject<RasterWorkspaceFactory, IWorkspaceFactory2> {
public:
    HRESULT OpenFromFile(BSTR path, LONG window, IWorkspace** workspace) override;
    HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* isWorkspace) override;
    HRESULT GetWorkspaceName(BSTR path, IWorkspaceName** name) override;
};

// The ProgID workspace names of folders report for their factory.
inline constexpr LPCWSTR c_rasterWorkspaceFactoryProgID = L"toviPlatform.RasterWorkspaceFactory";

// The workspace of folder (see RasterWorkspaceFactory::OpenFromFile).
HRESULT OpenRasterWorkspace(const std::wstring& folder, IWorkspace** workspace);

// Opens what a name names (a dataset, a workspace) with one reference. E_INVALIDARG for NULL;
// the name's own failure else.
TOVI_PLATFORM_API HRESULT OpenDataset(IName* name, IUnknown** opened);

// Opens the file at path as the raster that description describes, for callers that know the
// raster already: E_FAIL, with nothing opened, when the file holds another raster (another
// width, height, band count or pixel type), so that a file replaced since it was described is
// never read through a stale description; Open's failures else. The dataset is not listed with
// the workspace.
TOVI_PLATFORM_API HRESULT OpenDescribedGdalRaster(LPCWSTR path, IRasterInfo* description, IWorkspace* workspace,
                                                  IRasterDataset** dataset);

// The name of a folder workspace. Stream form: path, factory ProgID. XML form (type
// WorkspaceName): elements PathName and WorkspaceFactoryProgID.
class WorkspaceName final : public PlatformObject<WorkspaceName, IWorkspaceName2, IName, PersistValue<WorkspaceName>,
                                                  XmlValue<WorkspaceName>> {
public:
    const CLSID& ClassId() const { return CLSID_WorkspaceName; }
    static LPCWSTR XmlType() { return L"WorkspaceName"; }

    HRESULT get_PathName(BSTR* path) override;
    HRESULT put_PathName(BSTR path) override;
    HRESULT get_Type(toviWorkspaceType* type) override;
    HRESULT get_WorkspaceFactoryProgID(BSTR* progID) override;
    HRESULT put_WorkspaceFactoryProgID(BSTR progID) override;
    HRESULT get_ConnectionString(BSTR* text) override;
    HRESULT put_NameString(BSTR text) override;
    HRESULT get_NameString(BSTR* text) override;
    HRESULT Open(IUnknown** opened) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    std::wstring m_path;
    std::wstring m_progID = c_rasterWorkspaceFactoryProgID;
};

// The name of a raster dataset of a folder workspace. Stream form: name, category, then the
// workspace name as an object record. XML form (type RasterDatasetName): elements Name,
// Category and WorkspaceName. While a base path is set (IRelativePathSupport, never persisted),
// the XML form holds the folder relative to it; a relative folder read back is taken against the
// working directory of the reader. Quick opening (IQuickOpenSupport) is never persisted either.
class RasterDatasetName final
    : public PlatformObject<RasterDatasetName, IDatasetName, IName, IRelativePathSupport, IQuickOpenSupport,
                            IRasterDatasetNameImpl, PersistValue<RasterDatasetName>, XmlValue<RasterDatasetName>> {
public:
    const CLSID& ClassId() const { return CLSID_RasterDatasetName; }
    static LPCWSTR XmlType() { return L"RasterDatasetName"; }

    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_Type(toviDatasetType* type) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT put_Category(BSTR category) override;
    HRESULT get_WorkspaceName(IWorkspaceName** workspaceName) override;
    HRESULT putref_WorkspaceName(IWorkspaceName* workspaceName) override;
    // Of a sensor product (c_rasterDatasetKindSensorProduct): its sub-datasets' names, an
    // IEnumDatasetName, or GetSensorProductSubsetNames's failure. E_NOTIMPL for any other kind.
    HRESULT get_SubsetNames(IUnknown** names) override;
    // The name string is the full path of the file, "<file>:<variable>" for a variable of a
    // multidimensional file.
    HRESULT put_NameString(BSTR text) override;
    HRESULT get_NameString(BSTR* text) override;
    HRESULT Open(IUnknown** opened) override;
    HRESULT get_BasePath(BSTR* path) override;
    HRESULT put_BasePath(LPCWSTR path) override;
    HRESULT get_QuickOpen(VARIANT_BOOL* quick) override;
    HRESULT put_QuickOpen(VARIANT_BOOL quick) override;
    HRESULT put_DatasetKind(LONG kind) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

    // A new name of the file at path.
    static HRESULT Make(const std::wstring& path, IName** name);

private:
    // The workspace's path joined with the name.
    String FullPath() const;

    std::wstring m_name;
    std::wstring m_category = L"Raster Dataset";
    ComPtr<IWorkspaceName> m_workspaceName;
    std::wstring m_basePath;
    bool m_quickOpen = false;
    LONG m_kind = 0;
};
