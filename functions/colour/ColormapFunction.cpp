/*
 * Gives a single-band raster a colormap and keeps the arguments that say where that colormap comes
 * from. On bind, BindOwn asks the arguments for a colormap and attaches it to the raster info of
 * the bound input. The arguments build it on the first get_Colormap, from a stored colormap, a
 * known name or a colour ramp, in that order, and cache it in m_colormap. Because the cache and
 * the stored colormap win over the other sources, the setters of name and ramp and the file loader
 * call Clear first.
 */
#include "functions/colour/ColormapFunction.h"

#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

namespace {

constexpr LONG c_referenceProperties = 13;

// Held back when the constructor takes over the input's key properties: they describe the input's
// band, while the output is declared thematic.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

}  // namespace

ColormapFunction::ColormapFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

HRESULT ColormapFunction::BindOwn(IUnknown* arguments)
{
    // Checked before the arguments are touched, so a bind that comes too early changes nothing.
    if (!m_helper)
        return E_PENDING;
    return BindWith<IColormapFunctionArguments>(arguments, [&](IColormapFunctionArguments* typed) -> HRESULT {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        colour::BoundInput input;
        // An input that does not bind ends Bind here: marking the function bound to it, with a
        // colormap attached, would publish an output that no read can deliver.
        HRESULT hr = BindRaster(value.Get(), c_referenceProperties, &input);
        if (FAILED(hr))
            return hr;
        if (input.bands != 1)
            return E_INVALIDARG;
        // Colours are looked up by whole value, so a pixel type ordered after PT_LONG is declared
        // as PT_LONG on the same info that receives the colormap.
        if (input.type > PT_LONG)
            ThrowIfFailed(input.info->put_PixelType(PT_LONG));
        ComPtr<IRasterColormap> colormap;
        typed->get_Colormap(colormap.Put());
        // The pointer is tested, not the result: get_Colormap returns S_OK with a null colormap
        // when none could be built.
        if (!colormap)
            return E_INVALIDARG;
        ComPtr<IRasterInfo2> described;
        ThrowIfFailed(RequireInterface(input.info.Get(), &described));
        ThrowIfFailed(described->putref_Colormap(colormap.Get()));
        return S_OK;
    });
}

// ---- ColormapFunctionArguments ------------------------------------------------------------------

