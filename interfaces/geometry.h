// Geometry values, spatial references and geodata transformations.
//
// Coordinates are doubles. An empty point or envelope has NaN coordinates; a path, ring, polyline
// or polygon is empty while it has no vertex. Spatial references are shared between the
// geometries that carry them (a reference is held, never a copy made); NULL means none.
#pragma once

#include "platform/win/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IGeometry, "DBECE400-97DF-49D2-8953-5ADAFD7F277B")
TOVI_DECLARE_IID(IGeometry3, "EA20C202-EE40-4EFD-B708-90806F9B634A")
TOVI_DECLARE_IID(IPnt, "B9A07841-9A5F-4219-ABCD-7821156EC2E6")
TOVI_DECLARE_IID(IPoint, "E6BE869D-85BD-4732-B04E-C307887651AC")
TOVI_DECLARE_IID(IEnvelope, "7B4FA50A-2B0D-4972-B506-84F42A1B8669")
TOVI_DECLARE_IID(IRelationalOperator, "1738554C-D98C-40D8-B151-DA1F2394B59D")
TOVI_DECLARE_IID(IArea, "027CC9DB-D0EE-4319-ACAB-F40E6B126E4F")
TOVI_DECLARE_IID(IPointCollection, "C8AB3E02-0FBD-4D3F-BA46-EB165B841B01")
TOVI_DECLARE_IID(IGeometryCollection, "38D2F542-9F25-4984-BF54-94591CA06ACD")
TOVI_DECLARE_IID(IPath, "7E074B99-5718-4FFD-802B-692FB996CE35")
TOVI_DECLARE_IID(IRing, "8C4376A7-0E45-4771-8790-78E2229B5ED6")
TOVI_DECLARE_IID(IPolyline, "396B9540-4D06-4027-A6B9-188BFB907557")
TOVI_DECLARE_IID(IPolygon, "6270E28C-8506-4266-B384-4E2AD372FD1A")
TOVI_DECLARE_IID(ISpatialReference, "97187FF0-9496-4F51-A2E2-8CF789FB9847")
TOVI_DECLARE_IID(IGeographicCoordinateSystem, "337FD2D0-D878-429E-93E9-C493BB751370")
TOVI_DECLARE_IID(IGeographicCoordinateSystem2, "FB32BC35-8CD0-4EA7-B0CD-4F848BC9628F")
TOVI_DECLARE_IID(IProjectedCoordinateSystem, "82E78AB1-D3DB-4558-BACA-37BCA2807E58")
TOVI_DECLARE_IID(IUnknownCoordinateSystem, "A83271A4-EC73-4582-ABBC-D7FDB94217EC")
TOVI_DECLARE_IID(IControlPrecision2, "BEC7B5EC-88EB-49EE-8D69-3162F7A87AA3")
TOVI_DECLARE_IID(ISpatialReferenceResolution, "F57D3985-062F-449C-A71E-BEE663494533")
TOVI_DECLARE_IID(ISpatialReferenceTolerance, "2D5F8D1E-696F-4B28-AC2F-27A56E055BC1")
TOVI_DECLARE_IID(ISpatialReferenceFactory, "DDE6758C-099D-4FCA-9EF3-81A31E77932A")
TOVI_DECLARE_IID(ISpatialReferenceFactory2, "B7886857-866F-48F9-AF4D-3ADEF3C1125C")
TOVI_DECLARE_IID(IGeodataXform, "07AF7947-A4C9-4CDF-B2B1-F8EE25C474B2")
TOVI_DECLARE_IID(IIdentityXform, "86622FCE-2D40-4EEF-815B-EBF53E162B34")
TOVI_DECLARE_IID(IAffineTransformation2D, "D728AEAD-8AE8-491A-9697-47DEABC09666")
TOVI_DECLARE_IID(ICurve, "11CC1627-A1C5-49A2-9005-F076BBCBD9D1")
TOVI_DECLARE_IID(IPolycurve, "BF2985D0-5490-4009-854F-708E27B6F054")
TOVI_DECLARE_IID(ITopologicalOperator, "C18C1163-310D-45B1-9E31-CF6DF8871A15")
TOVI_DECLARE_IID(ISegmentCollection, "87EBC735-9F90-43DC-8009-5F1016485224")

