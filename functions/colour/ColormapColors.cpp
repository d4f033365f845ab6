#include "functions/colour/ColormapColors.h"

#include "platform/framework/Variant.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/win/ComPtr.h"
#include "runtime/RequireInterface.h"

namespace colour {

HRESULT ReadColormap(IRaster* raster, ColormapColors* out)
{
    // The offset goes with the colours: one kept from an earlier colormap would shift every colour
    // of a colormap that gives no value range of its own.
    out->colors.clear();
    out->offset = 0;
    ComPtr<IRaster2> raster2;
    if (const HRESULT hr = RequireInterface(raster, &raster2); FAILED(hr))
        return hr;
    ComPtr<IRasterColormap> colormap;
    if (FAILED(raster2->get_Colormap(colormap.Put())) || !colormap)
        return S_FALSE;
    if (auto ranged = QueryTo<IRasterColormap4>(colormap.Get())) {
        LONG last = 0;
        ThrowIfFailed(ranged->QueryValueRange(&out->offset, &last));
    }
    Variant colors;
    ThrowIfFailed(colormap->get_Colors(&colors));
    for (LONG color : VectorFromVariant<LONG>(colors, {VT_I4, VT_UI4}))
        out->colors.push_back(static_cast<std::uint32_t>(color));
    return out->Empty() ? S_FALSE : S_OK;
}

}  // namespace colour
