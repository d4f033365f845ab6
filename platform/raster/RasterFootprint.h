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
