/*
 * Implements paths, rings, polylines and polygons over one vertex store, PointParts: a list of
 * non-empty parts with a running vertex total. PointGeometry gives them storage, envelope,
 * projection and persistence, while the part, curve and topology templates reach the same object
 * through Self() or AsGeometry() and pass the heavier computations to ogr_geometry. Area, centroid
 * and the test for a point in a polygon are worked out here from the rings. Assigning and loading
 * build the new vertices aside and swap them in last, so a failure on the way keeps the old ones.
 */
#include "platform/geometry/Polycurve.h"

#include "platform/geometry/Envelope.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/geometry/Point.h"
#include "platform/geometry/SpatialReference.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Vertex indexes and counts cross the interfaces as LONG, so a geometry may hold no more vertices
// than a LONG can number. CheckRoom enforces it.
constexpr size_t c_maxPointCount = LONG_MAX;
constexpr WKSEnvelope c_emptyBounds{c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate};

// Copies all vertices out with one QueryWKSPoints call into a buffer sized beforehand. An empty
// collection gives an empty part, which AddPart refuses, so callers have to expect it.
PointParts::Part VerticesOf(IPointCollection* points)
{
    LONG count = 0;
    ThrowIfFailed(points->get_PointCount(&count));
    // A negative count must be stopped here, because the cast to size_t below would turn it into a
    // huge size.
    if (count < 0)
        throw E_INVALIDARG;
    PointParts::Part part(static_cast<size_t>(count));
    if (count > 0)
        ThrowIfFailed(points->QueryWKSPoints(0, count, part.data()));
    return part;
}

bool SamePoint(const WKSPoint& a, const WKSPoint& b)
{
    return SameCoordinate(a.X, b.X) && SameCoordinate(a.Y, b.Y);
}

// ---- Rings: closed chains whose last segment joins the last vertex back to the first -------------

template <class Visit>
void ForEachSegment(const PointParts::Part& ring, Visit visit)
{
    // The modulo supplies the closing segment: four vertices give 0-1, 1-2, 2-3 and 3-0. A ring
    // that repeats its first vertex at the end just gets a closing segment of no length, and an
    // empty ring gets no visit.
    for (size_t k = 0, n = ring.size(); k < n; ++k)
        visit(ring[k], ring[(k + 1) % n]);
}

// A zero cross product puts p on the endless line through a and b, and the box test then limits it
// to the segment. With a (0,0) and b (4,2), p (2,1) gives 4*1 - 2*2 = 0 and lies in the box, so it
// is on; (6,3) also gives 0 but 6 > 4, so it is off. The comparison is exact, without a tolerance.
// When a equals b the cross product is 0 for any finite p, and the box lets through that one
// point.
bool OnSegment(const WKSPoint& a, const WKSPoint& b, const WKSPoint& p)
{
    const double cross = (b.X - a.X) * (p.Y - a.Y) - (b.Y - a.Y) * (p.X - a.X);
    return cross == 0 && std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

bool OnRing(const PointParts::Part& ring, const WKSPoint& p)
{
    bool on = false;
    ForEachSegment(ring, [&](const WKSPoint& a, const WKSPoint& b) { on = on || OnSegment(a, b, p); });
    return on;
}

// True when a ray from p towards +x crosses the ring an odd number of times. Each segment counts
// its lower end and not its upper one, so a ray through a vertex is counted once.
bool EncirclesOddly(const PointParts::Part& ring, const WKSPoint& p)
{
    bool odd = false;
    ForEachSegment(ring, [&](const WKSPoint& a, const WKSPoint& b) {
        // The test on Y passes over horizontal segments, so the division by b.Y - a.Y is never by
        // zero. For p (1,2) and a segment from (4,0) to (4,4), the crossing is at x = 4 + 2*0/4 =
        // 4; 1 < 4, so the ray hits it and odd flips.
        if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (p.Y - a.Y) * (b.X - a.X) / (b.Y - a.Y))
            odd = !odd;
    });
    return odd;
}

// True when ring lies inside other: its first vertex off other's boundary is encircled by it.
bool LiesInside(const PointParts::Part& ring, const PointParts::Part& other)
{
    // A vertex on the other ring's boundary does not tell which side the ring is on, so the walk
    // goes on to one that does. That single vertex decides for the whole ring, which holds as long
    // as the two rings do not cross.
    for (const WKSPoint& p : ring) {
        if (!OnRing(other, p))
            return EncirclesOddly(other, p);
    }
    return false;
}

