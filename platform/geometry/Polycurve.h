// Paths, rings, polylines and polygons: geometries made of vertices joined by straight segments.
// A path or ring is one chain of vertices (none while empty); a polyline holds paths and a polygon
// rings as its parts, never an empty one.
//
// Stream form: int32 part count; per part an int32 vertex count and the vertices as (x, y)
// doubles; then the spatial reference as an object record. A path or ring has at most one part.
// XML form (types Path, Ring, Polyline, Polygon): per part an element PointCount followed by its
// vertices as elements X and Y; then SpatialReference.
#pragma once

#include "platform/geometry/GeometryValue.h"
#include "platform/win/PlatformObject.h"

#include <utility>
#include <vector>

// The vertices of a geometry, part by part. Members that can fail throw a failing HRESULT.
class PointParts {
public:
    using Part = std::vector<WKSPoint>;

    // The vertices of any geometry, through its public interfaces: part by part through
    // IGeometryCollection, else as the one part of its IPointCollection (E_INVALIDARG without
    // either).
    static PointParts Of(IUnknown* geometry);

    const std::vector<Part>& Parts() const { return m_parts; }
    LONG PointCount() const { return static_cast<LONG>(m_count); }
    bool IsEmpty() const { return m_count == 0; }
    // The bounds of all vertices (NaN when empty).
    WKSEnvelope Bounds() const;
    // Vertex index counted over all parts; the caller checks the range.
    const WKSPoint& At(LONG index) const;
    void Copy(LONG index, LONG count, WKSPoint* out) const;
    bool Holds(LONG index, LONG count) const;

    // Appends to the last part (the first part when there is none); throws E_INVALIDARG when the
    // vertex count would pass 2^31 - 1.
    void Append(const WKSPoint* points, LONG count);
    // Appends a part; it must not be empty.
    void AddPart(Part part);
    void Clear();

    bool operator==(const PointParts& other) const;
    // Moves every vertex from one spatial reference into another (ProjectPoints' answer; nothing
    // changed on failure).
    HRESULT Project(ISpatialReference* from, ISpatialReference* to);

    void Save(IStream* stream) const;
    // Reads a stream form of at most maxParts parts: a count the stream cannot hold, an empty part
    // or too many parts is E_FAIL.
    static PointParts Load(IStream* stream, size_t maxParts);
    void WriteXml(IXMLSerializeData* data) const;
    static PointParts ReadXml(IXMLSerializeData* data, size_t maxParts);

private:
    void CheckRoom(size_t added) const;
    // The part and the offset in it of a vertex index in range.
    std::pair<size_t, size_t> Locate(LONG index) const;

    std::vector<Part> m_parts;
    size_t m_count = 0;
};

// What every such geometry shares: IGeometry, IPointCollection, IClone (through Primary),
// IPersistStream and IXMLSerialize. Derived provides ClassId(), XmlType(), c_type and c_maxParts.
template <class Derived, class Primary, class... Extra>
class PointGeometry : public PlatformObject<Derived, Primary, IPointCollection, Extra..., CloneValue<Derived, Primary>,
                                            PersistValue<Derived>, XmlValue<Derived>> {
public:
    PointGeometry() = default;
    PointGeometry(PointParts::Part part, ISpatialReference* reference);

    HRESULT get_GeometryType(toviGeometryType* type) override;
    HRESULT get_SpatialReference(ISpatialReference** reference) override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override;
    HRESULT SetEmpty() override;
    HRESULT QueryEnvelope(IEnvelope* target) override;
    HRESULT get_Envelope(IEnvelope** envelope) override;
    HRESULT Project(ISpatialReference* target) override;

    HRESULT get_PointCount(LONG* count) override;
    HRESULT get_Point(LONG index, IPoint** point) override;
    HRESULT QueryWKSPoints(LONG index, LONG count, WKSPoint* points) override;
    HRESULT AddWKSPoints(LONG count, const WKSPoint* points) override;

    void AssignFrom(Primary* source);
    bool Equals(Primary* other);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

    PointParts& Vertices() { return m_vertices; }
    ISpatialReference* Reference() const { return m_reference.Raw(); }

private:
    PointParts m_vertices;
    SpatialReferenceSlot m_reference;
};

// IGeometryCollection of a polyline or polygon whose parts are of class Part.
template <class Derived, class Part>
class PartCollection : public IGeometryCollection {
public:
    using InterfaceBase = IUnknown;

    HRESULT get_GeometryCount(LONG* count) override;
    HRESULT get_Geometry(LONG index, IGeometry** part) override;
    HRESULT AddGeometry(IGeometry* part) override;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived, class Part>
struct IidOf<PartCollection<Derived, Part>> {
    static constexpr const IID& value = IID_IGeometryCollection;
};

// ICurve and IPolycurve of a polyline (Rings false) or polygon (Rings true), on OGR.
template <class Derived, bool Rings>
class CurveOperations : public IPolycurve {
public:
    using InterfaceBase = ICurve;

