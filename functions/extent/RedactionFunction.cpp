#include "functions/extent/RedactionFunction.h"

#include "functions/extent/ClipFunction.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"

namespace {

constexpr ResourceTexts c_texts{.name = 2705, .description = 2690};

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_ExcludeGeometry = L"ExcludeGeometry";
constexpr const wchar_t* c_Method = L"Method";
constexpr const wchar_t* c_FillColor = L"FillColor";

}  // namespace

RedactionFunction::RedactionFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, c_texts)
{
    m_invalidKeyProperties.push_back(String(RasterDB::c_name_CloudCover));
}

HRESULT RedactionFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRedactionFunctionArguments>(arguments, [&](IRedactionFunctionArguments* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;
        m_excludeGeometry.Reset();
        typed->get_ExcludeGeometry(m_excludeGeometry.Put());
        if (!m_excludeGeometry)
            return E_INVALIDARG;
        m_helper->put_Resampling(VARIANT_TRUE);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr) || FAILED(hr = AttachClipFilter(m_helper.Get(), m_excludeGeometry.Get(), toviRasterClippingInside)))
            return hr;
        m_filterReference.Reset();
        return m_excludeGeometry->get_SpatialReference(m_filterReference.Put());
    });
}

HRESULT RedactionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return BasicFunction::Read(topLeft, raster, block);
}

// ---- RedactionFunctionArguments -------------------------------------------------------------------

HRESULT RedactionFunctionArguments::get_Raster(IUnknown** raster)
{
    if (!raster)
        return E_POINTER;
    return GetValue<IUnknown>(c_Raster, raster);
}

HRESULT RedactionFunctionArguments::putref_Raster(IUnknown* raster)
{
    return PutValue(c_Raster, Variant(raster));
}

HRESULT RedactionFunctionArguments::put_Method(LONG method)
{
    return PutValue(c_Method, Variant(method, VT_I4));
}

HRESULT RedactionFunctionArguments::get_Method(LONG* method)
{
    if (!method)
        return E_POINTER;
    BasicFunctionArguments::GetValue(c_Method, method, 0);
    return S_OK;
}

HRESULT RedactionFunctionArguments::putref_ExcludeGeometry(IGeometry* geometry)
{
    return PutValue(c_ExcludeGeometry, Variant(geometry));
}

HRESULT RedactionFunctionArguments::get_ExcludeGeometry(IGeometry** geometry)
{
    if (!geometry)
        return E_POINTER;
    *geometry = nullptr;
    ComPtr<IUnknown> stored;
    GetValue<IUnknown>(c_ExcludeGeometry, stored.Put());
    if (!stored)
        return S_FALSE;
    stored->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(geometry));
    return S_OK;
}

HRESULT RedactionFunctionArguments::put_FillColor(VARIANT color)
{
    return PutValue(c_FillColor, color);
}

HRESULT RedactionFunctionArguments::get_FillColor(VARIANT* color)
{
    if (!color)
        return E_POINTER;
    return BasicFunctionArguments::GetValue(c_FillColor, color);
}

HRESULT RedactionFunctionArguments::Resolve(IRow*, IPropertySet*)
{
    return S_OK;
}

HRESULT RedactionFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                           IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_RedactionFunction, row, properties, templateArguments);
}