// True when p lies on a ring or inside the polygon the rings make (even-odd rule).
bool Covers(const std::vector<PointParts::Part>& rings, const WKSPoint& p)
{
    bool odd = false;
    for (const auto& ring : rings) {
        // The boundary test comes before the parity: a point on the edge of a hole is covered,
        // though the ring around it and the hole might cancel out.
        if (OnRing(ring, p))
            return true;
        // The inequality works as an exclusive or. A point within an outer ring and its hole flips
        // odd twice and ends up outside; on an island in that hole it flips a third time and is
        // inside again.
        odd = odd != EncirclesOddly(ring, p);
    }
    return odd;
}

WKSEnvelope BoundsOf(const PointParts::Part& part)
{
    // The part must have a vertex, since its first one starts the box. PointParts keeps this true
    // by refusing empty parts in AddPart and ignoring empty input in Append.
    WKSEnvelope b{part[0].X, part[0].Y, part[0].X, part[0].Y};
    for (const WKSPoint& p : part) {
        b.XMin = std::min(b.XMin, p.X);
        b.YMin = std::min(b.YMin, p.Y);
        b.XMax = std::max(b.XMax, p.X);
        b.YMax = std::max(b.YMax, p.Y);
    }
    return b;
}

bool Within(const WKSEnvelope& inner, const WKSEnvelope& outer)
{
    // Equal edges count as within, so a ring that touches the one around it is not ruled out by
    // its box.
    return outer.XMin <= inner.XMin && inner.XMax <= outer.XMax && outer.YMin <= inner.YMin &&
           inner.YMax <= outer.YMax;
}

// A ring's signed area (positive when anticlockwise) and its centre of mass. Coordinates are taken
// relative to the first vertex, so that large map coordinates keep their precision.
struct RingMass {
    double area = 0;
    // Stays (0, 0) when the area is zero. PolygonMass then weights it by zero, and get_Centroid
    // checks the area before it uses the centre.
    WKSPoint centre{0, 0};
};

// Sums the cross products of successive vertices (the shoelace formula). For the square (10,10),
// (12,10), (12,12), (10,12) the shifted corners give crosses 0, 4, 4, 0: twiceArea is 8 and the
// area 4. mx is 4*4 + 2*4 = 24, so the centre's X is 10 + 24/(3*8) = 11, and Y comes out the same.
// The ring must not be empty.
RingMass MassOf(const PointParts::Part& ring)
{
    const WKSPoint origin = ring[0];
    double twiceArea = 0, mx = 0, my = 0;
    ForEachSegment(ring, [&](const WKSPoint& a, const WKSPoint& b) {
        const double ax = a.X - origin.X, ay = a.Y - origin.Y, bx = b.X - origin.X, by = b.Y - origin.Y;
        const double cross = ax * by - bx * ay;
        twiceArea += cross;
        mx += (ax + bx) * cross;
        my += (ay + by) * cross;
    });
    RingMass mass;
    mass.area = twiceArea / 2;
    // A ring folded onto a line, or with fewer than three vertices, has no area to divide by.
    if (twiceArea != 0)
        mass.centre = WKSPoint{origin.X + mx / (3 * twiceArea), origin.Y + my / (3 * twiceArea)};
    return mass;
}

