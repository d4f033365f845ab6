/*
 * Binds a shaded relief by building a chain of function raster datasets, each the input of a later
 * one, and handing the last to the helper. The first elevation band goes two ways: into a
 * hillshade, and through a stretch and a colour lookup into red, green and blue, unless an RGB
 * raster is given for the colours. Those colours are then split into hue, saturation and value,
 * and the hillshade takes the place of value. A link that fails to bind answers an empty dataset
 * with its code in failed, while a missing object or interface throws. The arguments class below
 * keeps one colour source at a time, because each setter first removes the others.
 */
#include "functions/surface/ShadedReliefFunction.h"

#include "functions/colour/PredefinedColormaps.h"
#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "interfaces/stretch.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

namespace {

// The scaling settings, read from JSON after the light and before the colours.
constexpr ArgumentRow c_scaling[] = {
    ShadedReliefFunctionArguments::c_psPower, ShadedReliefFunctionArguments::c_psFactor,
    ShadedReliefFunctionArguments::c_removeEdgeEffect, ShadedReliefFunctionArguments::c_slopeType};

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

// A new object of clsid as I; a class that cannot be made or queried fails the chain with E_POINTER.
template <class I>
ComPtr<I> Make(REFCLSID clsid)
{
    ComPtr<I> object;
    // Callers use the result without testing it, so a failure has to leave by the throw.
    if (FAILED(CreateObject(clsid, &object)))
        throw E_POINTER;
    return object;
}

// One link of the chain: function bound to arguments in a new function raster dataset. The
// dataset's failure to bind is answered through failed.
ComPtr<IFunctionRasterDataset> Link(IRasterFunction* function, IUnknown* arguments, HRESULT* failed)
{
    auto dataset = Make<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    *failed = dataset->Init(function, arguments);
    // The pointer is empty exactly when failed holds a failure, so callers test the pointer and
    // pass the code on. A success code other than S_OK still gives the dataset.
    return SUCCEEDED(*failed) ? dataset : nullptr;
}

// The value opened as a raster; the caller takes an empty result to mean that no raster was given.
ComPtr<IUnknown> Opened(IUnknown* value)
{
    ComPtr<IRaster> raster;
    BasicFunction::Open(value, raster.Put());
    return raster.As<IUnknown>();
}

// The first band of the "Raster" argument; E_INVALIDARG when it opens as no raster or has no band.
HRESULT OpenElevation(IShadedReliefFunctionArguments* relief, ComPtr<IRaster>* elevation)
{
    ComPtr<IUnknown> value;
    relief->get_Raster(value.Put());
    // What Open answers is not looked at: the empty pointer alone tells that nothing opened.
    BasicFunction::Open(value.Get(), elevation->Put());
    if (!*elevation)
        return E_INVALIDARG;
    ComPtr<IRasterImpl> impl;
    ThrowIfFailed(RequireInterface(elevation->Get(), &impl));
    // Starting from 0 makes a count that is not filled in end as E_INVALIDARG, like a raster
    // without bands.
    LONG bands = 0;
    impl->get_BandCount(&bands);
    if (bands < 1)
        return E_INVALIDARG;
    // Of a raster with three bands only band 0 goes on, so the hillshade and the stretch work from
    // the same single band. A raster with one band is passed on as it is.
    if (bands > 1) {
        ComPtr<IRaster> band;
        ThrowIfFailed(impl->CreateBandRaster(0, band.Put()));
        *elevation = band;
    }
    return S_OK;
}

// The colours of the colormap link: the colour ramp, made to give 256 colours, else the colormap.
// E_INVALIDARG when the ramp cannot make its colours or neither is given.
HRESULT PutColours(IShadedReliefFunctionArguments* relief, IColormapFunctionArguments* colormapArguments)
{
    // The ramp is asked for first, so it wins where the arguments hold both a ramp and a colormap.
    ComPtr<IColorRamp> ramp;
    relief->get_ColorRamp(ramp.Put());
    if (ramp) {
        // The size must be set before CreateRamp, which makes the colours. 256 gives one colour
        // for each byte value 0 to 255 of the stretched elevation.
        ramp->put_Size(256);
        VARIANT_BOOL made = VARIANT_FALSE;
        // The call can succeed and still report that no ramp was made, so both answers are tested.
        if (FAILED(ramp->CreateRamp(&made)) || !made)
            return E_INVALIDARG;
        colormapArguments->putref_ColorRamp(ramp.Get());
        return S_OK;
    }
    ComPtr<IRasterColormap> colormap;
    relief->get_Colormap(colormap.Put());
    if (!colormap)
        return E_INVALIDARG;
    colormapArguments->putref_Colormap(colormap.Get());
    return S_OK;
}

// 1: the hillshade of the elevation, with the light and the scaling settings passed on.
ComPtr<IFunctionRasterDataset> LinkHillshade(IShadedReliefFunctionArguments* relief, IRaster* elevation,
                                             HRESULT* failed)
{
    // These values stand where a getter leaves its variable alone, and are the light
    // HillshadeFunction itself starts with. At altitude 45 a flat cell gets 255 times cos 45
    // degrees, about 180.3, stored as 180.
    double zFactor = 1.0, azimuth = 315.0, altitude = 45.0;
    relief->get_ZFactor(&zFactor);
    relief->get_Azimuth(&azimuth);
    relief->get_Altitude(&altitude);
    auto shadeArguments = Make<IHillshadeFunctionArguments>(CLSID_HillshadeFunctionArguments);
    shadeArguments->putref_DEM(elevation);
    shadeArguments->put_ZFactor(zFactor);
    shadeArguments->put_Altitude(altitude);
    shadeArguments->put_Azimuth(azimuth);
    ComPtr<ISlopeScalingArguments> scaling, shadeScaling;
    // The scaling settings are on a second interface that both argument objects must have. An
    // object without it ends the Bind by a throw, not through failed.
    ThrowIfFailed(RequireInterface(relief, &scaling));
    ThrowIfFailed(RequireInterface(shadeArguments.Get(), &shadeScaling));
    double factor = 0.024, power = 0.664;
    toviSlopeType type = toviSlopeDegree;
    short removeEdges = 0;
    scaling->get_PixelSizeFactor(&factor);
    scaling->get_PixelSizePower(&power);
    scaling->get_ScalingType(&type);
    scaling->get_RemoveEdgeEffect(&removeEdges);
    shadeScaling->put_PixelSizeFactor(factor);
    shadeScaling->put_PixelSizePower(power);
    shadeScaling->put_ScalingType(type);
    shadeScaling->put_RemoveEdgeEffect(removeEdges);
    return Link(Make<IRasterFunction>(CLSID_HillshadeFunction).Get(), shadeArguments.Get(), failed);
}

// 2: the elevation stretched to 0 .. 255.
ComPtr<IFunctionRasterDataset> LinkStretchedElevation(IRaster* elevation, HRESULT* failed)
{
    auto stretch = Make<IRasterFunction>(CLSID_StretchFunction);
    stretch->put_PixelType(PT_UCHAR);
    auto stretchArguments = Make<IStretchFunctionArguments2>(CLSID_StretchFunctionArguments);
    stretchArguments->putref_Raster(elevation);
    // The lowest elevation goes to Min and the highest to Max: between 200 and 1000, an elevation
    // of 600 lands halfway, near 127.
    stretchArguments->put_StretchType(toviRasterStretchMinimumMaximum);
    stretchArguments->put_Max(255.0);
    stretchArguments->put_Min(0.0);
    stretchArguments->put_EstimateStatsHistogram(VARIANT_TRUE);
    return Link(stretch.Get(), stretchArguments.Get(), failed);
}

// 3 and 4: the stretched elevation coloured by the ramp or the colormap, and that as red, green
// and blue.
ComPtr<IFunctionRasterDataset> LinkColouredElevation(IShadedReliefFunctionArguments* relief,
                                                     IFunctionRasterDataset* stretched, HRESULT* failed)
{
    auto colormapArguments = Make<IColormapFunctionArguments>(CLSID_ColormapFunctionArguments);
    *failed = PutColours(relief, colormapArguments.Get());
    // The colours are settled before either link is made, so unusable colours fail here with the
    // code of PutColours.
    if (FAILED(*failed))
        return nullptr;
    colormapArguments->putref_Raster(stretched);
    auto coloured = Link(Make<IRasterFunction>(CLSID_ColormapFunction).Get(), colormapArguments.Get(), failed);
    if (!coloured)
        return nullptr;
    // This function is bound to the coloured dataset directly, without an arguments object around
    // it.
    return Link(Make<IRasterFunction>(CLSID_ColormapToRGBFunction).Get(), coloured.Get(), failed);
}

// The raster converted from one colour space to another.
ComPtr<IFunctionRasterDataset> LinkColourspace(IUnknown* raster, toviColorspaceConversionType type, HRESULT* failed)
{
    auto arguments = Make<IColorspaceConversionFunctionArguments>(CLSID_ColorspaceConversionFunctionArguments);
    arguments->put_ConversionType(type);
    arguments->putref_Raster(raster);
    return Link(Make<IRasterFunction>(CLSID_ColorspaceConversionFunction).Get(), arguments.Get(), failed);
}

// 5 to 7: the colours as hue, saturation and value; hue and saturation with the hillshade as
// value; that back to red, green and blue.
ComPtr<IFunctionRasterDataset> LinkLitColours(IUnknown* rgb, IFunctionRasterDataset* shade, HRESULT* failed)
{
    auto hsv = LinkColourspace(rgb, toviColorspaceRGBToHSV, failed);
    if (!hsv)
        return nullptr;
    ComPtr<IRasterBandCollection> hsvBands;
    ThrowIfFailed(RequireInterface(hsv.Get(), &hsvBands));
    auto stack = Make<IArray>(CLSID_Array);
    // Only hue and saturation are taken, bands 0 and 1. The order matters, because the conversion
    // back reads the bands by position: the hillshade added after the loop becomes band 2, the
    // value. A shade of 0 thus gives black whatever the hue.
    for (LONG band = 0; band < 2; ++band) {
        ComPtr<IRasterBand> item;
        ThrowIfFailed(hsvBands->Item(band, item.Put()));
        ThrowIfFailed(stack->Add(item.Get()));
    }
    ThrowIfFailed(stack->Add(shade));
    // The array of bands is itself the argument of the composite function.
    auto composite = Link(Make<IRasterFunction>(CLSID_CompositeBandFunction).Get(), stack.Get(), failed);
    if (!composite)
        return nullptr;
    return LinkColourspace(composite.Get(), toviColorspaceHSVToRGB, failed);
}

}  // namespace

