// The files behind a function raster dataset: the dataset stores no pixels, so its files are
// those of the inputs its arguments hold. Also the dataset paths its chain refers to, and their
// replacement in one step.
#include "dataset/FunctionRasterDataset.h"

#include "interfaces/datastore.h"
#include "platform/framework/BString.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterWorkspace.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <optional>

namespace {

// The file list of one input: a raster dataset, the dataset of a raster, or the dataset a name
// opens. NULL and S_FALSE when the input leads to no dataset that lists files.
HRESULT GetFileList(IUnknown* input, IStringArray** files)
{
    *files = nullptr;
    ComPtr<IRasterDataset> dataset = QueryTo<IRasterDataset>(input);
    if (auto raster = QueryTo<IRaster2>(input); !dataset && raster)
        raster->get_RasterDataset(dataset.Put());
    if (auto name = QueryTo<IName>(input); !dataset && name) {
        ComPtr<IUnknown> opened;
        if (OpenDataset(name.Get(), opened.Put()) == S_OK)
            dataset = opened.As<IRasterDataset>();
    }
    auto info = dataset.As<IRasterDatasetInfo>();
    return info ? info->get_FileList(files) : S_FALSE;
}

// The values of a property set that are objects (VT_UNKNOWN), in its order; values of any other
// type, VT_DISPATCH included, are passed over.
ComPtr<IArray> ObjectValues(IPropertySet* properties)
{
    const ComPtr<IVariantArray> values = PropertyLists(properties).second;
    ComPtr<IArray> objects;
    ThrowIfFailed(CreateObject(CLSID_Array, &objects));
    LONG count = 0;
    ThrowIfFailed(values->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        Variant value;
        ThrowIfFailed(values->get_Element(i, &value));
        if (value.vt == VT_UNKNOWN && value.punkVal)
            ThrowIfFailed(objects->Add(value.punkVal));
    }
    return objects;
}

// The inputs of arguments that are a list of them: an array, or the objects of a property set in
// its order. NULL for any other arguments.
ComPtr<IArray> InputList(IUnknown* arguments)
{
    if (auto array = QueryTo<IArray>(arguments))
        return array;
    auto properties = QueryTo<IPropertySet>(arguments);
    return properties ? ObjectValues(properties.Get()) : nullptr;
}

// The answer of the file list of the object a variable holds; none for a function raster dataset
// name that opens nothing, which leaves the list to the arguments themselves. An S_FALSE of the
// object's own list is its answer too: taken as "none", the list it handed out would be
// overwritten and leaked.
std::optional<HRESULT> GetVariableFileList(IUnknown* value, IStringArray** files)
{
    if (!value)
        return E_FAIL;
    if (auto arguments = QueryTo<IRasterFunctionArguments>(value))
        return arguments->get_FileList(files);
    ComPtr<IUnknown> dataset(value);
    if (QueryTo<IFunctionRasterDatasetName>(value)) {
        ComPtr<IName> name;
        if (HRESULT hr = RequireInterface(value, &name); FAILED(hr))
            return hr;
        dataset.Reset();
        name->Open(dataset.Put());
        if (!dataset)
            return std::nullopt;
    } else if (!QueryTo<IFunctionRasterDataset>(value)) {
        return E_FAIL;
    }
    auto info = dataset.As<IRasterDatasetInfo>();
    return info ? info->get_FileList(files) : E_FAIL;
}

// Appends every file of from to to.
void AppendFiles(IStringArray* from, IStringArray* to)
{
    LONG count = 0;
    ThrowIfFailed(from->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        BString file;
        ThrowIfFailed(from->get_Element(i, &file));
        ThrowIfFailed(to->Add(file));
    }
}

}  // namespace

// The list of a dataset that the chain holds in two places is made once in a walk and handed out
// again, a copy each time: the list kept stays as it was made.
HRESULT FunctionRasterDataset::get_FileList(IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    return GuardedCall([&] {
        ChainVisit::Answer answer;
        const HRESULT hr = WalkChain(ChainVisit::Kind::ListFiles, L"files", [&](ChainVisit::Answer* listed) {
            ComPtr<IStringArray> found;
            listed->result = GuardedCall([&] { return ListFiles(found.Put()); });
            listed->first = found.As<IUnknown>();
        }, &answer);
        if (auto listed = answer.first.As<IStringArray>(); listed && SUCCEEDED(hr)) {
            ComPtr<IStringArray> copy;
            ThrowIfFailed(CreateObject(CLSID_StrArray, &copy));
            AppendFiles(listed.Get(), copy.Get());
            *files = copy.Detach();
        }
        return hr;
    });
}

