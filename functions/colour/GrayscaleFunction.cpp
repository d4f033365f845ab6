#include "functions/colour/GrayscaleFunction.h"

#include "interfaces/json.h"
#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/raster/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/KernelTargets.h"

#include <cmath>
#include <cstring>

namespace {

constexpr UINT c_nameResource = 2629;
constexpr UINT c_descriptionResource = 2630;
constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_Raster = L"Raster";
constexpr const wchar_t* c_ConversionParameters = L"ConversionParameters";

constexpr double c_defaultWeights[] = {0.299, 0.587, 0.114};

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,      RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties, RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag};

// The weights of bands bands: the defaults, replaced by the parameters where given and then
// divided by their sum. Empty when the parameters sum to 0 or to no number.
std::vector<double> WeightsOf(IDoubleArray* parameters, LONG bands)
{
    std::vector<double> weights(static_cast<size_t>(bands), 0.0);
    for (size_t k = 0; k < weights.size() && k < std::size(c_defaultWeights); ++k)
        weights[k] = c_defaultWeights[k];
    if (!parameters)
        return weights;
    LONG count = 0;
    ThrowIfFailed(parameters->get_Count(&count));
    for (LONG k = 0; k < bands && k < count; ++k)
        ThrowIfFailed(parameters->get_Element(k, &weights[static_cast<size_t>(k)]));
    double sum = 0.0;
    for (double w : weights)
        sum += w;
    if (sum == 0.0 || !std::isfinite(sum))
        return {};
    for (double& w : weights)
        w /= sum;
    return weights;
}

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void WeightedSum(TOut* __restrict out, const std::vector<const void*>& in,
                                     const std::vector<double>& weights, const BYTE* mask, LONG count)
{
    const size_t bands = weights.size();
    valid_pixels::ForValid(mask, count, [&](LONG n) {
        double s = 0.0;
        for (size_t k = 0; k < bands; ++k)
            s += weights[k] * static_cast<double>(static_cast<const TIn*>(in[k])[n]);
        out[n] = integer_store::StoreRounded<TOut>(s);
    });
}

}  // namespace

GrayscaleFunction::GrayscaleFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT GrayscaleFunction::Bind(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IGrayscaleFunctionArguments>(arguments, [&](IGrayscaleFunctionArguments* typed) -> HRESULT {
        ComPtr<IRaster> input;
        if (FAILED(OpenRaster(QueryTo<IRasterFunctionArguments>(typed).Get(), c_Raster, &input)))
            return E_INVALIDARG;
        ComPtr<IDoubleArray> parameters;
        typed->get_ConversionParameters(parameters.Put());
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        LONG bands = 0;
        ThrowIfFailed(info->get_BandCount(&bands));
        std::vector<double> weights = WeightsOf(parameters.Get(), bands);
        if (weights.empty())
            return E_INVALIDARG;
        ThrowIfFailed(info->put_BandCount(1));
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        m_weights = std::move(weights);
        m_inputType = inputType;
        return S_OK;
    });
}

HRESULT GrayscaleFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper || !m_valid)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, 1, &output, &shape) != S_OK)
            return S_FALSE;
        const rstPixelType outputType = ElementType(shape.type);
        if (outputType == PT_CHAR || outputType > PT_DOUBLE || outputType < PT_UCHAR)
            return E_FAIL;
        const rstPixelType inputType = ElementType(m_inputType);
        if (inputType == PT_CHAR || inputType > PT_DOUBLE || inputType < PT_UCHAR)
            return E_NOTIMPL;
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output.Get(), 0, &out));
        const LONG bands = static_cast<LONG>(m_weights.size());
        ThrowIfFailed(KeepInputBlock(&m_work, bands, shape.width, shape.height, m_inputType));
        ThrowIfFailed(m_helper->Read(topLeft, nullptr, raster, m_work.Get()));
        const size_t maskBytes = out.MaskBytes();
        m_mask.assign(maskBytes, 0xFF);
        std::vector<const void*> inputs(static_cast<size_t>(bands));
        for (LONG k = 0; k < bands; ++k) {
            InputPlane plane;
            ThrowIfFailed(InputPlaneOf(m_work.Get(), k, &plane));
            inputs[static_cast<size_t>(k)] = plane.pixels;
            BasicFunction::IntersectMask(m_mask.data(), plane.mask, static_cast<LONG>(maskBytes));
        }
        ThrowIfFailed(VisitRealPixelType(outputType, [&](auto outTag) {
            return VisitRealPixelType(inputType, [&](auto inTag) {
                WeightedSum<typename decltype(outTag)::Value, typename decltype(inTag)::Value>(
                    static_cast<typename decltype(outTag)::Value*>(out.pixels), inputs, m_weights, m_mask.data(),
                    static_cast<LONG>(out.PixelCount()));
                return S_OK;
            });
        }));
        std::memcpy(out.mask, m_mask.data(), maskBytes);
        return S_OK;
    });
}

// ---- GrayscaleFunctionArguments -----------------------------------------------------------------

HRESULT GrayscaleFunctionArguments::get_Raster(IUnknown** raster)
{
    return raster ? GetValue<IUnknown>(c_Raster, raster) : E_POINTER;
}

HRESULT GrayscaleFunctionArguments::putref_Raster(IUnknown* raster) { return PutValue(c_Raster, Variant(raster)); }

HRESULT GrayscaleFunctionArguments::get_ConversionParameters(IDoubleArray** parameters)
{
    return parameters ? GetValue<IDoubleArray>(c_ConversionParameters, parameters) : E_POINTER;
}

HRESULT GrayscaleFunctionArguments::putref_ConversionParameters(IDoubleArray* parameters)
{
    return PutValue(c_ConversionParameters, Variant(parameters));
}

HRESULT GrayscaleFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, c_Raster, row, properties);
        ResolveAndUpdate_ValueTypeDoubleArray(this, c_ConversionParameters, row, properties);
        return S_OK;
    });
}

HRESULT GrayscaleFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                           IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_GrayscaleFunction, row, properties, templateArguments);
}

HRESULT GrayscaleFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(json, mapper, c_Raster, [&] {
        ComPtr<IJSONArray> array;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetArray(c_ConversionParameters, array.Put(), &found)) && found && array)
            if (auto parameters = ToDoubleArray(array.Get()))
                putref_ConversionParameters(parameters.Get());
    });
}
