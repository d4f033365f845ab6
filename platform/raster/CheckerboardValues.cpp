/*
 * Turns a raster description's band count and pixel type into two new double arrays of equal
 * length, which the caller then owns.
 */
#include "platform/raster/CheckerboardValues.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/RunningObject.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <algorithm>

namespace {

ComPtr<IDoubleArray> Repeated(double value, LONG count)
{
    auto values = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(values->Add(value));
    return values;
}

}  // namespace

namespace RasterUtil {

HRESULT QueryRasterCheckerboardValues(IRasterInfo* info, IDoubleArray** first, IDoubleArray** second)
{
    if (!first || !second)
        return E_POINTER;
    *first = *second = nullptr;
    // Both outputs are cleared before this check, so a refused description leaves NULL in each.
    if (!info)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG bands = 1;
        rstPixelType type = PT_UCHAR;
        info->get_BandCount(&bands);
        info->get_PixelType(&type);
        double lowest = 0, highest = 255;
        QueryMinMax(type, &lowest, &highest);
        // A count below one still yields one value. A type reaching 65535 gets 255 as its second
        // value, one reaching 127 gets 127.
        bands = std::max<LONG>(bands, 1);
        *first = Repeated(0, bands).Detach();
        *second = Repeated(std::min(highest, 255.0), bands).Detach();
        return S_OK;
    });
}

}  // namespace RasterUtil