TOVI_DECLARE_CLSID(Pnt, "294A4C3B-25FE-4002-9728-E3A13F8A0ED2")
TOVI_DECLARE_CLSID(Point, "974568D2-0B00-4A06-963E-DF3D4F2C4CD1")
TOVI_DECLARE_CLSID(Envelope, "207F1B52-DA62-444D-A9FF-F6E6BF24645E")
TOVI_DECLARE_CLSID(Path, "ED85F87F-6B2A-461F-A938-15EC81EA0910")
TOVI_DECLARE_CLSID(Ring, "967C1E52-D752-4C0C-A542-7D58D8D0F796")
TOVI_DECLARE_CLSID(Polyline, "4C08F719-46FF-419E-A447-D946C87879CA")
TOVI_DECLARE_CLSID(Polygon, "CE9EA399-D2B2-4878-B415-5631E980B197")
TOVI_DECLARE_CLSID(GeographicCoordinateSystem, "67FE2477-46C0-4064-BAAD-FB176AF79333")
TOVI_DECLARE_CLSID(ProjectedCoordinateSystem, "3713BAF2-F687-4A63-B567-F696FEA63CEA")
TOVI_DECLARE_CLSID(UnknownCoordinateSystem, "9AADBE5A-D300-457F-86BE-B58118D80AC3")
TOVI_DECLARE_CLSID(SpatialReferenceEnvironment, "DA7C141F-8AAC-4BE4-97C1-8B7CECC98B0D")
TOVI_DECLARE_CLSID(IdentityXform, "6D53B41A-A395-4589-8FBC-A2DB438345C8")
TOVI_DECLARE_CLSID(AffineTransformation2D, "F158741B-6345-4B6B-B558-B979A3723EC2")

// Plain coordinate records, packed as arrays of doubles.
struct WKSPoint {
    double X;
    double Y;
};
struct WKSPointZ {
    double X;
    double Y;
    double Z;
};
struct WKSEnvelope {
    double XMin;
    double YMin;
    double XMax;
    double YMax;

    // True unless the two share at least a point (touching edges are shared). An envelope with a
    // NaN coordinate shares no point with any other.
    bool Disjoint(const WKSEnvelope& other) const
    {
        const bool overlap = XMin <= other.XMax && other.XMin <= XMax && YMin <= other.YMax && other.YMin <= YMax;
        return !overlap;
    }
};
static_assert(sizeof(WKSPoint) == 16 && sizeof(WKSPointZ) == 24 && sizeof(WKSEnvelope) == 32);

enum toviGeometryType : LONG {
    toviGeometryNull = 0,
    toviGeometryPoint = 1,
    toviGeometryMultipoint = 2,
    toviGeometryPolyline = 3,
    toviGeometryPolygon = 4,
    toviGeometryEnvelope = 5,
    toviGeometryPath = 6,
    toviGeometryRing = 11,
};

// Forward: from the native (pixel or source) space into map space; reverse: back.
enum toviTransformDirection : LONG {
    toviTransformForward = 0,
    toviTransformReverse = 1,
};

struct IEnvelope;
struct IPoint;
struct ISpatialReference;

struct IGeometry : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_GeometryType(toviGeometryType* type) = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    // Assigns the spatial reference without changing the coordinates.
    virtual HRESULT putref_SpatialReference(ISpatialReference* spatialReference) = 0;
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* empty) = 0;
    virtual HRESULT SetEmpty() = 0;
    // Writes the bounds and the spatial reference of the geometry into target.
    virtual HRESULT QueryEnvelope(IEnvelope* target) = 0;
    // A new envelope of the bounds.
    virtual HRESULT get_Envelope(IEnvelope** envelope) = 0;
    // Moves the coordinates into target (in place) and takes target as the spatial reference.
    // When either side is missing or an unknown coordinate system, or both are the same, only the
    // spatial reference changes. E_INVALIDARG for a NULL target; a failed transformation leaves
    // the geometry unchanged and answers E_FAIL.
    virtual HRESULT Project(ISpatialReference* target) = 0;
};

struct IGeometry3 : IGeometry {
    using InterfaceBase = IGeometry;
    virtual HRESULT QueryWKSCoords(WKSEnvelope* bounds) = 0;
};

