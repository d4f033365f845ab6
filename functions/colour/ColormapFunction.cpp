#include "functions/colour/ColormapFunction.h"

#include "functions/colour/PredefinedColormaps.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/raster/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "runtime/CreateObject.h"


namespace {

constexpr ResourceTexts c_texts{.name = 2611, .description = 2612};
constexpr LONG c_referenceProperties = 13;

constexpr const wchar_t* c_Colormap = L"Colormap";
constexpr const wchar_t* c_ColormapName = L"ColormapName";
constexpr const wchar_t* c_ColormapFile = L"ColormapFile";
constexpr const wchar_t* c_ColorRamp = L"ColorRamp";
constexpr const wchar_t* c_defaultName = L"Gray";

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

}  // namespace

ColormapFunction::ColormapFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4, c_texts)
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT ColormapFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IColormapFunctionArguments>(arguments, [&](IColormapFunctionArguments* typed) -> HRESULT {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        colour::BoundInput input;
        HRESULT hr = BindRaster(value.Get(), c_referenceProperties, &input);
        if (FAILED(hr))
            return hr;
        if (input.bands != 1)
            return E_INVALIDARG;
        ComPtr<IRasterColormap> colormap;
        typed->get_Colormap(colormap.Put());
        if (!colormap)
            return E_INVALIDARG;
        if (input.type > PT_LONG)
            ThrowIfFailed(input.info->put_PixelType(PT_LONG));
        ThrowIfFailed(QueryTo<IRasterInfo2>(input.info.Get())->putref_Colormap(colormap.Get()));
        return S_OK;
    });
}

// ---- ColormapFunctionArguments ------------------------------------------------------------------

HRESULT ColormapFunctionArguments::get_ColormapName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    const HRESULT hr = GetValue(c_ColormapName, name, c_defaultName);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT ColormapFunctionArguments::put_ColormapName(LPCWSTR name)
{
    Clear();
    return PutText(c_ColormapName, name);
}

HRESULT ColormapFunctionArguments::get_Colormap(IRasterColormap** colormap)
{
    if (!colormap)
        return E_POINTER;
    CreateColormap();
    *colormap = ComPtr<IRasterColormap>(m_colormap).Detach();
    return S_OK;
}

HRESULT ColormapFunctionArguments::putref_Colormap(IRasterColormap* colormap)
{
    m_colormap = ComPtr<IRasterColormap>(colormap);
    return PutValue(c_Colormap, Variant(static_cast<IUnknown*>(colormap)));
}

HRESULT ColormapFunctionArguments::get_ColorRamp(IColorRamp** ramp)
{
    if (!ramp)
        return E_POINTER;
    *ramp = nullptr;
    const HRESULT hr = GetValue<IColorRamp>(c_ColorRamp, ramp);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ColormapFunctionArguments::putref_ColorRamp(IColorRamp* ramp)
{
    Clear();
    return PutValue(c_ColorRamp, Variant(static_cast<IUnknown*>(ramp)));
}

HRESULT ColormapFunctionArguments::LoadFrom(LPCWSTR path)
{
    return GuardedCall([&] {
        ComPtr<IRasterColormap> loaded;
        HRESULT hr = colour::LoadColormapFile(path, &loaded);
        if (FAILED(hr))
            return hr;
        Clear();
        ThrowIfFailed(putref_Colormap(loaded.Get()));
        return PutText(c_ColormapFile, path);
    });
}

HRESULT ColormapFunctionArguments::Clear()
{
    m_colormap.Reset();
    for (LPCWSTR name : {c_Colormap, c_ColormapName, c_ColormapFile, c_ColorRamp})
        Remove(name);
    return S_OK;
}

HRESULT ColormapFunctionArguments::PutColors(const std::vector<std::uint32_t>& colors)
{
    return GuardedCall([&] {
        ComPtr<IRasterColormap> colormap;
        ThrowIfFailed(CreateObject(CLSID_RasterColormap, &colormap));
        VARIANT array;
        VariantFromVector(std::vector<LONG>(colors.begin(), colors.end()), VT_I4, &array);
        const HRESULT hr = colormap->put_Colors(array);
        VariantClear(&array);
        ThrowIfFailed(hr);
        return putref_Colormap(colormap.Get());
    });
}

HRESULT ColormapFunctionArguments::CreateColormap()
{
    if (m_colormap)
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IRasterColormap> given;
        if (GetValue<IRasterColormap>(c_Colormap, given.Put()) == S_OK && given) {
            m_colormap = given;
            return S_OK;
        }
        BString name;
        GetValue(c_ColormapName, &name);
        std::vector<std::uint32_t> colors;
        HRESULT hr = colour::PredefinedColors(name, &colors);
        if (hr == S_FALSE) {
            ComPtr<IColorRamp> ramp;
            GetValue<IColorRamp>(c_ColorRamp, ramp.Put());
            hr = colour::RampColors(ramp.Get(), 256, &colors);
        }
        return hr == S_OK ? PutColors(colors) : hr;
    });
}

HRESULT ColormapFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return ResolveWith(row, properties, [&] {
        ResolveAndUpdate_ValueTypeString(this, c_ColormapName, row, properties);
        colour::ResolveColormapFile(this, c_ColormapFile, row, properties, [&](LPCWSTR path) { return LoadFrom(path); });
    });
}

HRESULT ColormapFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(json, mapper, c_Raster, [&] {
        BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetString(c_ColormapName, &text, &found)) && found && text && *text)
            put_ColormapName(text);
        text = BString();
        found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetString(c_ColorRamp, &text, &found)) && found && text && *text)
            if (ComPtr<IColorRamp> ramp; colour::GalleryRamp(text, &ramp) == S_OK)
                putref_ColorRamp(ramp.Get());
        ComPtr<IJSONArray> array;
        found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetArray(c_Colormap, array.Put(), &found)) && found && array)
            if (auto colormap = ToRasterColormap(array.Get()))
                putref_Colormap(colormap.Get());
    });
}