HRESULT ColormapFunctionArguments::get_ColormapName(BSTR* name)
{
    const HRESULT hr = GetText(c_colormapName, name);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ColormapFunctionArguments::put_ColormapName(LPCWSTR name)
{
    // Without this, a colormap already cached or stored would be found first and the new name
    // would have no effect.
    Clear();
    return PutText(c_colormapName, name);
}

HRESULT ColormapFunctionArguments::get_Colormap(IRasterColormap** colormap)
{
    if (!colormap)
        return E_POINTER;
    // A failure is not passed on; the caller sees it as a null colormap.
    CreateColormap();
    *colormap = ComPtr<IRasterColormap>(m_colormap).Detach();
    return S_OK;
}

// Leaves the other sources in place, unlike the setters of name and ramp. PutColors stores through
// here, so a name such as "Gray" stays readable after its colormap has been built.
HRESULT ColormapFunctionArguments::putref_Colormap(IRasterColormap* colormap)
{
    m_colormap = ComPtr<IRasterColormap>(colormap);
    return PutObject(c_colormap, colormap);
}

HRESULT ColormapFunctionArguments::get_ColorRamp(IColorRamp** ramp)
{
    const HRESULT hr = GetObject(c_colorRamp, ramp);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ColormapFunctionArguments::putref_ColorRamp(IColorRamp* ramp)
{
    Clear();
    return PutObject(c_colorRamp, ramp);
}

// Loads before clearing, so a file that fails to load leaves the current arguments as they were.
// The path is stored last because Clear removes it too.
HRESULT ColormapFunctionArguments::LoadFrom(LPCWSTR path)
{
    return GuardedCall([&] {
        ComPtr<IRasterColormap> loaded;
        HRESULT hr = colour::LoadColormapFile(path, &loaded);
        if (FAILED(hr))
            return hr;
        Clear();
        ThrowIfFailed(putref_Colormap(loaded.Get()));
        return PutText(c_colormapFile, path);
    });
}

HRESULT ColormapFunctionArguments::Clear()
{
    // The cached colormap has to go along with the stored sources, or CreateColormap would return
    // early and keep serving it.
    m_colormap.Reset();
    for (const ArgumentRow* source : {&c_colormap, &c_colormapName, &c_colormapFile, &c_colorRamp})
        Remove(source->name);
    return S_OK;
}

HRESULT ColormapFunctionArguments::PutColors(const std::vector<std::uint32_t>& colors)
{
    return GuardedCall([&] {
        ComPtr<IRasterColormap> colormap;
        ThrowIfFailed(CreateObject(CLSID_RasterColormap, &colormap));
        VARIANT array;
        // The cast to LONG keeps the bits: 0xFF000000 is stored as -16777216, and casting back to
        // 32 unsigned bits restores it.
        VariantFromVector(std::vector<LONG>(colors.begin(), colors.end()), VT_I4, &array);
        const HRESULT hr = colormap->put_Colors(array);
        // Freed before the result is checked, since the throw would skip it and leak the array.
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
        if (GetObject(c_colormap, given.Put()) == S_OK && given) {
            m_colormap = given;
            return S_OK;
        }
        using Builder = HRESULT (ColormapFunctionArguments::*)();
        static constexpr std::pair<const wchar_t*, Builder> c_named[] = {
            {L"Random", &ColormapFunctionArguments::CreateRandomColormap},
            {L"NDVI", &ColormapFunctionArguments::CreateNDVIColormap},
            {L"NDVI2", &ColormapFunctionArguments::CreateNDVIColormap2},
            {L"NDVI3", &ColormapFunctionArguments::CreateNDVIColormap3},
            {L"Elevation", &ColormapFunctionArguments::CreateElevationColormap},
            {L"Gray", &ColormapFunctionArguments::CreateGrayColormap}};
        BString name;
        GetValue(c_colormapName.name, &name);
        // Whole names are compared without regard to case: "ndvi2" picks NDVI2, not NDVI. An
        // unknown or absent name falls through to the ramp.
        for (const auto& [text, build] : c_named)
            if (name && wcscasecmp(name, text) == 0)
                return (this->*build)();
        ComPtr<IColorRamp> ramp;
        GetObject(c_colorRamp, ramp.Put());
        return CreateColormap(ramp.Get());
    });
}

HRESULT ColormapFunctionArguments::CreateColormap(IColorRamp* ramp)
{
    std::vector<std::uint32_t> colors;
    const HRESULT hr = colour::RampColors(ramp, 256, &colors);
    // Anything but S_OK, S_FALSE included, is returned with no colormap stored.
    return hr == S_OK ? PutColors(colors) : hr;
}

HRESULT ColormapFunctionArguments::CreateColormap(const std::uint32_t* rows, LONG count)
{
    // A negative count becomes 0; cast directly, -1 would turn into the largest size_t.
    return PutColors(colour::TableColors(rows, static_cast<size_t>(std::max<LONG>(count, 0))));
}

HRESULT ColormapFunctionArguments::CreateMultiPartColorRamp(const colour::ColorStop* stops, LONG count)
{
    if (!stops || count < 1)
        return E_INVALIDARG;
    return GuardedCall([&] { return PutColors(colour::MultiPartColors(stops, static_cast<size_t>(count))); });
}

HRESULT ColormapFunctionArguments::CreateRandomColormap()
{
    // The ramp only supplies colours and is not stored as the colour ramp argument.
    ComPtr<IColorRamp> ramp;
    const HRESULT hr = CreateObject(CLSID_RandomColorRamp, &ramp);
    return SUCCEEDED(hr) ? CreateColormap(ramp.Get()) : hr;
}

HRESULT ColormapFunctionArguments::CreateGrayColormap()
{
    return CreateMultiPartColorRamp(colour::c_grayStops, std::size(colour::c_grayStops));
}

HRESULT ColormapFunctionArguments::CreateElevationColormap()
{
    return CreateMultiPartColorRamp(colour::c_elevationStops, std::size(colour::c_elevationStops));
}

HRESULT ColormapFunctionArguments::CreateNDVIColormap()
{
    return CreateColormap(colour::c_ndviRows, std::size(colour::c_ndviRows));
}

HRESULT ColormapFunctionArguments::CreateNDVIColormap2()
{
    return CreateMultiPartColorRamp(colour::c_ndvi2Stops, std::size(colour::c_ndvi2Stops));
}

HRESULT ColormapFunctionArguments::CreateNDVIColormap3()
{
    return CreateColormap(colour::c_ndvi3Rows, std::size(colour::c_ndvi3Rows));
}

HRESULT ColormapFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    ColormapFunctionArgumentsBase::Resolve(row, properties);
    return GuardedCall([&] {
        // A file loaded here goes through LoadFrom, so it replaces any colormap, name or ramp held
        // so far.
        colour::ResolveColormapFile(this, c_colormapFile.name, row, properties,
                                    [&](LPCWSTR path) { return LoadFrom(path); });
        return S_OK;
    });
}

HRESULT ColormapFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    const HRESULT hr = ColormapFunctionArgumentsBase::FromJSON(json, mapper);
    // S_FALSE from the base also ends the reading here.
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        // An empty name is skipped, because setting it would still clear the other sources.
        if (SUCCEEDED(json->GetString(c_colormapName.name, &text, &found)) && found && text && *text)
            put_ColormapName(text);
        // A ramp the gallery cannot look up is no failure of the form.
        colour::ReadGalleryRamp(json, c_colorRamp.name, [&](IColorRamp* ramp) { putref_ColorRamp(ramp); });
        // Read last because the setters of name and ramp clear a stored colormap. With all three
        // given, the ramp's setter drops the name, and the colormap then takes precedence over the
        // ramp.
        colour::ReadColormap(json, c_colormap.name, [&](IRasterColormap* colormap) { putref_Colormap(colormap); });
        return S_OK;
    });
}