// A pair of numbers: a raster position, a size or a cell size. A new one is (0, 0).
struct IPnt : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_X(double* x) = 0;
    virtual HRESULT put_X(double x) = 0;
    virtual HRESULT get_Y(double* y) = 0;
    virtual HRESULT put_Y(double y) = 0;
    virtual HRESULT SetCoords(double x, double y) = 0;
    virtual HRESULT QueryCoords(double* x, double* y) = 0;
};

// A point geometry. A new one is empty (NaN coordinates, Z 0).
struct IPoint : IGeometry {
    using InterfaceBase = IGeometry;
    virtual HRESULT get_X(double* x) = 0;
    virtual HRESULT put_X(double x) = 0;
    virtual HRESULT get_Y(double* y) = 0;
    virtual HRESULT put_Y(double y) = 0;
    virtual HRESULT get_Z(double* z) = 0;
    virtual HRESULT put_Z(double z) = 0;
    virtual HRESULT PutCoords(double x, double y) = 0;
    virtual HRESULT QueryCoords(double* x, double* y) = 0;
};

// An axis-parallel rectangle. A new one is empty; coordinates are kept as they are put.
struct IEnvelope : IGeometry {
    using InterfaceBase = IGeometry;
    virtual HRESULT get_XMin(double* value) = 0;
    virtual HRESULT put_XMin(double value) = 0;
    virtual HRESULT get_YMin(double* value) = 0;
    virtual HRESULT put_YMin(double value) = 0;
    virtual HRESULT get_XMax(double* value) = 0;
    virtual HRESULT put_XMax(double value) = 0;
    virtual HRESULT get_YMax(double* value) = 0;
    virtual HRESULT put_YMax(double value) = 0;
    // XMax - XMin and YMax - YMin (NaN when empty).
    virtual HRESULT get_Width(double* width) = 0;
    virtual HRESULT get_Height(double* height) = 0;
    virtual HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) = 0;
    virtual HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) = 0;
    // New points at (XMin, YMax) and (XMin, YMin) with the envelope's spatial reference.
    virtual HRESULT get_UpperLeft(IPoint** corner) = 0;
    virtual HRESULT get_LowerLeft(IPoint** corner) = 0;
    // Moves each side outward by dx (left and right) and dy (top and bottom); as a ratio the
    // width and height are multiplied by dx and dy about the centre. An empty envelope stays empty.
    virtual HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) = 0;
    // Grows to cover other (taken into this envelope's spatial reference first); an empty other
    // changes nothing. An envelope without a spatial reference takes other's.
    virtual HRESULT Union(IEnvelope* other) = 0;
    // Shrinks to the part shared with other; no shared part leaves the envelope empty.
    virtual HRESULT Intersect(IEnvelope* other) = 0;
};

// The vertices of a path or ring, or of all the parts of a polyline or polygon in part order.
// Vertices are kept as they are given: a ring need not repeat its first vertex at the end (its
// closing segment is implied).
struct IPointCollection : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PointCount(LONG* count) = 0;
    // A new point at the vertex, with the geometry's spatial reference; E_INVALIDARG for an index
    // out of range.
    virtual HRESULT get_Point(LONG index, IPoint** point) = 0;
    // Copies count vertices from index on into points; E_INVALIDARG when they are not all there.
    virtual HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* points) = 0;
    // Appends count vertices to the last part (a polyline or polygon without parts gets its first
    // one). E_INVALIDARG for a negative count, or one that would take the vertices past 2^31 - 1.
    virtual HRESULT AddWKSPoints(LONG count, const WKSPoint* points) = 0;
};

// The parts of a polyline (paths) or polygon (rings). Parts are held by value: the geometry
// never hands out or keeps the part objects themselves.
struct IGeometryCollection : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_GeometryCount(LONG* count) = 0;
    // A new path or ring holding the vertices of the part at index, with the spatial reference of
    // the whole; E_INVALIDARG for an index out of range.
    virtual HRESULT get_Geometry(LONG index, IGeometry** part) = 0;
    // Appends a copy of the vertices of part as a new part, coordinates as they are (part's
    // spatial reference plays no role). E_INVALIDARG for a NULL or empty part, or a part of the
    // other kind (a polyline takes paths, a polygon rings).
    virtual HRESULT AddGeometry(IGeometry* part) = 0;
};

