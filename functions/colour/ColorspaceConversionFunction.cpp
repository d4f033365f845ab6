#include "functions/colour/ColorspaceConversionFunction.h"

#include "functions/colour/ColorspaceKernels.h"
#include "interfaces/geometry.h"
#include "platform/raster/KeyProperties.h"

#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

// Whether the arguments ask for resampling an input that is not on its own grid (*resamples).
// E_POINTER, after the query's debug line, for an input without IRaster2 when they ask: taken as
// having no transformation, it would be read off its grid without a word.
HRESULT ResamplesInput(IRasterFunctionArguments* arguments, IRaster* input, bool* resamples)
{
    *resamples = false;
    Variant resampling;
    arguments->GetValue(ColorspaceConversionFunctionArguments::c_resampling.name, &resampling);
    if (!resampling.IsInteger() || VariantChangeType(&resampling, &resampling, 0, VT_I4) != S_OK ||
        resampling.lVal == 0)
        return S_OK;
    ComPtr<IRaster2> raster2;
    const HRESULT hr = RequireInterface(input, &raster2);
    if (FAILED(hr))
        return hr;
    ComPtr<IGeodataXform> xform;
    raster2->get_GeodataXform(xform.Put());
    *resamples = xform && !QueryTo<IIdentityXform>(xform.Get());
    return S_OK;
}

}  // namespace

ColorspaceConversionFunction::ColorspaceConversionFunction(IUnknown* outer)
    : ColourFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
}

HRESULT ColorspaceConversionFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IColorspaceConversionFunctionArguments>(
        arguments, [&](IColorspaceConversionFunctionArguments* typed) -> HRESULT {
            ComPtr<IRaster> raster;
            if (FAILED(OpenRasterOf(typed, &raster)))
                return E_INVALIDARG;
            // "Resampling" has no typed getter: arguments without the named values have no way to
            // give it, and are refused rather than read through a missing list.
            ComPtr<IRasterFunctionArguments> list;
            HRESULT hr = RequireInterface(typed, &list);
            if (FAILED(hr))
                return hr;
            if (FAILED(typed->get_ConversionType(&m_conversion)))
                m_conversion = toviColorspaceRGBToHSV;
            bool resamples = false;
            if (FAILED(hr = ResamplesInput(list.Get(), raster.Get(), &resamples)))
                return hr;
            if (resamples)
                m_helper->put_Resampling(VARIANT_TRUE);
            colour::BoundInput input;
            hr = BindRaster(raster.Get(), c_referenceProperties, &input);
            if (FAILED(hr))
                return hr;
            if (input.bands != 3)
                return E_INVALIDARG;
            ThrowIfFailed(DescribeOutput(input.info.Get(), {.pixelType = PT_UCHAR}));
            DropInputNoData(input.info.Get());
            m_inputType = input.type;
            return S_OK;
        });
}

HRESULT ColorspaceConversionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadWith(topLeft, raster, block, m_valid != 0, 3, 3, m_inputType, EveryBlock, [&](colour::ReadBlocks& blocks) {
        colorspace::Block target;
        const size_t maskBytes = blocks.MaskBytes();
        BYTE* const combined = blocks.out[0].mask;
        std::memcpy(combined, blocks.in[0].mask, maskBytes);
        for (size_t p = 0; p < 3; ++p) {
            target.in[p] = blocks.in[p].pixels;
            target.out[p] = blocks.out[p].pixels;
            BasicFunction::IntersectMask(combined, blocks.in[p].mask, static_cast<LONG>(maskBytes));
        }
        target.mask = combined;
        target.count = blocks.Count();
        // Another conversion type converts nothing: the pixels stay as they were.
        HRESULT hr = S_OK;
        if (m_conversion == toviColorspaceRGBToHSV)
            hr = colorspace::RGBToHSV(target, blocks.shape.type, m_inputType);
        else if (m_conversion == toviColorspaceHSVToRGB)
            hr = colorspace::HSVToRGB(target, blocks.shape.type, m_inputType);
        if (FAILED(hr))
            return hr;
        for (size_t p = 1; p < 3; ++p)
            std::memcpy(blocks.out[p].mask, combined, maskBytes);
        return S_OK;
    });
}
