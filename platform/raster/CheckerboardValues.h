// The two colours of the checkerboard that stands in for a raster which cannot be read, painted by
// the constant function over the raster's stored description.
#pragma once

#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/framework/afcore.h"

namespace RasterUtil {

// One value per band of info (at least one): *first 0 and *second the largest value of its pixel
// type up to 255, so that the squares stand apart in every type and show on an 8-bit display.
// E_POINTER for a NULL out-pointer, E_INVALIDARG for no description.
TOVI_PLATFORM_API HRESULT QueryRasterCheckerboardValues(IRasterInfo* info, IDoubleArray** first, IDoubleArray** second);

}  // namespace RasterUtil