// A chain of vertices joined by straight segments (a part of a polyline).
struct IPath : IGeometry {
    using InterfaceBase = IGeometry;
};

// A closed chain of vertices joined by straight segments (a part of a polygon).
struct IRing : IGeometry {
    using InterfaceBase = IGeometry;
};

// Paths (IGeometryCollection), their vertices (IPointCollection), length and densifying
// (IPolycurve), set operations (ITopologicalOperator) and segments (ISegmentCollection).
struct IPolyline : IGeometry {
    using InterfaceBase = IGeometry;
};

// Rings (IGeometryCollection), their vertices (IPointCollection), area and centroid (IArea),
// containment (IRelationalOperator), perimeter and densifying (IPolycurve), set operations
// (ITopologicalOperator) and segments (ISegmentCollection). The interior follows the even-odd rule: a point
// lies inside when a ray from it crosses the rings an odd number of times, so a ring inside
// another is a hole whatever the direction of either.
struct IPolygon : IGeometry {
    using InterfaceBase = IGeometry;
};

struct IRelationalOperator : IUnknown {
    using InterfaceBase = IUnknown;
    // True when every point of other lies inside or on the boundary; an empty geometry neither
    // contains nor is contained. Other is taken into this geometry's spatial reference first. A
    // polygon answers for points, envelopes, polylines and polygons; E_NOTIMPL for other kinds.
    virtual HRESULT Contains(IGeometry* other, VARIANT_BOOL* contains) = 0;
};

// The kind of geometry a topological operation answers: points, lines or areas.
enum toviGeometryDimension : LONG {
    toviGeometry0Dimension = 1,
    toviGeometry1Dimension = 2,
    toviGeometry2Dimension = 4,
};

// The length of a path, ring, polyline or polygon (the rings' perimeters: a ring's closing
// segment counts) and whether every part ends where it starts (a ring always does). An empty
// geometry has length 0 and is not closed.
struct ICurve : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Length(double* length) = 0;
    virtual HRESULT get_IsClosed(VARIANT_BOOL* closed) = 0;
};

// Polylines and polygons (all segments straight).
struct IPolycurve : ICurve {
    using InterfaceBase = ICurve;
    // Adds vertices along each segment so that none is longer than maxSegmentLength; the existing
    // vertices stay. maxDeviation bounds the distance to curved segments, of which there are none
    // here. A length of 0 or less changes nothing (every segment is straight already); a NaN or
    // infinite one is E_INVALIDARG, as is one that would take the vertex count past 2^31 - 1.
    virtual HRESULT Densify(double maxSegmentLength, double maxDeviation) = 0;
    // Removes vertices that lie within maxAllowableOffset of the line through their neighbours
    // (Douglas-Peucker, keeping the parts from crossing one another); E_INVALIDARG for a negative
    // or non-finite offset.
    virtual HRESULT Generalize(double maxAllowableOffset) = 0;
};

// Set operations of polylines and polygons, on GEOS. Polygon interiors follow the even-odd rule
// (IPolygon), whichever way their rings turn or cross. other is taken into this geometry's
// spatial reference first, and the result carries this geometry's spatial reference. Results are
// new geometries: a polygon for an area result, a polyline for a line result (an empty one when
// nothing is left). E_INVALIDARG for a NULL or non-finite other; E_FAIL when GEOS fails.
struct ITopologicalOperator : IUnknown {
    using InterfaceBase = IUnknown;
    // The part shared with other, of the dimension asked (toviGeometry2Dimension: a polygon;
    // toviGeometry1Dimension: a polyline); E_INVALIDARG for a dimension this geometry cannot give.
    virtual HRESULT Intersect(IGeometry* other, toviGeometryDimension dimension, IGeometry** result) = 0;
    virtual HRESULT Union(IGeometry* other, IGeometry** result) = 0;
    // This geometry less other.
    virtual HRESULT Difference(IGeometry* other, IGeometry** result) = 0;
    // The polygon of the points within distance of this geometry (a negative distance shrinks a
    // polygon); E_INVALIDARG for a non-finite distance.
    virtual HRESULT Buffer(double distance, IGeometry** result) = 0;
    // Rewrites the geometry in place so that its parts do not cross: a polygon becomes outer rings
    // and holes that enclose the same area by the even-odd rule.
    virtual HRESULT Simplify() = 0;
};

