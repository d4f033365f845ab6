// Raster products: imagery delivered with a sensor metadata file, one product holding one or more
// sub-datasets. The raster type framework builds a function raster dataset for a product (or one
// of its sub-datasets); this dataset takes over that dataset's definition and remembers which
// product it stands for, so that the product's metadata file can travel with a copy.
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/Variant.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/SensorProducts.h"
#include "platform/win/FileKind.h"
#include "platform/win/fileapi.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"


namespace {

// The sub-dataset name that stands for the whole product.
constexpr const wchar_t* c_wholeProduct = L"Container";

// The text of a VT_BSTR property (empty for any other value or a missing one).
String TextProperty(IPropertySet* properties, const wchar_t* key)
{
    Variant value;
    if (!properties || FAILED(properties->GetProperty(key, &value)) || value.vt != VT_BSTR)
        return {};
    return String(value.bstrVal);
}

void SetTextProperty(IPropertySet* properties, const wchar_t* key, const String& text)
{
    if (properties)
        ThrowIfFailed(properties->SetProperty(key, Variant(text.c_str())));
}

// The framework's dataset for the metadata file and sub-dataset (empty: the whole product). Any
// answer of the handler but S_OK is handed back with no dataset, S_FALSE included; no handler at
// all is E_OUTOFMEMORY, whatever kept it from being made.
HRESULT RequestProductDataset(const String& metadataFile, const String& subdataset,
                              ComPtr<IFunctionRasterDataset2>* dataset)
{
    ComPtr<IRasterTypeDataSourceHandler> handler;
    if (FAILED(CreateObject(CLSID_RasterTypeEnvironment, &handler)))
        return E_OUTOFMEMORY;
    ComPtr<IUnknown> source;
    HRESULT hr = RequestSensorProductDataSource(handler.Get(), metadataFile, subdataset, source.Put());
    if (hr != S_OK)
        return hr;
    return RequireInterface(source.Get(), dataset);
}

}  // namespace

HRESULT FunctionRasterDataset::OpenFromSensorMetFile(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::wstring text = path;
        const size_t slash = text.rfind(L'/');
        if (slash == std::wstring::npos || slash + 1 == text.size())
            return E_INVALIDARG;
        const String location = text.substr(0, slash);
        String subdataset = text.substr(slash + 1);
        const bool folderProduct =
            FileSystemPath(location).IsDirectory() && IsRasterFile(location, c_rasterFileKindProductFolder);
        const String metadataFile = folderProduct ? GetFirstSensorMetFileFromDirectory(location) : location;
        if (!FileSystemPath(metadataFile).IsFile())
            return E_INVALIDARG;
        const bool whole = subdataset.CompareNoCase(c_wholeProduct) == 0;
        if (whole)
            subdataset.Empty();

        ComPtr<IFunctionRasterDataset2> product;
        HRESULT hr = RequestProductDataset(metadataFile, subdataset, &product);
        if (hr != S_OK)
            return hr;
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IPropertySet> properties;
        product->get_Function(function.Put());
        product->get_Arguments(arguments.Put());
        product->get_Properties(properties.Put());
        // They stay replaced when Init fails.
        m_function = function;
        m_arguments = arguments;
        m_properties = properties;
        ThrowIfFailed(Init(function.Get(), arguments.Get(), properties.Get()));

        Variant parentTemplate;
        if (GetProperty(RasterDB::c_name_ParentTemplate, &parentTemplate) == S_OK && parentTemplate.vt == VT_BSTR &&
            SysStringLen(parentTemplate.bstrVal) > 0)
            subdataset = parentTemplate.bstrVal;
        const FileSystemPath baseSource(folderProduct ? FileSystemPath(metadataFile).GetPath(false) : metadataFile);
        String browseName = subdataset;
        if (!subdataset.IsEmpty())
            browseName += L"_";
        browseName += baseSource.GetBaseName();
        put_BrowseName(BString(browseName));

        m_rasterProductPath = location;
        m_subdatasetName = subdataset;
        m_rasterProductFlag = whole ? 1 : 0;

        ComPtr<IFunctionRasterDatasetName> name;
        if (FAILED(RequireInterface(m_nameObject.Get(), &name)))
            return E_POINTER;
        String catalogPath = location;
        if (whole) {
            m_nameObject->put_Category(BString(L"Raster Product"));
        } else {
            catalogPath += L"/";
            catalogPath += subdataset;
        }
        ComPtr<IPropertySet> nameProperties;
        name->get_Properties(nameProperties.Put());
        SetTextProperty(nameProperties.Get(), c_CatalogPath, catalogPath);
        return S_OK;
    });
}

void FunctionRasterDataset::CopySensorMetFileIfRasterProduct(LPCWSTR target, IFunctionRasterDataset* copy)
{
    GuardedCall([&] {
        String product = m_rasterProductPath;
        String subPath = m_subdatasetName;
        if (product.IsEmpty()) {
            product = TextProperty(m_properties.Get(), c_CatalogPath);
            if (product.IsEmpty())
                return S_OK;
            // A catalog path that names no file or folder names a sub-dataset inside a product.
            if (!FileSystemPath(product).Exists()) {
                const String folder = FileSystemPath(product).GetPath(false);
                subPath = product.GetTail(static_cast<int>(folder.GetLength()) + 1);
                product = folder;
            }
        }
        // Without its folder below the target the product cannot be copied there; pointing the copy
        // at it anyway would leave a copy made without error that names a product nowhere on disk,
        // so the copy keeps the catalog path it came with. So does the copy of a metadata file
        // that is no plain file (a link is not followed out of its folder) or that fails.
        BString folder;
        if (!FileSystemPath(product).Exists() || FAILED(RasterUtil::GetNewPath(target, product, &folder)) ||
            FAILED(MakeFolderBelow(target, folder)))
            return S_OK;
        FileSystemPath destination(folder);
        destination.AppendFile(FileSystemPath(product).GetFile());
        if (!FileSystemPath(product).IsDirectory() &&
            (!IsPlainFile(FileSystemPath(product).GetNativePath()) || !CopyFileW(product, destination, FALSE)))
            return S_OK;
        if (auto definition = QueryTo<IFunctionRasterDataset2>(copy)) {
            String catalogPath = destination.GetFullPath();
            if (!subPath.IsEmpty()) {
                catalogPath += L"/";
                catalogPath += subPath;
            }
            ComPtr<IPropertySet> properties;
            definition->get_Properties(properties.Put());
            SetTextProperty(properties.Get(), c_CatalogPath, catalogPath);
        }
        return S_OK;
    });
}
