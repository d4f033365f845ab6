#include "functions/mosaic/MosaicFunctionArguments.h"

#include "platform/framework/Variant.h"

namespace {

constexpr ArgumentRow c_catalog{.name = L"Catalog", .kind = ArgumentKind::Object};
constexpr ArgumentRow c_boundary{.name = L"Boundary", .kind = ArgumentKind::Object};
constexpr ArgumentRow c_seamline{.name = L"Seamline", .kind = ArgumentKind::Object};
constexpr ArgumentRow c_stereoTable{.name = L"StereoTable", .kind = ArgumentKind::Object};
constexpr ArgumentRow c_dodgingTable{.name = L"DodgingTable", .kind = ArgumentKind::Object};
constexpr ArgumentRow c_rasterInfo{.name = L"RasterInfo", .kind = ArgumentKind::RasterInfo};
constexpr ArgumentRow c_cellSizeTolerance{
    .name = L"CellSizeTolerance", .kind = ArgumentKind::Number, .defaultValue = 0.8};
constexpr ArgumentRow c_mosaicRows[] = {c_catalog, c_boundary, c_seamline, c_stereoTable,
                                        c_dodgingTable, c_rasterInfo, c_cellSizeTolerance};

}  // namespace

std::span<const ArgumentRow> MosaicFunctionArguments::Rows() { return c_mosaicRows; }

HRESULT MosaicFunctionArguments::GetStoredObject(const ArgumentRow& argument, IUnknown** value)
{
    const HRESULT hr = GetObject(argument, value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MosaicFunctionArguments::get_Catalog(IUnknown** catalog) { return GetStoredObject(c_catalog, catalog); }

HRESULT MosaicFunctionArguments::putref_Catalog(IUnknown* catalog) { return PutObject(c_catalog, catalog); }

HRESULT MosaicFunctionArguments::get_Seamline(IUnknown** seamline) { return GetStoredObject(c_seamline, seamline); }

HRESULT MosaicFunctionArguments::putref_Seamline(IUnknown* seamline) { return PutObject(c_seamline, seamline); }

HRESULT MosaicFunctionArguments::get_Boundary(IUnknown** boundary) { return GetStoredObject(c_boundary, boundary); }

HRESULT MosaicFunctionArguments::putref_Boundary(IUnknown* boundary) { return PutObject(c_boundary, boundary); }

HRESULT MosaicFunctionArguments::get_DodgingTable(IUnknown** table) { return GetStoredObject(c_dodgingTable, table); }

HRESULT MosaicFunctionArguments::putref_DodgingTable(IUnknown* table) { return PutObject(c_dodgingTable, table); }

HRESULT MosaicFunctionArguments::get_StereoTable(IUnknown** table) { return GetStoredObject(c_stereoTable, table); }

HRESULT MosaicFunctionArguments::putref_StereoTable(IUnknown* table) { return PutObject(c_stereoTable, table); }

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

HRESULT MosaicFunctionArguments::putref_RasterInfo(IRasterInfo* info) { return PutObject(c_rasterInfo, info); }

HRESULT MosaicFunctionArguments::put_CellSizeTolerance(double tolerance)
{
    return PutNumber(c_cellSizeTolerance, tolerance);
}

HRESULT MosaicFunctionArguments::get_CellSizeTolerance(double* tolerance)
{
    return GetNumber(c_cellSizeTolerance, tolerance);
}