// The segments of a polyline or polygon.
struct ISegmentCollection : IUnknown {
    using InterfaceBase = IUnknown;
    // Replaces the parts by one part round the envelope, anticlockwise from the lower left (a
    // polyline's path ends where it starts); an empty envelope empties the geometry. The spatial
    // reference stays the geometry's.
    virtual HRESULT SetRectangle(IEnvelope* envelope) = 0;
    // S_OK when a segment is curved, S_FALSE when every segment is straight (always, here).
    virtual HRESULT HasNonLinearSegments() = 0;
};

struct IArea : IUnknown {
    using InterfaceBase = IUnknown;
    // Zero for an empty geometry.
    virtual HRESULT get_Area(double* area) = 0;
    // A new point at the centre of mass (empty for an empty geometry; the centre of the bounds for
    // a polygon without area).
    virtual HRESULT get_Centroid(IPoint** centroid) = 0;
};

// A coordinate system. Geographic ones answer IGeographicCoordinateSystem, projected ones
// IProjectedCoordinateSystem, and the unknown coordinate system (no georeference) answers
// IUnknownCoordinateSystem. Use IsSameSpatialReference to compare two.
struct ISpatialReference : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    // The EPSG code, 0 when the system has none.
    virtual HRESULT get_FactoryCode(LONG* code) = 0;
    // The definition as WKT (empty for the unknown coordinate system).
    virtual HRESULT ExportToWKT(BSTR* wkt) = 0;
    // Whether the system holds an xy precision of its own: S_OK once it has an xy resolution
    // (ISpatialReferenceResolution), S_FALSE before.
    virtual HRESULT HasXYPrecision() = 0;
};

struct IGeographicCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
};
// A geographic coordinate system told the extent of data it is to describe (in its own units):
// its horizon then takes in those longitudes too, so that data kept from 0 to 360 degrees, say,
// is not cut at the antimeridian. E_INVALIDARG for NULL or bounds that are not ordered finite
// numbers.
struct IGeographicCoordinateSystem2 : IGeographicCoordinateSystem {
    using InterfaceBase = IGeographicCoordinateSystem;
    virtual HRESULT SetExtentHint(WKSEnvelope* extent) = 0;
};
struct IProjectedCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
};
struct IUnknownCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
};

// The xy precision of a spatial reference: a precision flag, an xy resolution (the smallest step
// between coordinates it tells apart) and an xy tolerance (the distance within which coordinates
// count as one), in the system's units. Every platform system answers the three interfaces.
// None of it is part of the definition: it is not compared. The stream and XML forms keep it, so
// a copy made through them has the precision of its original; a new system, and one loaded from
// a form that holds none, is not precise and has neither a resolution nor a tolerance.
//
// A system flagged precise holds coordinates to its units' default resolution; one that is not,
// only to a thousand times that.
struct IControlPrecision2 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Precise(VARIANT_BOOL* precise) = 0;
    virtual HRESULT put_Precise(VARIANT_BOOL precise) = 0;
};

// The default resolution of a system's units is 0.0001 of its unit for a projected or unknown
// system (a tenth of a millimetre in metres) and 0.000000001 of its unit for a geographic one
// (about a tenth of a millimetre on the ground in degrees).
struct ISpatialReferenceResolution : IUnknown {
    using InterfaceBase = IUnknown;
    // The xy resolution becomes the default of the system's units.
    virtual HRESULT SetDefaultXYResolution() = 0;
    // A system not flagged precise takes no resolution finer than a thousand times its units'
    // default: a finer one is coarsened to that. S_FALSE, nothing changed, while it has none.
    virtual HRESULT FitXYResolutionToPrecision() = 0;
    // S_FALSE and 0 while the system has none.
    virtual HRESULT get_XYResolution(double* resolution) = 0;
};

struct ISpatialReferenceTolerance : IUnknown {
    using InterfaceBase = IUnknown;
    // The xy tolerance becomes ten times the xy resolution (ten times the units' default
    // resolution fitted to the precision flag while the system has none).
    virtual HRESULT SetDefaultXYTolerance() = 0;
    // S_FALSE and 0 while the system has none.
    virtual HRESULT get_XYTolerance(double* tolerance) = 0;
};