    HRESULT get_Length(double* length) override;
    HRESULT get_IsClosed(VARIANT_BOOL* closed) override;
    HRESULT Densify(double maxSegmentLength, double maxDeviation) override;
    HRESULT Generalize(double maxAllowableOffset) override;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived, bool Rings>
struct IidOf<CurveOperations<Derived, Rings>> {
    static constexpr const IID& value = IID_IPolycurve;
};

// ISegmentCollection of a polyline (Rings false) or polygon (Rings true).
template <class Derived, bool Rings>
class SegmentOperations : public ISegmentCollection {
public:
    using InterfaceBase = IUnknown;

    HRESULT SetRectangle(IEnvelope* envelope) override;
    HRESULT HasNonLinearSegments() override { return S_FALSE; }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived, bool Rings>
struct IidOf<SegmentOperations<Derived, Rings>> {
    static constexpr const IID& value = IID_ISegmentCollection;
};

// ITopologicalOperator of a polyline (Rings false) or polygon (Rings true), on OGR and GEOS.
template <class Derived, bool Rings>
class TopologyOperations : public ITopologicalOperator {
public:
    using InterfaceBase = IUnknown;

    HRESULT Intersect(IGeometry* other, toviGeometryDimension dimension, IGeometry** result) override;
    HRESULT Union(IGeometry* other, IGeometry** result) override;
    HRESULT Difference(IGeometry* other, IGeometry** result) override;
    HRESULT Buffer(double distance, IGeometry** result) override;
    HRESULT Simplify() override;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
    IGeometry* AsGeometry() { return static_cast<IGeometry*>(&Self()); }
};

template <class Derived, bool Rings>
struct IidOf<TopologyOperations<Derived, Rings>> {
    static constexpr const IID& value = IID_ITopologicalOperator;
};

class Path final : public PointGeometry<Path, IPath> {
public:
    using PointGeometry::PointGeometry;
    static constexpr toviGeometryType c_type = toviGeometryPath;
    static constexpr size_t c_maxParts = 1;
    const CLSID& ClassId() const { return CLSID_Path; }
    static LPCWSTR XmlType() { return L"Path"; }
};

class Ring final : public PointGeometry<Ring, IRing> {
public:
    using PointGeometry::PointGeometry;
    static constexpr toviGeometryType c_type = toviGeometryRing;
    static constexpr size_t c_maxParts = 1;
    const CLSID& ClassId() const { return CLSID_Ring; }
    static LPCWSTR XmlType() { return L"Ring"; }
};

class Polyline final
    : public PointGeometry<Polyline, IPolyline, PartCollection<Polyline, Path>, CurveOperations<Polyline, false>,
                           TopologyOperations<Polyline, false>, SegmentOperations<Polyline, false>> {
public:
    static constexpr toviGeometryType c_type = toviGeometryPolyline;
    static constexpr size_t c_maxParts = static_cast<size_t>(-1);
    const CLSID& ClassId() const { return CLSID_Polyline; }
    static LPCWSTR XmlType() { return L"Polyline"; }
};

class Polygon final
    : public PointGeometry<Polygon, IPolygon, PartCollection<Polygon, Ring>, IArea, IRelationalOperator,
                           CurveOperations<Polygon, true>, TopologyOperations<Polygon, true>,
                           SegmentOperations<Polygon, true>> {
public:
    static constexpr toviGeometryType c_type = toviGeometryPolygon;
    static constexpr size_t c_maxParts = static_cast<size_t>(-1);
    const CLSID& ClassId() const { return CLSID_Polygon; }
    static LPCWSTR XmlType() { return L"Polygon"; }

    HRESULT get_Area(double* area) override;
    HRESULT get_Centroid(IPoint** centroid) override;
    HRESULT Contains(IGeometry* other, VARIANT_BOOL* contains) override;
};

extern template class PointGeometry<Path, IPath>;
extern template class PointGeometry<Ring, IRing>;
extern template class PointGeometry<Polyline, IPolyline, PartCollection<Polyline, Path>,
                                    CurveOperations<Polyline, false>, TopologyOperations<Polyline, false>,
                                    SegmentOperations<Polyline, false>>;
extern template class PointGeometry<Polygon, IPolygon, PartCollection<Polygon, Ring>, IArea, IRelationalOperator,
                                    CurveOperations<Polygon, true>, TopologyOperations<Polygon, true>,
                                    SegmentOperations<Polygon, true>>;
extern template class PartCollection<Polyline, Path>;
extern template class PartCollection<Polygon, Ring>;
extern template class CurveOperations<Polyline, false>;
extern template class CurveOperations<Polygon, true>;
extern template class TopologyOperations<Polyline, false>;
extern template class TopologyOperations<Polygon, true>;
extern template class SegmentOperations<Polyline, false>;
extern template class SegmentOperations<Polygon, true>;
