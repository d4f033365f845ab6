// The platform's geometries as GDAL's OGR geometries, whose set operations run on GEOS: every
// polygon, line and topology computation of the geometry layer is OGR's, converted at this
// boundary and back.
//
// A polygon's rings enclose its area by the even-odd rule, whatever way they turn or cross: the
// OGR form of that area is the symmetric difference of the rings' own (valid) areas. Vertices must
// be finite, and those of areas (rings, polygons, envelopes) within +-1e100: another coordinate is
// E_INVALIDARG, thrown.
#pragma once

#include "interfaces/geometry.h"

#include <memory>

class OGRGeometry;
class PointParts;

namespace ogr_geometry {

// Any of the platform's geometries (point, envelope, path, ring, polyline, polygon), as a valid
// OGR geometry in its own coordinates; E_NOTIMPL for another kind.
std::unique_ptr<OGRGeometry> OgrOf(IGeometry* geometry);

// The parts of result of the dimension asked, as a new polygon (areas) or polyline (lines) with
// the spatial reference given; E_INVALIDARG for the dimension of points.
HRESULT PlatformGeometryOf(const OGRGeometry& result, toviGeometryDimension dimension, ISpatialReference* reference,
                           IGeometry** out);

// The operations behind ITopologicalOperator, IRelationalOperator, ICurve and IPolycurve, on the
// vertices of a polyline (rings false) or polygon (rings true).
enum class SetOperation { Intersection, Union, Difference };
HRESULT Combine(IGeometry* self, IGeometry* other, SetOperation operation, toviGeometryDimension dimension,
                IGeometry** result);
HRESULT Buffer(IGeometry* self, double distance, IGeometry** result);
// The part of geometry (an area or a line) within area, of geometry's dimension and in its
// spatial reference.
HRESULT PartWithin(IGeometry* geometry, IGeometry* area, IGeometry** part);
// True when no point of other lies outside self (boundary included); false for an empty either.
bool Covers(IGeometry* self, IGeometry* other);
double Length(const PointParts& parts, bool rings);
bool IsClosed(const PointParts& parts, bool rings);
void Densify(PointParts& parts, bool rings, double maxSegmentLength);
void Generalize(PointParts& parts, bool rings, double maxAllowableOffset);
void Simplify(PointParts& parts, bool rings);

}  // namespace ogr_geometry
