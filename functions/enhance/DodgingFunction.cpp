#include "functions/enhance/DodgingFunction.h"

#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelConvert.h"

namespace {

constexpr LONG c_referenceProperties = 12;

}  // namespace

DodgingFunction::DodgingFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Processed));
}

HRESULT DodgingFunction::get_RasterColorCorrection(IRasterColorCorrection** correction)
{
    // NULL while none is held is an answer as good as an object: S_OK both ways.
    const HRESULT hr = GetOutObject(m_correction, correction);
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT DodgingFunction::putref_RasterColorCorrection(IRasterColorCorrection* correction)
{
    m_correction = ComPtr<IRasterColorCorrection>(correction);
    return S_OK;
}

HRESULT DodgingFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IDodgingFunctionArguments>(arguments, [&](IDodgingFunctionArguments* typed) {
        if (!m_correction)
            return E_PENDING;
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input;
        BasicFunction::Open(value.Get(), input.Put());
        if (!input)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType type = PT_UNKNOWN;
        HRESULT hr = BindInput(input.Get(), c_referenceProperties, false, &info, &type);
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterface(input.Get(), &props));
        ThrowIfFailed(props->get_PixelType(&m_inputType));
        m_rasterId = 0;
        typed->get_RasterOID(&m_rasterId);
        hr = m_correction->PrepareRaster(nullptr, input.Get(), m_rasterId);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT DodgingFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // A Read that waited for the Bind alone would call a correction taken away after it
    // (putref_RasterColorCorrection(NULL)) through a NULL pointer and crash: without a correction
    // it answers E_PENDING, as before a Bind.
    return GuardedRead(topLeft, raster, block, m_inputType != PT_UNKNOWN && m_correction, {.needsRaster = true}, [&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        ThrowIfFailed(RequireInterface(block, &output));
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        const bool throughWork = shape.type != m_inputType;
        // Through the kept block, a read that fills nothing leaves a block with no valid pixel:
        // the pixels of the read before would be corrected again and delivered as this one's.
        HRESULT hr = throughWork ? ReadInput(topLeft, raster, shape, {.planes = shape.planes, .type = m_inputType})
                                 : m_helper->Read(topLeft, nullptr, raster, output.Get());
        if (FAILED(hr))
            return hr;
        IPixelBlock3* work = throughWork ? KeptInput() : output.Get();
        if (FAILED(hr = m_correction->CorrectBlock(raster, m_rasterId, topLeft, work)))
            return hr;
        // The conversion's failure is answered: the caller's block would hold nothing of the read.
        return throughWork ? Convert(work, output.Get()) : S_OK;
    });
}
