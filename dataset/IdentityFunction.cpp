#include "dataset/IdentityFunction.h"

#include "platform/framework/AfStream.h"

namespace {

constexpr ResourceTexts c_texts{.name = 2633, .description = 2634};

}  // namespace

IdentityFunction::IdentityFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, c_texts) {}

HRESULT IdentityFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IUnknown>(arguments, [&](IUnknown* input) {
        ComPtr<IRaster> raster;
        BasicFunction::Open(input, raster.Put());
        if (!raster)
            return E_INVALIDARG;
        if (!m_helper)
            return E_PENDING;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        return m_helper->Bind(raster.Get());
    });
}

HRESULT IdentityFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_helper != nullptr); hr != S_OK)
        return hr;
    return ReadInputBands(topLeft, raster, block);
}
