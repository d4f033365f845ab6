// Raster products opened through the platform's raster type framework, which this one replaces
// to give it catalog items too. Its sensor metadata files (".met") list the product's
// sub-datasets, one "name=file" line each, file a GeoTIFF beside the metadata file; a
// "ParentTemplate=text" line gives the product that key property. Its data sources are the
// platform's: a function raster dataset of the identity function over the sub-dataset's GeoTIFF
// (the first one for the whole product). Its catalog items are text blobs: a first line naming
// what holds the item's data ("object", "workspace" or "files"), then one path per line.
#pragma once

#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/SensorProducts.h"
#include "platform/win/PlatformClass.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <fstream>
#include <sstream>

namespace sensor_product_test {

// The pixels of the products' panchromatic and multispectral GeoTIFFs.
inline double Pan(LONG, LONG x, LONG y) { return x + 3 * y; }

inline double Multispectral(LONG, LONG x, LONG y) { return 100 + x * y % 50; }

inline std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class FakeItem final : public PlatformObject<FakeItem, IItemPaths2, IIndexedItemURI> {
public:
    std::string holder;
    std::vector<std::wstring> paths;

    HRESULT GetPaths(IStringArray** out) override
    {
        auto array = Create<IStringArray>(CLSID_StrArray);
        for (const std::wstring& path : paths)
            array->Add(path.c_str());
        *out = array.Detach();
        return S_OK;
    }
    HRESULT GetPathsEx(IItemPathsOptions*, IStringArray** out) override { return GetPaths(out); }
    HRESULT ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths) override
    {
        LONG count = 0;
        oldPaths->get_Count(&count);
        for (std::wstring& path : paths)
            for (LONG i = 0; i < count; ++i) {
                BString from, to;
                oldPaths->get_Element(i, &from);
                newPaths->get_Element(i, &to);
                const std::wstring old(from);
                if (path == old || path.rfind(old + L"/", 0) == 0) {
                    path = std::wstring(to) + path.substr(old.size());
                    break;
                }
            }
        return S_OK;
    }
    HRESULT get_URI(BSTR* uri) override
    {
        *uri = BString(L"item").Detach();
        return S_OK;
    }
    HRESULT get_Object(IUnknown** object) override
    {
        *object = nullptr;
        if (holder == "object")
            *object = Create<IUnknown>(CLSID_PropertySet).Detach();
        else if (holder == "workspace")
            *object = Create<IUnknown>(CLSID_WorkspaceName).Detach();
        return S_OK;
    }
};

inline ComPtr<IMemoryBlobStream> Blob(const std::string& text)
{
    auto blob = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    blob->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    return blob;
}

inline std::string BlobText(IUnknown* object)
{
    BYTE* bytes = nullptr;
    ULONG size = 0;
    QueryTo<IMemoryBlobStream>(object)->get_Memory(&bytes, &size);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

class FakeRasterTypeEnvironment final
    : public PlatformObject<FakeRasterTypeEnvironment, IRasterTypeDataSourceHandler, IRasterTypeEnvironment> {
public:
    HRESULT ReadItem(IMemoryBlobStream* blob, IUnknown** out) override
    {
        std::istringstream lines(BlobText(blob));
        auto* item = new FakeItem();
        ComPtr<IItemPaths2> owner = ComPtr<IItemPaths2>::Adopt(item);
        std::getline(lines, item->holder);
        // An item of a kind that refers to no paths at all.
        if (item->holder == "opaque")
            return Create<IUnknown>(CLSID_PropertySet)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
        for (std::string line; std::getline(lines, line);)
            item->paths.push_back(Widen(line));
        return owner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    HRESULT WriteItem(IUnknown* object, IMemoryBlobStream** blob) override
    {
        auto* item = static_cast<FakeItem*>(QueryTo<IItemPaths2>(object).Get());
        std::string text = item->holder;
        for (const std::wstring& path : item->paths)
            text.append("\n").append(Narrow(path));
        *blob = Blob(text).Detach();
        return S_OK;
    }

    HRESULT GetDataSource(IRasterTypeDataSourceHandlerParameters3* parameters, IUnknown** source) override
    {
        return OpenSensorProductDataSource(parameters, source);
    }
};

inline const bool g_registered =
    (TOVIRegisterPlatformClass(CLSID_RasterTypeEnvironment,
                               &PlatformClassFactory<FakeRasterTypeEnvironment>::GetClassObject),
     true);

}  // namespace sensor_product_test
