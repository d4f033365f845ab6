#include "functions/mosaic/MosaicFunctionArguments.h"

#include "platform/framework/Variant.h"

HRESULT MosaicFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_rasterInfo, stored.Put());
    if (stored) {
        const HRESULT hr = stored->QueryInterface(IID_IRasterInfo, reinterpret_cast<void**>(info));
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IID_IRasterInfo, hr);
    }
    return S_OK;
}

