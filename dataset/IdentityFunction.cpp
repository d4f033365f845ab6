/*
 * Opens the bind arguments as a raster and binds the helper to it, with band selection switched
 * on.
 */
#include "dataset/IdentityFunction.h"

#include "platform/framework/AfStream.h"

IdentityFunction::IdentityFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{}) {}

HRESULT IdentityFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IUnknown>(arguments, [&](IUnknown* input) {
        ComPtr<IRaster> raster;
        BasicFunction::Open(input, raster.Put());
        // An Open that yields no raster ends here, before the helper is touched.
        if (!raster)
            return E_INVALIDARG;
        if (!m_helper)
            return E_PENDING;
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        return m_helper->Bind(raster.Get());
    });
}