ShadedReliefFunction::ShadedReliefFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    m_pixelType = PT_UCHAR;
    // The inherited list is emptied first, so that the names of this class replace it instead of
    // adding to it.
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT ShadedReliefFunction::BindOwn(IUnknown* arguments)
{
    // The finished chain is handed to the helper at the end, so without one nothing is built.
    if (!m_helper)
        return E_PENDING;
    return BindWith<IShadedReliefFunctionArguments>(arguments, [&](IShadedReliefFunctionArguments* relief) -> HRESULT {
        ComPtr<IRaster> elevation;
        HRESULT hr = OpenElevation(relief, &elevation);
        if (FAILED(hr))
            return hr;
        ComPtr<IUnknown> rgbValue;
        relief->get_RGB(rgbValue.Put());
        // An RGB value that opens as no raster counts as not given, and the ramp or colormap is
        // used.
        ComPtr<IUnknown> rgb = Opened(rgbValue.Get());
        const auto shade = LinkHillshade(relief, elevation.Get(), &hr);
        if (!shade)
            return hr;
        // The stretch is linked also where an "RGB" raster then stands in for the colours: an
        // elevation it cannot serve fails the Bind either way.
        const auto stretched = LinkStretchedElevation(elevation.Get(), &hr);
        if (!stretched)
            return hr;
        // With an RGB raster the ramp and the colormap are not read at all, so their absence does
        // not fail the Bind.
        if (!rgb) {
            const auto coloured = LinkColouredElevation(relief, stretched.Get(), &hr);
            if (!coloured)
                return hr;
            rgb = coloured.As<IUnknown>();
        }
        const auto output = LinkLitColours(rgb.Get(), shade.Get(), &hr);
        return output ? m_helper->Bind(output.Get()) : hr;
    });
}

