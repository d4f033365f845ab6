#include "functions/colour/GrayscaleFunction.h"

#include "model/ValidPixels.h"
#include "platform/raster/IntegerStore.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>
#include <cstring>

namespace {

constexpr LONG c_referenceProperties = 12;

constexpr double c_defaultWeights[] = {0.299, 0.587, 0.114};

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,      RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties, RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag};

// The weights of bands bands: the defaults, replaced by the parameters where given and then
// divided by their sum. Empty when the parameters sum to 0 or to no finite number: a NaN or
// infinite sum would make every weight NaN or 0 and so every pixel NaN or 0 (and an integer
// converted from NaN has no defined value).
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

// The bands the helper will read of raster (it binds a copy of it); 0 when the raster does not
// tell, which the helper's description needs and so refuses.
LONG BandCountOf(IRaster* raster)
{
    LONG bands = 0;
    if (const auto impl = QueryTo<IRasterImpl>(raster))
        impl->get_BandCount(&bands);
    return bands;
}

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void WeightedSum(TOut* __restrict out, const std::vector<const void*>& in,
                                     const std::vector<double>& weights, const BYTE* mask, LONG count)
{
    const size_t bands = weights.size();
    valid_pixels::ForValid(mask, count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        double s = 0.0;
        for (size_t k = 0; k < bands; ++k)
            s += weights[k] * static_cast<double>(static_cast<const TIn*>(in[k])[n]);
        out[n] = integer_store::StoreRounded<TOut>(s);
    });
}

}  // namespace

GrayscaleFunction::GrayscaleFunction(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    TakeKeyPropertiesExcept(c_invalidatedKeyProperties);
}

HRESULT GrayscaleFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IGrayscaleFunctionArguments>(arguments, [&](IGrayscaleFunctionArguments* typed) -> HRESULT {
        colour::BoundInput input;
        HRESULT hr = OpenRasterOf(typed, &input.raster);
        if (FAILED(hr))
            return hr;
        ComPtr<IDoubleArray> parameters;
        typed->get_ConversionParameters(parameters.Put());
        // Weights are refused before the helper binds: bound to the new input, it would be read
        // with the band count and type of the binding a refused Bind keeps.
        const LONG bands = BandCountOf(input.raster.Get());
        if (bands > 0 && WeightsOf(parameters.Get(), bands).empty())
            return E_INVALIDARG;
        m_helperAsked = true;
        hr = BindOpened(c_referenceProperties, &input);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(DescribeOutput(input.info.Get(), {.bands = 1}));
        m_parameters = parameters;
        m_inputBands = input.bands;
        m_inputType = input.type;
        return S_OK;
    });
}

HRESULT GrayscaleFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const rstPixelType inputType = ElementType(m_inputType);
    // Every pixel type is taken to the read: the output's validity is the inputs' also when no
    // kernel then serves the types.
    return ReadWith(topLeft, raster, block, m_valid != 0, colour::OutputPlanes::FirstOf(1), m_inputBands, m_inputType, EveryBlock,
                    [&](colour::ReadBlocks& blocks) -> HRESULT {
        const std::vector<double> weights = WeightsOf(m_parameters.Get(), m_inputBands);
        if (weights.empty())
            return E_INVALIDARG;
        const size_t maskBytes = blocks.MaskBytes();
        const PlaneView& out = blocks.out[0];
        std::memset(out.mask, 0xFF, maskBytes);
        std::vector<const void*> inputs;
        for (const InputPlane& plane : blocks.in) {
            inputs.push_back(plane.pixels);
            BasicFunction::IntersectMask(out.mask, plane.mask, static_cast<LONG>(maskBytes));
        }
        const rstPixelType outputType = ElementType(blocks.shape.type);
        if (outputType == PT_CHAR || outputType > PT_DOUBLE || outputType < PT_UCHAR)
            return E_FAIL;
        if (inputType == PT_CHAR || inputType > PT_DOUBLE || inputType < PT_UCHAR)
            return E_NOTIMPL;
        ThrowIfFailed(VisitRealPixelType(outputType, [&](auto outTag) {
            return VisitRealPixelType(inputType, [&](auto inTag) {
                using Out = typename decltype(outTag)::Value;
                WeightedSum<Out, typename decltype(inTag)::Value>(static_cast<Out*>(out.pixels), inputs, weights,
                                                                  out.mask, blocks.Count());
                return S_OK;
            });
        }));
        return S_OK;
    });
}
