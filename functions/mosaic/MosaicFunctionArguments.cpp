/*
 * Fetches the stored raster info as a plain object, then queries it for the typed interface.
 */
#include "functions/mosaic/MosaicFunctionArguments.h"

#include "platform/framework/Variant.h"
#include "runtime/QueryOptional.h"

HRESULT MosaicFunctionArguments::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ComPtr<IUnknown> stored;
    // The status is dropped, so a value not stored still ends in S_OK.
    GetObject(c_rasterInfo, stored.Put());
    *info = QueryOptional<IRasterInfo>(stored.Get()).Detach();
    return S_OK;
}