// Makes spatial references (SpatialReferenceEnvironment). Unknown codes answer E_INVALIDARG, as
// do codes of the wrong kind.
struct ISpatialReferenceFactory : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT CreateGeographicCoordinateSystem(LONG code, IGeographicCoordinateSystem** system) = 0;
    virtual HRESULT CreateProjectedCoordinateSystem(LONG code, IProjectedCoordinateSystem** system) = 0;
};

struct ISpatialReferenceFactory2 : ISpatialReferenceFactory {
    using InterfaceBase = ISpatialReferenceFactory;
    // A geographic or projected system of the EPSG code.
    virtual HRESULT CreateSpatialReference(LONG code, ISpatialReference** system) = 0;
    // A geographic or projected system from a WKT definition (WKT1 or WKT2).
    virtual HRESULT CreateSpatialReferenceFromWKT(LPCWSTR wkt, ISpatialReference** system) = 0;
};

// A transformation between a native space and map space, whose map space has a spatial
// reference.
struct IGeodataXform : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* spatialReference) = 0;
    // Transforms count points in place.
    virtual HRESULT Transform(toviTransformDirection direction, LONG count, WKSPoint* points) = 0;
    // Replaces the envelope by the bounds of its transformed outline; an empty one stays empty.
    virtual HRESULT TransformEnvelope(toviTransformDirection direction, IEnvelope* envelope) = 0;
    // Transforms a cell of size (cellX, cellY) at the centre of envelope (the origin when NULL)
    // and answers the size of the transformed cell's bounds.
    virtual HRESULT TransformCellsize(toviTransformDirection direction, double* cellX, double* cellY,
                                      IEnvelope* envelope) = 0;
};

// Marks a transformation that leaves coordinates unchanged.
struct IIdentityXform : IUnknown {
    using InterfaceBase = IUnknown;
};

// A two-dimensional affine transformation (the AffineTransformation2D class also answers
// IGeodataXform: forward is the transformation, reverse its inverse). A new one is the identity.
struct IAffineTransformation2D : IUnknown {
    using InterfaceBase = IUnknown;
    // The transformation that maps from onto to (scale and translation); E_INVALIDARG for an
    // empty or flat envelope.
    virtual HRESULT DefineFromEnvelopes(IEnvelope* from, IEnvelope* to) = 0;
};

// ---- Chains of transformations and sensor models ------------------------------------------------

TOVI_DECLARE_IID(ICompositeXform, "AF6B9E5E-5C1F-445A-AA0A-E08CFF9164BD")
TOVI_DECLARE_IID(IApproximationXform, "2157173D-C5E2-4949-834B-C4003A14309A")
TOVI_DECLARE_IID(ISensorXform, "28870DC1-A52B-43AB-8B16-85E124E55A5F")
TOVI_DECLARE_CLSID(CompositeXform, "1B4894F8-60D9-4D8B-8D9A-C38E2D48B643")
TOVI_DECLARE_CLSID(ApproximationXform, "EA829A62-A140-40BB-B7E2-F7C220DF4A44")
TOVI_DECLARE_CLSID(SensorXform, "6AFCD122-78B2-4903-90A3-C998EC833293")

struct IRasterDataset;

// Transformations applied one after another: forward runs them in order, reverse backwards; the
// map space is the last one's (its spatial reference becomes the chain's when it is added).
struct ICompositeXform : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, IGeodataXform** xform) = 0;
    virtual HRESULT Add(IGeodataXform* xform) = 0;
    // Puts xform at index, in front of the element there (at the count it is added).
    virtual HRESULT Insert(LONG index, IGeodataXform* xform) = 0;
};

// A transformation standing for another (the one it approximates), whose spatial reference it
// takes when put.
struct IApproximationXform : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    virtual HRESULT putref_GeodataXform(IGeodataXform* xform) = 0;
};

