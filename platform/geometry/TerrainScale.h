// Scales of terrain computations: a cell size taken from one spatial reference into another,
// and the scale factor of a Mercator projection at a northing.
#pragma once

#include "interfaces/geometry.h"

// Converts cellX x cellY, a cell of the spatial reference from, into the size of the same cell in
// to, measured at the centre of the part of extent (in from; the origin when extent is NULL)
// within to's horizon, or of the whole extent when none of it is. Where that point is a singular
// point of the transformation (a pole, a seam), where a cell half as big does not measure about
// half as much, the cell is measured instead at the centre of the first of the left, right,
// lower and upper halves of that part (of from's horizon when extent is NULL) where it does.
// Unchanged, and S_OK, when either reference is NULL or unknown or both are the same; E_FAIL,
// with the size unchanged, when no transformation exists or the cell measures as no finite
// positive size, at that point and beside it.
TOVI_PLATFORM_API HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                                          IEnvelope* extent);
// The same measured within the bounds of extent.
TOVI_PLATFORM_API HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                                          const WKSEnvelope& extent);

namespace MercatorUtil {
// The scale factor of the spherical (web) Mercator projection at the map northing y (metres):
// cosh(y / R), the secant of the latitude, for R = 6378137 m. E_POINTER for a NULL factor.
TOVI_PLATFORM_API HRESULT LookupScaleFactor(double y, double* factor);
}  // namespace MercatorUtil
