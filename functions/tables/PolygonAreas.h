// The areas of a geometry handed to the polygon rasterizer: what the rasterize function burns as
// polygons and the remap function claims as regions.
#pragma once

#include "interfaces/geometry.h"
#include "platform/raster/PolygonRasterizer.h"

namespace polygon_areas {

// Puts the areas of geometry into rasterizer, each carrying value: a segment collection (a polygon,
// or a polyline whose paths come back to their starts) as it is, after a copy of it has had its
// curves densified; an envelope as its rectangle; a geometry collection part by part, passing over
// the parts refused. E_INVALIDARG for NULL, an open or non-curve segment collection, one the
// rasterizer refuses, a curved one that cannot be copied or densified, and any other geometry; the
// failure of making an envelope's polygon or of densifying.
HRESULT Add(IGeometry* geometry, LONG value, PolygonRasterizer& rasterizer);

}  // namespace polygon_areas