// ---- ShadedReliefFunctionArguments --------------------------------------------------------------

HRESULT ShadedReliefFunctionArguments::get_ColorRamp(IColorRamp** ramp)
{
    // S_FALSE is answered as S_OK, so a caller has to look at the pointer to learn whether there
    // is a ramp.
    const HRESULT hr = GetObject(c_colorRamp, ramp);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT ShadedReliefFunctionArguments::get_Colormap(IRasterColormap** colormap)
{
    const HRESULT hr = GetObject(c_colormap, colormap);
    return hr == S_FALSE ? S_OK : hr;
}

// Removes every colour source before a new one is put. A ramp left behind would win over a new
// colormap in PutColours, and a file name left behind could replace the new colours at the next
// Resolve.
HRESULT ShadedReliefFunctionArguments::ClearColourKeys()
{
    HRESULT hr = S_OK;
    for (const ArgumentRow* key : {&c_colormap, &c_colorRamp, &c_colormapFile})
        hr = Remove(key->name);
    return hr;
}

HRESULT ShadedReliefFunctionArguments::putref_ColorRamp(IColorRamp* ramp)
{
    // Clearing comes first because the ramp's own key is among those removed; done afterwards, it
    // would drop the new ramp.
    ClearColourKeys();
    return PutObject(c_colorRamp, ramp);
}

HRESULT ShadedReliefFunctionArguments::putref_Colormap(IRasterColormap* colormap)
{
    ClearColourKeys();
    return PutObject(c_colormap, colormap);
}

HRESULT ShadedReliefFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    ShadedReliefFunctionArgumentsBase::Resolve(row, properties);
    return GuardedCall([&] {
        // A loaded file goes in through putref_Colormap, which also removes the file name:
        // afterwards the arguments hold the colormap itself.
        colour::ResolveColormapFile(this, c_colormapFile.name, row, properties,
                                    [&](LPCWSTR path) { return LoadColormap(path); });
        return S_OK;
    });
}

HRESULT ShadedReliefFunctionArguments::LoadColormap(LPCWSTR path)
{
    ComPtr<IRasterColormap> colormap;
    const HRESULT hr = colour::LoadColormapFile(path, &colormap);
    // Only S_OK replaces the colours. Any other code is returned with the present colours and the
    // file name left in place.
    return hr == S_OK ? putref_Colormap(colormap.Get()) : hr;
}

HRESULT ShadedReliefFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    const HRESULT hr = ShadedReliefFunctionArgumentsBase::FromJSON(json, mapper);
    // S_FALSE from the base also ends the reading here, before the scaling settings and the
    // colours.
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        ThrowIfFailed(ReadMembersFromJSON(json, mapper, c_scaling));
        ThrowIfFailed(
            colour::ReadGalleryRamp(json, c_colorRamp.name, [&](IColorRamp* ramp) { putref_ColorRamp(ramp); }));
        // Read after the ramp on purpose of order: each setter clears the other sources, so where
        // the JSON gives both, the colormap stays and the ramp is dropped.
        colour::ReadColormap(json, c_colormap.name, [&](IRasterColormap* colormap) { putref_Colormap(colormap); });
        return S_OK;
    });
}
