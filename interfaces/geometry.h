// Geometry values, spatial references and geodata transformations.
//
// Coordinates are doubles. An empty geometry has NaN coordinates. Spatial references are shared
// between the geometries that carry them (a reference is held, never a copy made); NULL means none.
#pragma once

#include "interfaces/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IGeometry, "DBECE400-97DF-49D2-8953-5ADAFD7F277B")
TOVI_DECLARE_IID(IGeometry3, "EA20C202-EE40-4EFD-B708-90806F9B634A")
TOVI_DECLARE_IID(IPnt, "B9A07841-9A5F-4219-ABCD-7821156EC2E6")
TOVI_DECLARE_IID(IPoint, "E6BE869D-85BD-4732-B04E-C307887651AC")
TOVI_DECLARE_IID(IEnvelope, "7B4FA50A-2B0D-4972-B506-84F42A1B8669")
TOVI_DECLARE_IID(IRelationalOperator, "1738554C-D98C-40D8-B151-DA1F2394B59D")
TOVI_DECLARE_IID(IArea, "027CC9DB-D0EE-4319-ACAB-F40E6B126E4F")
TOVI_DECLARE_IID(ISpatialReference, "97187FF0-9496-4F51-A2E2-8CF789FB9847")
TOVI_DECLARE_IID(IGeographicCoordinateSystem, "337FD2D0-D878-429E-93E9-C493BB751370")
TOVI_DECLARE_IID(IProjectedCoordinateSystem, "82E78AB1-D3DB-4558-BACA-37BCA2807E58")
TOVI_DECLARE_IID(IUnknownCoordinateSystem, "A83271A4-EC73-4582-ABBC-D7FDB94217EC")
TOVI_DECLARE_IID(ISpatialReferenceFactory, "DDE6758C-099D-4FCA-9EF3-81A31E77932A")
TOVI_DECLARE_IID(ISpatialReferenceFactory2, "B7886857-866F-48F9-AF4D-3ADEF3C1125C")
TOVI_DECLARE_IID(IGeodataXform, "07AF7947-A4C9-4CDF-B2B1-F8EE25C474B2")
TOVI_DECLARE_IID(IIdentityXform, "86622FCE-2D40-4EEF-815B-EBF53E162B34")
TOVI_DECLARE_IID(IAffineTransformation2D, "D728AEAD-8AE8-491A-9697-47DEABC09666")

TOVI_DECLARE_CLSID(Pnt, "294A4C3B-25FE-4002-9728-E3A13F8A0ED2")
TOVI_DECLARE_CLSID(Point, "974568D2-0B00-4A06-963E-DF3D4F2C4CD1")
TOVI_DECLARE_CLSID(Envelope, "207F1B52-DA62-444D-A9FF-F6E6BF24645E")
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

struct IRelationalOperator : IUnknown {
    using InterfaceBase = IUnknown;
    // True when every point of other lies inside or on the boundary; an empty geometry neither
    // contains nor is contained.
    virtual HRESULT Contains(IGeometry* other, VARIANT_BOOL* contains) = 0;
};

struct IArea : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Area(double* area) = 0;
    // A new point at the centre of mass.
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
};

struct IGeographicCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
};
struct IProjectedCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
};
struct IUnknownCoordinateSystem : ISpatialReference {
    using InterfaceBase = ISpatialReference;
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