HRESULT FunctionRasterDataset::ListFiles(IStringArray** files)
{
    if (m_arguments.As<IRasterFunctionVariable>() && !m_arguments.As<IRasterFunctionTemplate>()) {
        // A variable holding a variable is followed to its end, as binding follows it: read once,
        // a dataset that binds and reads would fail to list its files, and a copy of it would fail.
        Variant value;
        if (SUCCEEDED(BasicFunction::FollowVariables(Variant(m_arguments.Get()), &value)) && value.vt == VT_UNKNOWN) {
            if (const std::optional<HRESULT> hr = GetVariableFileList(value.punkVal, files))
                return *hr;
        }
    }
    if (auto arguments = m_arguments.As<IRasterFunctionArguments>())
        return arguments->get_FileList(files);
    ComPtr<IArray> inputs = InputList(m_arguments.Get());
    if (!inputs)
        return GetFileList(m_arguments.Get(), files);
    ComPtr<IStringArray> all;
    ThrowIfFailed(CreateObject(CLSID_StrArray, &all));
    LONG count = 0;
    ThrowIfFailed(inputs->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> input;
        ComPtr<IStringArray> found;
        if (SUCCEEDED(inputs->get_Element(i, input.Put())) && SUCCEEDED(GetFileList(input.Get(), found.Put())) && found)
            AppendFiles(found.Get(), all.Get());
    }
    *files = all.Detach();
    return S_OK;
}

HRESULT FunctionRasterDataset::GetFiles(IGeometry* area, IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    ComPtr<IStringArray> found;
    const HRESULT hr = WalkChain(ChainVisit::Kind::ListFiles, [&] {
        if (auto function = m_function.As<IRasterFunction2>(); function && function->GetFiles(area, found.Put()) == S_OK)
            return S_OK;
        return GuardedCall([&] { return ListFiles(found.Put()); });
    });
    if (SUCCEEDED(hr))
        *files = found.Detach();
    return hr;
}

HRESULT FunctionRasterDataset::GetPaths(IStringArray** paths)
{
    if (!paths)
        return E_POINTER;
    *paths = nullptr;
    ComPtr<IStringArray> found;
    HRESULT hr = CreateObject(CLSID_StrArray, &found);
    if (FAILED(hr))
        return hr;
    QueryDatasetPaths(Identity(), found.Get(), c_datasetPathKindDatasets);
    *paths = found.Detach();
    return S_OK;
}

HRESULT FunctionRasterDataset::ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths)
{
    if (!oldPaths || !newPaths)
        return E_INVALIDARG;
    HRESULT hr = RasterUtil::ReplaceDatasetPaths(Identity(), nullptr, oldPaths, newPaths, VARIANT_FALSE, VARIANT_FALSE);
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_FALSE;
    return AlterDefinition();
}

// ---- Paths a copy maps ---------------------------------------------------------------------------

bool FunctionRasterDataset::IsInDataStore(IDataset* dataset, LPCWSTR folder, IDataStoreHelper* helper,
                                          IStringArray* oldPaths, IStringArray* newPaths)
{
    if (!helper || !oldPaths || !newPaths)
        return false;
    VARIANT_BOOL inDataStore = VARIANT_FALSE;
    BString registered, replacing;
    HRESULT hr = E_FAIL;
    if (dataset) {
        ComPtr<IName> fullName;
        ComPtr<IWorkspaceName> workspaceName;
        dataset->get_FullName(fullName.Put());
        if (auto name = fullName.As<IDatasetName>())
            name->get_WorkspaceName(workspaceName.Put());
        hr = helper->FindByWorkspaceName(workspaceName.As<IWorkspaceName2>().Get(), &inDataStore, &registered,
                                         &replacing);
    } else {
        hr = helper->FindByPath(BString(folder ? folder : L""), &inDataStore, &registered, &replacing);
    }
    if (hr != S_OK || inDataStore == VARIANT_FALSE)
        return false;
    // A store that maps its path to itself, or to nothing, leaves the paths as they are.
    if (registered.Length() > 0 && replacing.Length() > 0 && _wcsicmp(registered, replacing) != 0) {
        oldPaths->Add(registered);
        newPaths->Add(replacing);
    }
    return true;
}

HRESULT FunctionRasterDataset::HasCachePathsToReplace(IFunctionRasterDataset* dataset, LPCWSTR target,
                                                      IStringArray* oldPaths, IStringArray* newPaths)
{
    if (!dataset || !target || !oldPaths || !newPaths)
        return E_INVALIDARG;
    constexpr HRESULT none = 0, some = 1;
    return GuardedCall([&] {
        ComPtr<IStringArray> caches;
        ThrowIfFailed(CreateObject(CLSID_StrArray, &caches));
        QueryDatasetPaths(dataset, caches.Get(), c_datasetPathKindCaches);
        LONG count = 0;
        caches->get_Count(&count);
        if (count < 1)
            return none;
        // Every cache of the copy moves to one folder beside the target: "/t/x" and "/t/x/" both
        // give "/t/x.Cache".
        std::wstring folder(target);
        if (!folder.empty() && folder.back() == L'/')
            folder.pop_back();
        folder += L".Cache";
        for (LONG i = 0; i < count; ++i) {
            BString cache;
            ThrowIfFailed(caches->get_Element(i, &cache));
            ThrowIfFailed(oldPaths->Add(cache));
            ThrowIfFailed(newPaths->Add(BString(folder.c_str())));
        }
        return some;
    });
}
