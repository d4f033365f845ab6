#include "functions/tables/RasterizeFeatureClassFunctionArguments.h"

#include "interfaces/json.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"

namespace {

// The names older arguments stored the feature class and the field under.
constexpr const wchar_t* c_oldFeatureClass = L"Table";
constexpr const wchar_t* c_oldClassIndexField = L"ValueField";

}  // namespace

HRESULT RasterizeFeatureClassFunctionArguments::get_Raster(IUnknown** raster)
{
    if (!raster)
        return E_POINTER;
    // A stored "Raster", NULL too (the raster given as none), is the answer; without one, the
    // description stands for the raster.
    if (GetObject(c_raster, raster) == S_OK)
        return S_OK;
    if (*raster) {
        (*raster)->Release();
        *raster = nullptr;
    }
    const HRESULT hr = GetObject(c_rasterInfo, raster);
    return hr == S_OK && *raster ? S_OK : (FAILED(hr) ? hr : S_FALSE);
}

HRESULT RasterizeFeatureClassFunctionArguments::putref_Raster(IUnknown* raster)
{
    if (const ComPtr<IRasterInfo> info = QueryTo<IRasterInfo>(raster))
        return PutObject(c_rasterInfo, info.Get());
    return PutObject(c_raster, raster);
}

HRESULT RasterizeFeatureClassFunctionArguments::get_FeatureClass(ITable** featureClass)
{
    if (!featureClass)
        return E_POINTER;
    *featureClass = nullptr;
    // The older key is read unless the current one holds an object. Arguments read back from a
    // stream hold the feature class's name (a save turns the table into it): it is opened here,
    // or a chain reloaded from its file would answer no table and lose its feature class.
    Variant value;
    const bool current = BasicFunctionArguments::GetValue(c_featureClass.name, &value) == S_OK &&
                         (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal;
    if (!current) {
        value.Clear();
        if (BasicFunctionArguments::GetValue(c_oldFeatureClass, &value) != S_OK)
            return S_FALSE;
    }
    if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH)
        return E_NOINTERFACE;
    return value.punkVal ? BasicFunction::Open(value.punkVal, featureClass) : S_FALSE;
}

HRESULT RasterizeFeatureClassFunctionArguments::get_ClassIndexField(BSTR* name)
{
    const HRESULT hr = GetText(c_classIndexField, name);
    return hr == S_OK ? hr : GetValue(c_oldClassIndexField, name);
}

