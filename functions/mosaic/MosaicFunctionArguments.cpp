#include "functions/mosaic/MosaicFunctionArguments.h"

#include "platform/framework/Variant.h"

HRESULT MosaicFunctionArguments::GetStoredObject(const ArgumentRow& argument, IUnknown** value)
{
    const HRESULT hr = GetObject(argument, value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MosaicFunctionArguments::get_Catalog(IUnknown** catalog) { return GetStoredObject(c_catalog, catalog); }

HRESULT MosaicFunctionArguments::get_Seamline(IUnknown** seamline) { return GetStoredObject(c_seamline, seamline); }

HRESULT MosaicFunctionArguments::get_Boundary(IUnknown** boundary) { return GetStoredObject(c_boundary, boundary); }

HRESULT MosaicFunctionArguments::get_DodgingTable(IUnknown** table) { return GetStoredObject(c_dodgingTable, table); }

HRESULT MosaicFunctionArguments::get_StereoTable(IUnknown** table) { return GetStoredObject(c_stereoTable, table); }

HRESULT MosaicFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ComPtr<IUnknown> stored;
    GetStoredObject(c_rasterInfo, stored.Put());
    if (stored) {
        const HRESULT hr = stored->QueryInterface(IID_IRasterInfo, reinterpret_cast<void**>(info));
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IID_IRasterInfo, hr);
    }
    return S_OK;
}

