// The footprint of a raster: where its cells lie in map space.
#pragma once

#include "interfaces/dataset.h"

// A new polygon in the raster's spatial reference: the outline of its dataset's native extent
// carried forward through the raster's transformation, densified so that curved edges follow,
// or the raster's extent where it has no transformation (or the identity). Every band shares
// the footprint, so index selects nothing. E_POINTER for a NULL footprint, E_INVALIDARG for a
// NULL raster, E_FAIL when no point of the outline transforms; a failure of the raster's own
// calls else.
TOVI_PLATFORM_API HRESULT ComputeFootprint(IRaster* raster, LONG index, IGeometry** footprint);
// The footprint of the input an arguments object holds as its "Raster" value (the one input of
// most functions), or of arguments itself when it is no arguments object but a raster, a raster
// dataset or a name of one. E_POINTER for a NULL footprint; E_INVALIDARG for NULL arguments, or
// ones without such an input; the failure of opening the input else.
TOVI_PLATFORM_API HRESULT ComputeFootprint(IUnknown* arguments, LONG index, IGeometry** footprint);
