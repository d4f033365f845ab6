#include "functions/colour/ColorspaceConversionFunction.h"

#include "functions/colour/ColorspaceKernels.h"
#include "interfaces/geometry.h"
#include "model/InputBlock.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"

#include <cstring>

namespace {

constexpr UINT c_nameResource = 2615;
constexpr UINT c_descriptionResource = 2616;
constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_ConversionType = L"ConversionType";
constexpr const wchar_t* c_Resampling = L"Resampling";

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag};

// Whether the arguments ask for resampling an input that is not on its own grid.
bool ResamplesInput(IRasterFunctionArguments* arguments, IRaster* input)
{
    Variant resampling;
    arguments->GetValue(c_Resampling, &resampling);
    if (!resampling.IsInteger() || VariantChangeType(&resampling, &resampling, 0, VT_I4) != S_OK ||
        resampling.lVal == 0)
        return false;
    ComPtr<IGeodataXform> xform;
    if (auto raster2 = QueryTo<IRaster2>(input))
        raster2->get_GeodataXform(xform.Put());
    return xform && !QueryTo<IIdentityXform>(xform.Get());
}

}  // namespace

ColorspaceConversionFunction::ColorspaceConversionFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT ColorspaceConversionFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IColorspaceConversionFunctionArguments>(
        arguments, [&](IColorspaceConversionFunctionArguments* typed) -> HRESULT {
            ComPtr<IRasterFunctionArguments> list = QueryTo<IRasterFunctionArguments>(typed);
            ComPtr<IRaster> input;
            if (FAILED(OpenRaster(list.Get(), c_Raster, &input)))
                return E_INVALIDARG;
            toviColorspaceConversionType conversion = toviColorspaceRGBToHSV;
            if (FAILED(typed->get_ConversionType(&conversion)))
                conversion = toviColorspaceRGBToHSV;
            if (conversion != toviColorspaceRGBToHSV && conversion != toviColorspaceHSVToRGB)
                return E_INVALIDARG;
            if (ResamplesInput(list.Get(), input.Get()))
                m_helper->put_Resampling(VARIANT_TRUE);
            ComPtr<IRasterInfo> info;
            rstPixelType inputType = PT_UNKNOWN;
            HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
            if (FAILED(hr))
                return hr;
            LONG bands = 0;
            ThrowIfFailed(info->get_BandCount(&bands));
            if (bands != 3)
                return E_INVALIDARG;
            ThrowIfFailed(info->put_PixelType(PT_UCHAR));
            ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
            m_conversion = conversion;
            m_inputType = inputType;
            return S_OK;
        });
}

HRESULT ColorspaceConversionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper || !m_valid)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, 3, &output, &shape) != S_OK)
            return S_FALSE;
        PlaneView planes[3];
        for (LONG p = 0; p < 3; ++p)
            ThrowIfFailed(GetPlaneView(output.Get(), p, &planes[p]));
        ThrowIfFailed(KeepInputBlock(&m_work, 3, shape.width, shape.height, m_inputType));
        HRESULT hr = m_helper->Read(topLeft, nullptr, raster, m_work.Get());
        if (hr != S_OK)
            return hr;
        colorspace::Block target;
        const size_t maskBytes = planes[0].MaskBytes();
        for (LONG p = 0; p < 3; ++p) {
            InputPlane input;
            ThrowIfFailed(InputPlaneOf(m_work.Get(), p, &input));
            target.in[p] = input.pixels;
            target.out[p] = planes[p].pixels;
            if (p == 0)
                m_mask.assign(input.mask, input.mask + maskBytes);
            else
                BasicFunction::IntersectMask(m_mask.data(), input.mask, static_cast<LONG>(maskBytes));
        }
        target.mask = m_mask.data();
        target.count = static_cast<LONG>(planes[0].PixelCount());
        hr = m_conversion == toviColorspaceRGBToHSV ? colorspace::RgbToHsv(target, shape.type, m_inputType)
                                                    : colorspace::HsvToRgb(target, shape.type, m_inputType);
        if (FAILED(hr))
            return hr;
        for (LONG p = 0; p < 3; ++p)
            std::memcpy(planes[p].mask, m_mask.data(), maskBytes);
        return S_OK;
    });
}

// ---- ColorspaceConversionFunctionArguments ------------------------------------------------------

HRESULT ColorspaceConversionFunctionArguments::get_Raster(IUnknown** raster)
{
    return raster ? GetValue<IUnknown>(c_Raster, raster) : E_POINTER;
}

HRESULT ColorspaceConversionFunctionArguments::putref_Raster(IUnknown* raster)
{
    return PutValue(c_Raster, Variant(raster));
}

HRESULT ColorspaceConversionFunctionArguments::get_ConversionType(toviColorspaceConversionType* type)
{
    return GetNumberOr(c_ConversionType, toviColorspaceRGBToHSV, type);
}

HRESULT ColorspaceConversionFunctionArguments::put_ConversionType(toviColorspaceConversionType type)
{
    return PutNumber(c_ConversionType, type);
}

HRESULT ColorspaceConversionFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, c_Raster, row, properties);
        ResolveAndUpdate_ValueTypeLong(this, c_ConversionType, row, properties);
        return S_OK;
    });
}

HRESULT ColorspaceConversionFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                                      IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_ColorspaceConversionFunction, row, properties, templateArguments);
}

HRESULT ColorspaceConversionFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(json, mapper, c_Raster, [&] {
        ReadJSONNumber(json, c_ConversionType,
                       [&](LONG type) { put_ConversionType(static_cast<toviColorspaceConversionType>(type)); });
    });
}