// The area of a polygon by the even-odd rule, for rings that do not cross one another: a ring
// nested in an odd number of others is a hole. Answers the total and the area-weighted centre.
RingMass PolygonMass(const std::vector<PointParts::Part>& rings)
{
    // The boxes are worked out once, because the loops below compare each ring with all the
    // others. The cheap box test then spares most of the walks LiesInside would make around rings
    // that lie apart.
    std::vector<WKSEnvelope> bounds;
    bounds.reserve(rings.size());
    for (const auto& ring : rings)
        bounds.push_back(BoundsOf(ring));
    RingMass total;
    double wx = 0, wy = 0;
    for (size_t i = 0; i < rings.size(); ++i) {
        // Counts the other rings around this one: 0 is an outer ring, 1 a hole, 2 an island in a
        // hole. A square of area 100 with a hole of 16 and an island of 4 in it gives 100 - 16 + 4
        // = 88.
        size_t depth = 0;
        for (size_t j = 0; j < rings.size(); ++j)
            depth += j != i && Within(bounds[i], bounds[j]) && LiesInside(rings[i], rings[j]) ? 1 : 0;
        const RingMass ring = MassOf(rings[i]);
        // The absolute value drops the direction the ring was drawn in, so nesting alone decides
        // whether it adds or takes away. The centres are weighted with the same sign, which pulls
        // the total centre away from holes.
        const double weight = (depth % 2 == 0 ? 1 : -1) * std::abs(ring.area);
        total.area += weight;
        wx += weight * ring.centre.X;
        wy += weight * ring.centre.Y;
    }
    if (total.area != 0)
        total.centre = WKSPoint{wx / total.area, wy / total.area};
    return total;
}

}  // namespace

// ---- PointParts -----------------------------------------------------------------------------