// A sensor model: a ground transformation from image to map space, displaced by the terrain
// height along the sensor's look direction (shiftX, shiftY map units per unit of height). The
// height at a map point is the DEM's value there (else the constant elevation), times the
// elevation factor, plus the elevation offset.
struct ISensorXform : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT DefineModel(IGeodataXform* ground, double shiftX, double shiftY) = 0;
    virtual HRESULT get_CorrectGeoid(VARIANT_BOOL* correct) = 0;
    virtual HRESULT put_CorrectGeoid(VARIANT_BOOL correct) = 0;
    virtual HRESULT get_DEM(IRasterDataset** dem) = 0;
    virtual HRESULT putref_DEM(IRasterDataset* dem) = 0;
    virtual HRESULT get_ZFactor(double* factor) = 0;
    virtual HRESULT put_ZFactor(double factor) = 0;
    virtual HRESULT get_ZOffset(double* offset) = 0;
    virtual HRESULT put_ZOffset(double offset) = 0;
    virtual HRESULT get_ConstantZ(double* z) = 0;
    virtual HRESULT put_ConstantZ(double z) = 0;
};

// ---- Polynomial transformations -----------------------------------------------------------------

TOVI_DECLARE_IID(IPolynomialXform, "76A05155-03F4-4011-86B8-8FCA56CEE5A5")
TOVI_DECLARE_CLSID(PolynomialXform, "3B35C12A-E789-4F72-9ACB-9AC710C30D9D")

// A polynomial transformation of order 1 to 3 from native to map space, fitted by least squares
// to control points; reverse is the exact inverse of forward where forward can be inverted. A new
// one is the identity of order 1.
struct IPolynomialXform : IUnknown {
    using InterfaceBase = IUnknown;
    // Fits the polynomial of order that takes each from point to its to point. E_INVALIDARG for an
    // order outside 1..3, NULL points, fewer points than the order has terms (3, 6, 10), a
    // coordinate that is no number, or points placed so that the fit or its inverse is not
    // determined (collinear, repeated); the transformation is then left as it was.
    virtual HRESULT DefineFromControlPoints(LONG order, LONG count, const WKSPoint* from, const WKSPoint* to) = 0;
    virtual HRESULT get_Order(LONG* order) = 0;
};

// ---- Triangulated surfaces ----------------------------------------------------------------------

TOVI_DECLARE_IID(ITinEditInternal, "6D8B7D5B-9D8C-4B74-9DF5-3DEC1DE168F7")
TOVI_DECLARE_IID(ITinEdit, "B3C3CC30-6FC6-468C-A050-E87AC32E9AB2")
TOVI_DECLARE_IID(ITinAdvanced, "82C609EA-A35C-4E50-AAD6-101EB44538EC")
TOVI_DECLARE_IID(ITinAdvanced2, "62397E73-9666-46F8-B324-6C245076808B")
TOVI_DECLARE_IID(ISurfaceInternal, "D613CBAE-F80A-42DD-A399-07FADB9C7215")
TOVI_DECLARE_CLSID(Tin, "1B93B827-10F0-4C8C-AF3C-DBA70D857E86")

// Building a triangulated surface: points (x, y, z) added, then the Delaunay triangulation
// completed over an envelope. A point at the (x, y) of one added before keeps the first.
struct ITinEditInternal : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT AddPointsZ(LONG count, const WKSPointZ* points) = 0;
    virtual HRESULT CompleteTriangulation(IEnvelope* extent, VARIANT_BOOL complete) = 0;
};

// Storing a surface: a folder at path (written whole or not at all); without overwrite an existing
// folder is E_FAIL.
struct ITinEdit : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SaveAs(LPCWSTR path, VARIANT overwrite) = 0;
    virtual HRESULT StopEditing(VARIANT_BOOL save) = 0;
};

// Opening a stored surface (E_FAIL when there is none at path), and its triangle count: positive
// exactly when it answers values.
struct ITinAdvanced : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Open(LPCWSTR path) = 0;
    virtual HRESULT get_DataElementCount(LONG* count) = 0;
};

// The value of the plane of the triangle holding (x, y); NaN outside the triangulation.
struct ITinAdvanced2 : ITinAdvanced {
    using InterfaceBase = ITinAdvanced;
    virtual HRESULT GetLinearValue(double x, double y, double* z) = 0;
};

// The natural-neighbour (Sibson) value at (x, y); NaN outside the triangulation's hull.
struct ISurfaceInternal : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetNaturalNeighborValue(double x, double y, double* z) = 0;
};
