// The sub-datasets of a raster product: a dataset that stands for a whole product (opened with
// the sub-dataset "Container") is a container of the sub-datasets the product's metadata file
// lists. The list is read once, on the first question, and kept until the product is forgotten.
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

namespace {

// The subset names of the product at path, as the raster dataset name of the product in its
// folder's workspace lists them for a sensor product. Anything but S_OK: no names.
HRESULT ProductSubsetNames(const String& product, ComPtr<IEnumDatasetName>* names)
{
    const FileSystemPath path(product);
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = CreateObject(CLSID_RasterWorkspaceFactory, &factory);
    if (FAILED(hr))
        return hr;
    ComPtr<IWorkspace> workspace;
    if ((hr = factory->OpenFromFile(BString(path.GetPath(true)), 0, workspace.Put())) != S_OK)
        return hr;
    ComPtr<IDataset> folder;
    if (FAILED(hr = RequireInterface(workspace.Get(), &folder)))
        return hr;
    ComPtr<IName> fullName;
    if ((hr = folder->get_FullName(fullName.Put())) != S_OK)
        return hr;
    ComPtr<IDatasetName> name;
    if (FAILED(hr = CreateObject(CLSID_RasterDatasetName, &name)))
        return hr;
    name->put_Name(BString(path.GetFile()));
    if ((hr = name->putref_WorkspaceName(QueryTo<IWorkspaceName>(fullName.Get()).Get())) != S_OK)
        return hr;
    ComPtr<IRasterDatasetNameImpl> kind;
    if (FAILED(hr = RequireInterface(name.Get(), &kind)))
        return hr;
    kind->put_DatasetKind(c_rasterDatasetKindSensorProduct);
    ComPtr<IUnknown> subsets;
    if ((hr = name->get_SubsetNames(subsets.Put())) != S_OK)
        return hr;
    return RequireInterface(subsets.Get(), names);
}

// The text after the last "/" of name (all of it when it holds none).
String LastPart(const std::wstring& name)
{
    const size_t slash = name.rfind(L'/');
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

}  // namespace

HRESULT FunctionRasterDataset::InternalQueryInterface(REFIID iid, void** out)
{
    if (iid == IID_IRasterDatasetContainer && !m_rasterProductFlag) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return ComClassOn::InternalQueryInterface(iid, out);
}

void FunctionRasterDataset::PrepareSubdatasetNames()
{
    if (!m_subdatasetNames.empty())
        return;
    // Whatever stops the listing leaves the names empty, for the next question to try again.
    GuardedCall([&] {
        ComPtr<IEnumDatasetName> names;
        if (ProductSubsetNames(m_rasterProductPath, &names) != S_OK)
            return S_FALSE;
        std::vector<String> listed;
        std::vector<ComPtr<IDatasetName>> objects;
        for (ComPtr<IDatasetName> name; names->Next(name.Put()) == S_OK && name;) {
            BString text;
            if (FAILED(name->get_Name(&text)))
                return S_FALSE;
            listed.push_back(LastPart(text.Length() ? std::wstring(text) : std::wstring()));
            objects.push_back(std::move(name));
        }
        m_subdatasetNames = std::move(listed);
        m_subdatasetNameObjects = std::move(objects);
        return S_OK;
    });
}

void FunctionRasterDataset::ClearSubdatasetsInfo()
{
    m_subdatasetNameObjects.clear();
    m_subdatasetName.Empty();
    m_subdatasetNames.clear();
    m_rasterProductPath.Empty();
    m_rasterProductFlag = 0;
}

HRESULT FunctionRasterDataset::get_IsDynamic(VARIANT_BOOL* dynamic)
{
    return GetOut(VARIANT_TRUE, dynamic);
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    PrepareSubdatasetNames();
    *count = static_cast<LONG>(m_subdatasetNames.size());
    return S_OK;
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    PrepareSubdatasetNames();
    if (index < 0 || static_cast<size_t>(index) >= m_subdatasetNames.size())
        return E_FAIL;
    return GetOutText(m_subdatasetNames[index].str(), name);
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetCompleteName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    PrepareSubdatasetNames();
    if (index < 0 || static_cast<size_t>(index) >= m_subdatasetNames.size())
        return E_FAIL;
    return GetOutText(m_rasterProductPath.str() + L"/" + m_subdatasetNames[index].str(), name);
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetFullName(LONG index, IName** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    PrepareSubdatasetNames();
    if (index < 0 || static_cast<size_t>(index) >= m_subdatasetNameObjects.size())
        return E_FAIL;
    return m_subdatasetNameObjects[index]->QueryInterface(IID_IName, reinterpret_cast<void**>(name));
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetByID(LONG index, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    return GuardedCall([&] {
        ComPtr<IName> name;
        HRESULT hr = GetSubRasterDatasetFullName(index, name.Put());
        if (hr != S_OK)
            return hr;
        ComPtr<IUnknown> opened;
        hr = name->Open(opened.Put());
        if (hr != S_OK)
            return hr;
        // An open that answers success with nothing leaves no dataset to ask: a missing object,
        // not a crash.
        if (!opened) {
            DebugQueryInterfaceFailed(IID_IRasterDataset, E_POINTER);
            return E_POINTER;
        }
        return opened->QueryInterface(IID_IRasterDataset, reinterpret_cast<void**>(dataset));
    });
}

HRESULT FunctionRasterDataset::GetSubRasterDatasetByName(LPCWSTR name, IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!name)
        return E_INVALIDARG;
    PrepareSubdatasetNames();
    for (size_t i = 0; i < m_subdatasetNames.size(); ++i)
        if (m_subdatasetNames[i].CompareNoCase(name) == 0)
            return GetSubRasterDatasetByID(static_cast<LONG>(i), dataset);
    return E_INVALIDARG;
}

HRESULT FunctionRasterDataset::get_Subsets(IUnknown** subsets)
{
    if (!subsets)
        return E_POINTER;
    *subsets = nullptr;
    if (!m_rasterProductFlag)
        return S_FALSE;
    ComPtr<IEnumRasterDatasetImpl> enumerator;
    HRESULT hr = CreateObject(CLSID_EnumRasterDataset, &enumerator);
    if (FAILED(hr))
        return hr;
    // Through QueryInterface, so that an aggregating object is what the enumerator asks.
    ComPtr<IRasterDatasetContainer> container;
    hr = QueryInterface(IID_IRasterDatasetContainer, container.PutVoid());
    if (FAILED(hr))
        return hr;
    hr = enumerator->Init(container.Get());
    if (hr != S_OK)
        return hr;
    return enumerator->QueryInterface(IID_IEnumDataset, reinterpret_cast<void**>(subsets));
}