PointParts PointParts::Of(IUnknown* geometry)
{
    PointParts parts;
    // The collection interface is tried first so that the division into parts survives; the
    // fallback below reads the vertices as one single part.
    if (ComPtr<IGeometryCollection> collection = QueryTo<IGeometryCollection>(geometry)) {
        LONG count = 0;
        ThrowIfFailed(collection->get_GeometryCount(&count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IGeometry> part;
            ThrowIfFailed(collection->get_Geometry(i, part.Put()));
            ComPtr<IPointCollection> points = QueryTo<IPointCollection>(part.Get());
            if (!points)
                throw E_INVALIDARG;
            PointParts::Part vertices = VerticesOf(points.Get());
            // Empty parts are dropped here, since AddPart would throw on them and fail the whole
            // conversion.
            if (!vertices.empty())
                parts.AddPart(std::move(vertices));
        }
        return parts;
    }
    ComPtr<IPointCollection> points = QueryTo<IPointCollection>(geometry);
    if (!points)
        throw E_INVALIDARG;
    const PointParts::Part vertices = VerticesOf(points.Get());
    // Append ignores a count of zero, so an empty path or ring ends up with no parts rather than
    // with one empty part.
    parts.Append(vertices.data(), static_cast<LONG>(vertices.size()));
    return parts;
}

WKSEnvelope PointParts::Bounds() const
{
    // Without parts there is no first box to start from; NaN bounds stand for the empty geometry.
    if (IsEmpty())
        return c_emptyBounds;
    WKSEnvelope b = BoundsOf(m_parts.front());
    for (const Part& part : m_parts) {
        const WKSEnvelope p = BoundsOf(part);
        b = WKSEnvelope{std::min(b.XMin, p.XMin), std::min(b.YMin, p.YMin), std::max(b.XMax, p.XMax),
                        std::max(b.YMax, p.YMax)};
    }
    return b;
}

// Turns an index over all vertices into a part and an offset within it. With parts of 3 and 4
// vertices, index 5 passes the first part (5 - 3 = 2) and gives {1, 2}. The index must belong to
// an existing vertex: nothing here stops the loop at the last part, so callers check with Holds
// first.
std::pair<size_t, size_t> PointParts::Locate(LONG index) const
{
    size_t part = 0;
    size_t offset = static_cast<size_t>(index);
    while (offset >= m_parts[part].size())
        offset -= m_parts[part++].size();
    return {part, offset};
}

const WKSPoint& PointParts::At(LONG index) const
{
    const auto [part, offset] = Locate(index);
    return m_parts[part][offset];
}

void PointParts::Copy(LONG index, LONG count, WKSPoint* out) const
{
    // Holds accepts a count of zero at the index just past the last vertex, which Locate could not
    // find, so this return has to come first.
    if (count == 0)
        return;
    auto [part, offset] = Locate(index);
    // The first part is copied from the offset found, later ones from their start. With parts of 3
    // and 4 vertices, index 2 and count 3 take one vertex from the first part and two from the
    // second.
    for (size_t left = static_cast<size_t>(count); left > 0; ++part, offset = 0) {
        const size_t taken = std::min(left, m_parts[part].size() - offset);
        out = std::copy_n(m_parts[part].begin() + static_cast<std::ptrdiff_t>(offset), taken, out);
        left -= taken;
    }
}

bool PointParts::Holds(LONG index, LONG count) const
{
    // The sum is formed in size_t, since two large LONG values could overflow as LONG. The sign
    // checks run first, so the casts see no negative number.
    return index >= 0 && count >= 0 && static_cast<size_t>(index) + static_cast<size_t>(count) <= m_count;
}

void PointParts::CheckRoom(size_t added) const
{
    // Written as a subtraction because m_count + added could wrap around, while m_count itself
    // stays within the limit.
    if (added > c_maxPointCount - m_count)
        throw E_INVALIDARG;
}

// Adds to the last part and starts one only when there is none, so on a geometry of several parts
// the new vertices lengthen the last. Use AddPart to begin another.
void PointParts::Append(const WKSPoint* points, LONG count)
{
    if (count <= 0)
        return;
    CheckRoom(static_cast<size_t>(count));
    if (m_parts.empty())
        m_parts.emplace_back(points, points + count);
    else
        m_parts.back().insert(m_parts.back().end(), points, points + count);
    // The total grows after the insertion, so a failed allocation does not leave it counting
    // vertices that were not stored.
    m_count += static_cast<size_t>(count);
}

void PointParts::AddPart(Part part)
{
    // The rest of the class relies on parts having at least one vertex; BoundsOf reads the first
    // without asking.
    if (part.empty())
        throw E_INVALIDARG;
    CheckRoom(part.size());
    // The size is taken before the move, which leaves part without its vertices.
    const size_t added = part.size();
    m_parts.push_back(std::move(part));
    m_count += added;
}

void PointParts::Clear()
{
    m_parts.clear();
    m_count = 0;
}

// Compares part by part and vertex by vertex, in order. The same vertices divided differently are
// unequal, and so is a ring that starts at another of its corners.
bool PointParts::operator==(const PointParts& other) const
{
    return std::equal(m_parts.begin(), m_parts.end(), other.m_parts.begin(), other.m_parts.end(),
                      [](const Part& a, const Part& b) {
                          return std::equal(a.begin(), a.end(), b.begin(), b.end(), SamePoint);
                      });
}

HRESULT PointParts::Project(ISpatialReference* from, ISpatialReference* to)
{
    // S_FALSE is not a failure to the caller: PointGeometry::Project goes on and gives the empty
    // geometry its new spatial reference.
    if (IsEmpty())
        return S_FALSE;
    return GuardedCall([&] {
        // All parts go through one ProjectPoints call in a joined copy. The stored vertices change
        // after it succeeds, so an error cannot leave some parts projected and others not.
        Part all;
        all.reserve(m_count);
        for (const Part& part : m_parts)
            all.insert(all.end(), part.begin(), part.end());
        const HRESULT hr = ProjectPoints(from, to, PointCount(), all.data());
        if (hr != S_OK)
            return hr;
        auto moved = all.begin();
        // Parts keep their sizes, so walking them in the same order as they were joined puts each
        // vertex back in its place.
        for (Part& part : m_parts) {
            std::copy(moved, moved + static_cast<std::ptrdiff_t>(part.size()), part.begin());
            moved += static_cast<std::ptrdiff_t>(part.size());
        }
        return S_OK;
    });
}

void PointParts::Save(IStream* stream) const
{
    persist::WriteCount(stream, m_parts.size());
    for (const Part& part : m_parts)
        persist::WriteValues(stream, part);
}

PointParts PointParts::Load(IStream* stream, size_t maxParts)
{
    const size_t count = persist::ReadCount(stream, sizeof(LONG));
    // The count comes from the stream, so it is held against what the receiving class allows
    // before any part is read.
    if (count > maxParts)
        throw E_FAIL;
    PointParts parts;
    for (size_t i = 0; i < count; ++i) {
        Part part = persist::ReadValues<WKSPoint>(stream);
        // Save has no empty parts to write, so one found here means bad data: E_FAIL, ahead of the
        // E_INVALIDARG that AddPart would throw.
        if (part.empty())
            throw E_FAIL;
        parts.AddPart(std::move(part));
    }
    return parts;
}

// Writes the parts without nesting: a PointCount, then that many X and Y pairs, then the next
// part. Two parts of 3 and 4 vertices give the counts 3 and 4 among seven X and seven Y elements,
// and ReadXml needs those counts to find the division again.
void PointParts::WriteXml(IXMLSerializeData* data) const
{
    for (const Part& part : m_parts) {
        xml_value::Write(data, L"PointCount", static_cast<LONG>(part.size()));
        for (const WKSPoint& p : part) {
            xml_value::Write(data, L"X", p.X);
            xml_value::Write(data, L"Y", p.Y);
        }
    }
}

PointParts PointParts::ReadXml(IXMLSerializeData* data, size_t maxParts)
{
    // The three lists are gathered separately and matched by position, so the order of the
    // elements carries the structure.
    const std::vector<LONG> counts = xml_value::ReadAll<LONG>(data, L"PointCount");
    const std::vector<double> xs = xml_value::ReadAll<double>(data, L"X");
    const std::vector<double> ys = xml_value::ReadAll<double>(data, L"Y");
    if (counts.size() > maxParts || xs.size() != ys.size())
        throw E_FAIL;
    PointParts parts;
    size_t offset = 0;
    for (const LONG count : counts) {
        // offset does not pass xs.size(), because each count is checked against what is left; the
        // subtraction therefore cannot wrap. The sign is tested before the cast for the same
        // reason.
        if (count <= 0 || static_cast<size_t>(count) > xs.size() - offset)
            throw E_FAIL;
        Part part(static_cast<size_t>(count));
        for (WKSPoint& p : part) {
            p = WKSPoint{xs[offset], ys[offset]};
            ++offset;
        }
        parts.AddPart(std::move(part));
    }
    // Coordinates that no PointCount claims make the data invalid rather than being dropped
    // silently.
    if (offset != xs.size())
        throw E_FAIL;
    return parts;
}

// ---- PointGeometry --------------------------------------------------------------------------

template <class Derived, class Primary, class... Extra>
PointGeometry<Derived, Primary, Extra...>::PointGeometry(PointParts::Part part, ISpatialReference* reference)
{
    // The vertices become the single part; an empty argument makes an empty geometry.
    m_vertices.Append(part.data(), static_cast<LONG>(part.size()));
    m_reference.Put(reference);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_GeometryType(toviGeometryType* type)
{
    return GetOut(Derived::c_type, type);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_SpatialReference(ISpatialReference** reference)
{
    return m_reference.Get(reference);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::putref_SpatialReference(ISpatialReference* reference)
{
    m_reference.Put(reference);
    return S_OK;
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_IsEmpty(VARIANT_BOOL* empty)
{
    return GetOut<VARIANT_BOOL>(m_vertices.IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE, empty);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::SetEmpty()
{
    // The spatial reference stays, so vertices added later are again in it.
    m_vertices.Clear();
    return S_OK;
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::QueryEnvelope(IEnvelope* target)
{
    if (!target)
        return E_INVALIDARG;
    const WKSEnvelope b = m_vertices.Bounds();
    const HRESULT hr = target->PutCoords(b.XMin, b.YMin, b.XMax, b.YMax);
    return FAILED(hr) ? hr : target->putref_SpatialReference(m_reference.Raw());
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_Envelope(IEnvelope** envelope)
{
    return Envelope::Make(m_vertices.Bounds(), m_reference.Raw(), envelope);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::Project(ISpatialReference* target)
{
    if (!target)
        return E_INVALIDARG;
    // The reference is replaced after the vertices have moved, so on failure the two still belong
    // together.
    const HRESULT hr = m_vertices.Project(m_reference.Raw(), target);
    if (FAILED(hr))
        return hr;
    m_reference.Put(target);
    return S_OK;
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_PointCount(LONG* count)
{
    return GetOut(m_vertices.PointCount(), count);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::get_Point(LONG index, IPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    // Locate does no range check of its own, so an index outside the vertices must be turned away
    // before At.
    if (!m_vertices.Holds(index, 1))
        return E_INVALIDARG;
    const WKSPoint& p = m_vertices.At(index);
    // The caller gets a new point with a copy of the coordinates; changing it does not move the
    // vertex.
    return Point::Make(p.X, p.Y, m_reference.Raw(), point);
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::QueryWKSPoints(LONG index, LONG count, WKSPoint* points)
{
    if (!points)
        return E_POINTER;
    // A count of zero is valid, even at the index just past the last vertex, and copies nothing.
    if (!m_vertices.Holds(index, count))
        return E_INVALIDARG;
    m_vertices.Copy(index, count, points);
    return S_OK;
}

template <class Derived, class Primary, class... Extra>
HRESULT PointGeometry<Derived, Primary, Extra...>::AddWKSPoints(LONG count, const WKSPoint* points)
{
    if (count < 0)
        return E_INVALIDARG;
    // A null array is accepted when there is nothing to add.
    if (count > 0 && !points)
        return E_POINTER;
    return GuardedCall([&] {
        m_vertices.Append(points, count);
        return S_OK;
    });
}

template <class Derived, class Primary, class... Extra>
void PointGeometry<Derived, Primary, Extra...>::AssignFrom(Primary* source)
{
    // The source is read completely before a member changes, so an error halfway keeps this
    // geometry as it was, and assigning a geometry to itself works too.
    PointParts vertices = PointParts::Of(source);
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(source->get_SpatialReference(reference.Put()));
    m_vertices = std::move(vertices);
    m_reference.Take(std::move(reference));
}

template <class Derived, class Primary, class... Extra>
bool PointGeometry<Derived, Primary, Extra...>::Equals(Primary* other)
{
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(other->get_SpatialReference(reference.Put()));
    return PointParts::Of(other) == m_vertices && IsSameSpatialReference(m_reference.Raw(), reference.Get());
}

template <class Derived, class Primary, class... Extra>
void PointGeometry<Derived, Primary, Extra...>::SaveData(IStream* stream, BOOL clearDirty)
{
    m_vertices.Save(stream);
    m_reference.Save(stream, clearDirty);
}

template <class Derived, class Primary, class... Extra>
void PointGeometry<Derived, Primary, Extra...>::LoadData(IStream* stream)
{
    // Vertices come first and the reference second, as SaveData wrote them. The vertices are
    // stored last, after both reads have succeeded.
    PointParts vertices = PointParts::Load(stream, Derived::c_maxParts);
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_vertices = std::move(vertices);
}

template <class Derived, class Primary, class... Extra>
void PointGeometry<Derived, Primary, Extra...>::WriteXml(IXMLSerializeData* data)
{
    m_vertices.WriteXml(data);
    m_reference.WriteXml(data);
}

template <class Derived, class Primary, class... Extra>
void PointGeometry<Derived, Primary, Extra...>::ReadXml(IXMLSerializeData* data)
{
    PointParts vertices = PointParts::ReadXml(data, Derived::c_maxParts);
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_vertices = std::move(vertices);
}

// ---- PartCollection -------------------------------------------------------------------------

template <class Derived, class Part>
HRESULT PartCollection<Derived, Part>::get_GeometryCount(LONG* count)
{
    // The cast cannot lose anything: parts are not empty, so there are no more of them than
    // vertices, and those fit a LONG.
    return GetOut(static_cast<LONG>(Self().Vertices().Parts().size()), count);
}

template <class Derived, class Part>
HRESULT PartCollection<Derived, Part>::get_Geometry(LONG index, IGeometry** part)
{
    if (!part)
        return E_POINTER;
    *part = nullptr;
    const auto& parts = Self().Vertices().Parts();
    if (index < 0 || static_cast<size_t>(index) >= parts.size())
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Hands out a new object with a copy of the part's vertices, so edits to it do not reach
        // this geometry. To change a part, the caller has to build the geometry anew.
        return Part::CreateInstance(IID_IGeometry, reinterpret_cast<void**>(part), PointParts::Part(parts[index]),
                                    Self().Reference());
    });
}

template <class Derived, class Part>
HRESULT PartCollection<Derived, Part>::AddGeometry(IGeometry* part)
{
    if (!part)
        return E_INVALIDARG;
    return GuardedCall([&] {
        toviGeometryType type = toviGeometryNull;
        ThrowIfFailed(part->get_GeometryType(&type));
        ComPtr<IPointCollection> points = QueryTo<IPointCollection>(part);
        // The type must match exactly: a polygon takes rings and a polyline takes paths, though
        // both kinds of part hold plain vertices.
        if (type != Part::c_type || !points)
            return E_INVALIDARG;
        // The vertices are copied, so part stays the caller's own. One without vertices is refused
        // by AddPart.
        Self().Vertices().AddPart(VerticesOf(points.Get()));
        return S_OK;
    });
}

// ---- CurveOperations, TopologyOperations ------------------------------------------------------

template <class Derived, bool Rings>
HRESULT CurveOperations<Derived, Rings>::get_Length(double* length)
{
    if (!length)
        return E_POINTER;
    return GuardedCall([&] {
        *length = ogr_geometry::Length(Self().Vertices(), Rings);
        return S_OK;
    });
}

template <class Derived, bool Rings>
HRESULT CurveOperations<Derived, Rings>::get_IsClosed(VARIANT_BOOL* closed)
{
    return GetOut<VARIANT_BOOL>(ogr_geometry::IsClosed(Self().Vertices(), Rings) ? VARIANT_TRUE : VARIANT_FALSE, closed);
}

template <class Derived, bool Rings>
HRESULT CurveOperations<Derived, Rings>::Densify(double maxSegmentLength, double)
{
    return GuardedCall([&] {
        // Works on the stored vertices in place. The method's second argument is unnamed and has
        // no effect.
        ogr_geometry::Densify(Self().Vertices(), Rings, maxSegmentLength);
        return S_OK;
    });
}

template <class Derived, bool Rings>
HRESULT CurveOperations<Derived, Rings>::Generalize(double maxAllowableOffset)
{
    return GuardedCall([&] {
        ogr_geometry::Generalize(Self().Vertices(), Rings, maxAllowableOffset);
        return S_OK;
    });
}

template <class Derived, bool Rings>
HRESULT TopologyOperations<Derived, Rings>::Intersect(IGeometry* other, toviGeometryDimension dimension,
                                                      IGeometry** result)
{
    // The caller chooses the dimension of the result, because two areas can share a line as well
    // as an area.
    return ogr_geometry::Combine(AsGeometry(), other, ogr_geometry::SetOperation::Intersection, dimension, result);
}

template <class Derived, bool Rings>
HRESULT TopologyOperations<Derived, Rings>::Union(IGeometry* other, IGeometry** result)
{
    return ogr_geometry::Combine(AsGeometry(), other, ogr_geometry::SetOperation::Union, toviGeometry2Dimension,
                                 result);
}

template <class Derived, bool Rings>
HRESULT TopologyOperations<Derived, Rings>::Difference(IGeometry* other, IGeometry** result)
{
    return ogr_geometry::Combine(AsGeometry(), other, ogr_geometry::SetOperation::Difference, toviGeometry2Dimension,
                                 result);
}

template <class Derived, bool Rings>
HRESULT TopologyOperations<Derived, Rings>::Buffer(double distance, IGeometry** result)
{
    return ogr_geometry::Buffer(AsGeometry(), distance, result);
}

template <class Derived, bool Rings>
HRESULT TopologyOperations<Derived, Rings>::Simplify()
{
    return GuardedCall([&] {
        // Replaces the geometry's own vertices, unlike the set operations above, which answer a
        // new geometry.
        ogr_geometry::Simplify(Self().Vertices(), Rings);
        return S_OK;
    });
}

// ---- Polygon --------------------------------------------------------------------------------

HRESULT Polygon::get_Area(double* area)
{
    if (!area)
        return E_POINTER;
    // An empty polygon has no rings to add up and answers 0.
    return GuardedCall([&] {
        *area = PolygonMass(Vertices().Parts()).area;
        return S_OK;
    });
}

HRESULT Polygon::get_Centroid(IPoint** centroid)
{
    if (!centroid)
        return E_POINTER;
    *centroid = nullptr;
    return GuardedCall([&] {
        // Three cases: an empty polygon answers an empty point, one with an area its centre of
        // mass, and one whose area is zero the middle of its bounding box. A ring folded onto the
        // line from (0,0) to (4,2) thus gives (2,1) instead of a division by zero.
        if (Vertices().IsEmpty())
            return Point::Make(c_emptyCoordinate, c_emptyCoordinate, Reference(), centroid);
        const RingMass mass = PolygonMass(Vertices().Parts());
        if (mass.area != 0)
            return Point::Make(mass.centre.X, mass.centre.Y, Reference(), centroid);
        const WKSEnvelope b = Vertices().Bounds();
        return Point::Make((b.XMin + b.XMax) / 2, (b.YMin + b.YMax) / 2, Reference(), centroid);
    });
}

HRESULT Polygon::Contains(IGeometry* other, VARIANT_BOOL* contains)
{
    if (!contains)
        return E_POINTER;
    *contains = VARIANT_FALSE;
    if (!other)
        return E_INVALIDARG;
    // Points are tested against the rings directly; the other kinds of geometry go through
    // ogr_geometry.
    ComPtr<IPoint> point = QueryTo<IPoint>(other);
    if (!point) {
        return GuardedCall([&] {
            *contains = ogr_geometry::Covers(this, other) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    return GuardedCall([&] {
        WKSPoint p{};
        ComPtr<ISpatialReference> reference;
        ThrowIfFailed(point->QueryCoords(&p.X, &p.Y));
        ThrowIfFailed(point->get_SpatialReference(reference.Put()));
        // An empty point or polygon answers false with S_OK, and does so before a NaN could reach
        // the projection.
        if (std::isnan(p.X) || std::isnan(p.Y) || Vertices().IsEmpty())
            return S_OK;
        // The point is brought into the polygon's spatial reference, in a local copy, so that it
        // can be compared with the vertices.
        ThrowIfFailed(ProjectPoints(reference.Get(), Reference(), 1, &p));
        // Picks the overload above that takes rings; a point on the boundary counts as contained.
        const bool inside = Covers(Vertices().Parts(), p);
        *contains = inside ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

template <class Derived, bool Rings>
HRESULT SegmentOperations<Derived, Rings>::SetRectangle(IEnvelope* envelope)
{
    if (!envelope)
        return E_INVALIDARG;
    return GuardedCall([&] {
        WKSEnvelope b{};
        // The envelope is read before the vertices are cleared, so a failing envelope leaves the
        // geometry as it was.
        ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
        PointParts& vertices = Self().Vertices();
        vertices.Clear();
        // An empty envelope makes an empty geometry: the old vertices are already gone at this
        // point.
        if (std::isnan(b.XMin) || std::isnan(b.YMin) || std::isnan(b.XMax) || std::isnan(b.YMax))
            return S_OK;
        // Corners run anticlockwise from the lower left. An envelope from (0,0) to (4,2) gives
        // (0,0), (4,0), (4,2), (0,2), and a polyline gets (0,0) once more as its fifth vertex.
        PointParts::Part corners = {{b.XMin, b.YMin}, {b.XMax, b.YMin}, {b.XMax, b.YMax}, {b.XMin, b.YMax}};
        // A ring's closing segment is implied; a path closes only by coming back to its start.
        if (!Rings)
            corners.push_back(corners.front());
        vertices.AddPart(std::move(corners));
        return S_OK;
    });
}

// The template bodies are in this source file, so other files can link to the instantiations
// listed here. A new geometry class built on these templates needs its own entries, for the base
// and for each of the operation templates it mixes in.
template class PointGeometry<Path, IPath>;
template class PointGeometry<Ring, IRing>;
template class PointGeometry<Polyline, IPolyline, PartCollection<Polyline, Path>, CurveOperations<Polyline, false>,
                             TopologyOperations<Polyline, false>, SegmentOperations<Polyline, false>>;
template class PointGeometry<Polygon, IPolygon, PartCollection<Polygon, Ring>, IArea, IRelationalOperator,
                             CurveOperations<Polygon, true>, TopologyOperations<Polygon, true>,
                             SegmentOperations<Polygon, true>>;
template class PartCollection<Polyline, Path>;
template class PartCollection<Polygon, Ring>;
template class CurveOperations<Polyline, false>;
template class CurveOperations<Polygon, true>;
template class TopologyOperations<Polyline, false>;
template class TopologyOperations<Polygon, true>;
template class SegmentOperations<Polyline, false>;
template class SegmentOperations<Polygon, true>;

TOVI_PLATFORM_VALUE_CLASS(CLSID_Path, Path)
TOVI_PLATFORM_VALUE_CLASS(CLSID_Ring, Ring)
TOVI_PLATFORM_VALUE_CLASS(CLSID_Polyline, Polyline)
TOVI_PLATFORM_VALUE_CLASS(CLSID_Polygon, Polygon)
