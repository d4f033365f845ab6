/*
 * Wraps the free pixel conversion function as a stateless COM object that reports its own class
 * identifier.
 */
#include "platform/raster/PyramidPixelConverter.h"

#include "platform/raster/PixelConvert.h"
#include "platform/win/PlatformClass.h"

HRESULT PyramidPixelConverter::Convert(IPixelBlock3* source, IPixelBlock3* target)
{
    // Without the leading :: this method would call itself without end.
    return ::Convert(source, target);
}

HRESULT PyramidPixelConverter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_PyramidPixelConverter;
    return S_OK;
}

TOVI_PLATFORM_CLASS(CLSID_PyramidPixelConverter, PyramidPixelConverter)
