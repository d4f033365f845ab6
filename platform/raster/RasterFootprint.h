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
// dataset or a name of one. A function raster dataset handed itself gives its chain's footprint in
// its function's space, before the dataset's own transformation: the function's own footprint, or
// else the outline of the dataset's native extent (E_PENDING while it is unbound). E_POINTER for a
// NULL footprint; E_INVALIDARG for NULL arguments, or ones without such an input; the failure of
// opening the input else.
TOVI_PLATFORM_API HRESULT ComputeFootprint(IUnknown* arguments, LONG index, IGeometry** footprint);
// A new geometry: geometry (an area or a line) carried through xform in direction, its edges
// densified first so that curved transformations are followed; forward, it takes xform's spatial
// reference. No transformation, or the identity, gives a copy. index selects nothing. E_POINTER
// for a NULL footprint, E_INVALIDARG for a NULL geometry or a point, E_FAIL when a vertex does not
// transform.
TOVI_PLATFORM_API HRESULT ComputeFootprint(IGeodataXform* xform, toviTransformDirection direction,
                                           IGeometry* geometry, LONG index, IGeometry** footprint);
