#include "functions/mosaic/MosaicFunctionArguments.h"

#include "platform/framework/Variant.h"

namespace {

constexpr const wchar_t* c_Catalog = L"Catalog";
constexpr const wchar_t* c_Boundary = L"Boundary";
constexpr const wchar_t* c_Seamline = L"Seamline";
constexpr const wchar_t* c_StereoTable = L"StereoTable";
constexpr const wchar_t* c_DodgingTable = L"DodgingTable";
constexpr const wchar_t* c_RasterInfo = L"RasterInfo";
constexpr const wchar_t* c_CellSizeTolerance = L"CellSizeTolerance";
constexpr double c_defaultCellSizeTolerance = 0.8;

}  // namespace

HRESULT MosaicFunctionArguments::GetObjectValue(LPCWSTR name, IUnknown** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    const HRESULT hr = BasicFunctionArguments::GetValue<IUnknown>(name, value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MosaicFunctionArguments::PutObjectValue(LPCWSTR name, IUnknown* value)
{
    return PutValue(name, Variant(value));
}

HRESULT MosaicFunctionArguments::get_Catalog(IUnknown** catalog) { return GetObjectValue(c_Catalog, catalog); }

HRESULT MosaicFunctionArguments::putref_Catalog(IUnknown* catalog) { return PutObjectValue(c_Catalog, catalog); }

HRESULT MosaicFunctionArguments::get_Seamline(IUnknown** seamline) { return GetObjectValue(c_Seamline, seamline); }

HRESULT MosaicFunctionArguments::putref_Seamline(IUnknown* seamline) { return PutObjectValue(c_Seamline, seamline); }

HRESULT MosaicFunctionArguments::get_Boundary(IUnknown** boundary) { return GetObjectValue(c_Boundary, boundary); }

HRESULT MosaicFunctionArguments::putref_Boundary(IUnknown* boundary) { return PutObjectValue(c_Boundary, boundary); }

HRESULT MosaicFunctionArguments::get_DodgingTable(IUnknown** table) { return GetObjectValue(c_DodgingTable, table); }

HRESULT MosaicFunctionArguments::putref_DodgingTable(IUnknown* table) { return PutObjectValue(c_DodgingTable, table); }

HRESULT MosaicFunctionArguments::get_StereoTable(IUnknown** table) { return GetObjectValue(c_StereoTable, table); }

HRESULT MosaicFunctionArguments::putref_StereoTable(IUnknown* table) { return PutObjectValue(c_StereoTable, table); }

HRESULT MosaicFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ComPtr<IUnknown> stored;
    GetObjectValue(c_RasterInfo, stored.Put());
    if (stored) {
        const HRESULT hr = stored->QueryInterface(IID_IRasterInfo, reinterpret_cast<void**>(info));
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IID_IRasterInfo, hr);
    }
    return S_OK;
}

HRESULT MosaicFunctionArguments::putref_RasterInfo(IRasterInfo* info) { return PutObjectValue(c_RasterInfo, info); }

HRESULT MosaicFunctionArguments::put_CellSizeTolerance(double tolerance)
{
    return PutValue(c_CellSizeTolerance, Variant(tolerance));
}

HRESULT MosaicFunctionArguments::get_CellSizeTolerance(double* tolerance)
{
    if (!tolerance)
        return E_POINTER;
    BasicFunctionArguments::GetValue(c_CellSizeTolerance, tolerance, c_defaultCellSizeTolerance);
    return S_OK;
}
