#include "platform/geometry/OgrGeometry.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/Polycurve.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

namespace ogr_geometry {
namespace {

using OwnedGeometry = std::unique_ptr<OGRGeometry>;

void RequireFinite(const WKSPoint& p)
{
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        throw E_INVALIDARG;
}

// GEOS decides areas in doubles: products of coordinates beyond this overflow, and on them its
// repair of a crossed ring can run on without end, growing, or leak what it built as it gives up.
// No map or image comes near it.
constexpr double c_largestAreaCoordinate = 1e100;

void RequireAreaCoordinates(const WKSPoint& p)
{
    RequireFinite(p);
    if (std::fabs(p.X) > c_largestAreaCoordinate || std::fabs(p.Y) > c_largestAreaCoordinate)
        throw E_INVALIDARG;
}

// A part as a closed OGR ring (the first vertex repeated at the end).
OGRLinearRing* ClosedRing(const PointParts::Part& part)
{
    auto ring = std::make_unique<OGRLinearRing>();
    ring->setNumPoints(static_cast<int>(part.size()));
    for (size_t i = 0; i < part.size(); ++i) {
        RequireAreaCoordinates(part[i]);
        ring->setPoint(static_cast<int>(i), part[i].X, part[i].Y);
    }
    ring->closeRings();
    return ring.release();
}

OGRLineString* LineOf(const PointParts::Part& part, bool closed)
{
    auto line = std::make_unique<OGRLineString>();
    line->setNumPoints(static_cast<int>(part.size()));
    for (size_t i = 0; i < part.size(); ++i) {
        RequireFinite(part[i]);
        line->setPoint(static_cast<int>(i), part[i].X, part[i].Y);
    }
    if (closed && !part.empty() && (part.front().X != part.back().X || part.front().Y != part.back().Y))
        line->addPoint(part.front().X, part.front().Y);
    return line.release();
}

OwnedGeometry Checked(OGRGeometry* made)
{
    if (!made)
        throw E_FAIL;
    return OwnedGeometry(made);
}

// GEOS repairs a crossed ring in a time that grows with the square of its crossings: a second at
// a few hundred, minutes at a few thousand (a star of two hundred points). A drawn footprint or
// clip crosses itself a few times at most.
constexpr size_t c_repairableCrossings = 100;

struct Segment {
    WKSPoint from, to;
    size_t index;
    double MinX() const { return std::min(from.X, to.X); }
    double MaxX() const { return std::max(from.X, to.X); }
};

int Turn(const WKSPoint& a, const WKSPoint& b, const WKSPoint& c)
{
    const double cross = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
    return (cross > 0) - (cross < 0);
}

bool Within(const WKSPoint& a, const WKSPoint& b, const WKSPoint& p)
{
    return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

bool Meet(const Segment& s, const Segment& t)
{
    const int d1 = Turn(t.from, t.to, s.from), d2 = Turn(t.from, t.to, s.to);
    const int d3 = Turn(s.from, s.to, t.from), d4 = Turn(s.from, s.to, t.to);
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    return (d1 == 0 && Within(t.from, t.to, s.from)) || (d2 == 0 && Within(t.from, t.to, s.to)) ||
           (d3 == 0 && Within(s.from, s.to, t.from)) || (d4 == 0 && Within(s.from, s.to, t.to));
}

// How many pairs of segments of the closed ring meet, other than neighbours at the vertex they
// share, counted up to limit + 1, sweeping along x or along y; nothing when the sweep would compare
// more than budget pairs. Segments that lie apart along the axis cost their sorting alone.
std::optional<size_t> SweptCrossings(const PointParts::Part& part, bool alongY, size_t limit, size_t budget)
{
    const size_t n = part.size();
    std::vector<Segment> segments(n);
    for (size_t i = 0; i < n; ++i) {
        const WKSPoint &from = part[i], &to = part[(i + 1) % n];
        segments[i] = alongY ? Segment{{from.Y, from.X}, {to.Y, to.X}, i} : Segment{from, to, i};
    }
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.MinX() < b.MinX(); });
    size_t crossings = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n && segments[j].MinX() <= segments[i].MaxX(); ++j) {
            if (budget-- == 0)
                return std::nullopt;
            const size_t apart = segments[i].index > segments[j].index ? segments[i].index - segments[j].index
                                                                       : segments[j].index - segments[i].index;
            if (apart == 1 || apart == n - 1 || !Meet(segments[i], segments[j]))
                continue;
            if (++crossings > limit)
                return crossings;
        }
    return crossings;
}

// The crossings of the ring counted up to limit + 1. A ring whose segments overlap one another
// along both axes (a long serpentine drawn on a slant) would cost the square of its size to count,
// so past a budget it is taken as crossed too often: a shape of that size and kind is refused in a
// bounded time rather than counted for hours.
size_t SelfCrossings(const PointParts::Part& part, size_t limit)
{
    constexpr size_t pairsPerSegment = 64, leastBudget = size_t{1} << 22;
    const size_t budget = std::max(leastBudget, pairsPerSegment * part.size());
    for (const bool alongY : {false, true})
        if (const auto counted = SweptCrossings(part, alongY, limit, budget))
            return *counted;
    return limit + 1;
}

// The sign of a sum of two products of coordinate differences when it is certain despite rounding,
// 0 when it is not: the bound covers the rounding of the differences, the products and the sum
// (the forward error bound of the orientation determinant), and an absolute term the products
// that fall below the normal range.
int CertainSign(double left, double right)
{
    constexpr double relativeError = (3.0 + 16.0 * DBL_EPSILON / 2) * DBL_EPSILON / 2;
    constexpr double absoluteError = 1e-300;
    const double value = left + right;
    const double bound = relativeError * (std::fabs(left) + std::fabs(right)) + absoluteError;
    return value > bound ? 1 : value < -bound ? -1 : 0;
}

int CertainTurn(const WKSPoint& a, const WKSPoint& b, const WKSPoint& c)
{
    return CertainSign((b.X - a.X) * (c.Y - a.Y), -((b.Y - a.Y) * (c.X - a.X)));
}

// Whether the ring runs on at b rather than folding back on the segment it came along.
bool SurelyRunsOn(const WKSPoint& a, const WKSPoint& b, const WKSPoint& c)
{
    return CertainTurn(a, b, c) != 0 || CertainSign((b.X - a.X) * (c.X - b.X), (b.Y - a.Y) * (c.Y - b.Y)) > 0;
}

bool BoxesApart(const Segment& s, const Segment& t)
{
    return std::max(s.from.Y, s.to.Y) < std::min(t.from.Y, t.to.Y) ||
           std::max(t.from.Y, t.to.Y) < std::min(s.from.Y, s.to.Y);
}

// Whether one segment lies wholly on one side of the other's line, beyond doubt.
bool SurelyApart(const Segment& s, const Segment& t)
{
    if (BoxesApart(s, t))
        return true;
    const int d1 = CertainTurn(t.from, t.to, s.from), d2 = CertainTurn(t.from, t.to, s.to);
    if (d1 != 0 && d1 == d2)
        return true;
    const int d3 = CertainTurn(s.from, s.to, t.from), d4 = CertainTurn(s.from, s.to, t.to);
    return d3 != 0 && d3 == d4;
}

// Whether the ring is simple beyond doubt, so that GEOS would find it valid: at least three
// vertices, none repeating the one before, no fold back at a vertex, and no two segments other
// than neighbours meeting, each decided in doubles only where rounding cannot change the answer.
// Such a ring bounds a nonzero area. Whatever is in doubt is left to GEOS, which decides exactly.
// The first vertex repeated at the end closes the ring and is not a vertex of its own.
bool SurelySimple(const PointParts::Part& part)
{
    size_t n = part.size();
    if (n > 1 && part.front().X == part.back().X && part.front().Y == part.back().Y)
        --n;
    if (n < 3)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const WKSPoint &a = part[(i + n - 1) % n], &b = part[i], &c = part[(i + 1) % n];
        if ((b.X == c.X && b.Y == c.Y) || !SurelyRunsOn(a, b, c))
            return false;
    }
    std::vector<Segment> segments(n);
    for (size_t i = 0; i < n; ++i)
        segments[i] = Segment{part[i], part[(i + 1) % n], i};
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.MinX() < b.MinX(); });
    // Segments that overlap along x are compared pairwise: a ring drawn to make most of them
    // overlap (a long serpentine) would cost the square of its size here, so past a budget linear
    // in the size the ring is left to GEOS, whose test takes n log n.
    constexpr size_t pairsPerSegment = 32;
    size_t budget = pairsPerSegment * n;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n && segments[j].MinX() <= segments[i].MaxX(); ++j) {
            if (budget-- == 0)
                return false;
            const size_t apart = segments[i].index > segments[j].index ? segments[i].index - segments[j].index
                                                                       : segments[j].index - segments[i].index;
            if (apart != 1 && apart != n - 1 && !SurelyApart(segments[i], segments[j]))
                return false;
        }
    return true;
}

// The area a ring encloses, valid whatever way it turns or crosses itself (a figure of eight
// gives its two loops). E_INVALIDARG for a ring crossed too often to repair in a bounded time.
// A ring plainly simple is taken as it stands: GEOS's own test of it nodes every segment and
// was the most of the cost of storing a shape.
OwnedGeometry RingArea(const PointParts::Part& part)
{
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRingDirectly(ClosedRing(part));
    if (SurelySimple(part) || polygon->IsValid())
        return polygon;
    if (SelfCrossings(part, c_repairableCrossings) > c_repairableCrossings)
        throw E_INVALIDARG;
    return Checked(polygon->MakeValid());
}

OwnedGeometry EvenOddArea(const PointParts& rings)
{
    OwnedGeometry area = std::make_unique<OGRPolygon>();
    for (const PointParts::Part& part : rings.Parts()) {
        if (part.size() < 3)
            continue;
        OwnedGeometry ring = RingArea(part);
        area = area->IsEmpty() ? std::move(ring) : Checked(area->SymDifference(ring.get()));
    }
    return area;
}

OwnedGeometry Lines(const PointParts& paths, bool closed)
{
    auto lines = std::make_unique<OGRMultiLineString>();
    for (const PointParts::Part& part : paths.Parts())
        lines->addGeometryDirectly(LineOf(part, closed));
    return lines;
}

bool IsArea(toviGeometryType type)
{
    return type == toviGeometryPolygon || type == toviGeometryRing || type == toviGeometryEnvelope;
}

// The vertices of an OGR ring or line, the repeated closing vertex of a ring left out.
PointParts::Part PartOf(const OGRSimpleCurve& curve, bool ring)
{
    PointParts::Part part(static_cast<size_t>(curve.getNumPoints()));
    for (size_t i = 0; i < part.size(); ++i)
        part[i] = WKSPoint{curve.getX(static_cast<int>(i)), curve.getY(static_cast<int>(i))};
    if (ring && part.size() > 1 && part.front().X == part.back().X && part.front().Y == part.back().Y)
        part.pop_back();
    return part;
}

// Appends the parts of geometry of the dimension asked (rings of polygons or lines).
void CollectParts(const OGRGeometry& geometry, toviGeometryDimension dimension, PointParts& parts)
{
    switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPolygon:
        if (dimension == toviGeometry2Dimension)
            for (const OGRLinearRing* ring : *geometry.toPolygon())
                if (!ring->IsEmpty())
                    parts.AddPart(PartOf(*ring, true));
        break;
    case wkbLineString:
        if (dimension == toviGeometry1Dimension && !geometry.IsEmpty())
            parts.AddPart(PartOf(*geometry.toLineString(), false));
        break;
    case wkbMultiPolygon:
    case wkbMultiLineString:
    case wkbGeometryCollection:
        for (const OGRGeometry* member : *geometry.toGeometryCollection())
            CollectParts(*member, dimension, parts);
        break;
    default:
        break;
    }
}

// Other as OGR geometry in self's spatial reference.
OwnedGeometry OtherInFrameOf(IGeometry* self, IGeometry* other)
{
    if (!other)
        throw E_INVALIDARG;
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(self->get_SpatialReference(reference.Put()));
    if (!reference)
        return OgrOf(other);
    ComPtr<IClone> copy;
    ComPtr<IClone> source = QueryTo<IClone>(other);
    if (!source)
        throw E_INVALIDARG;
    ThrowIfFailed(source->Clone(copy.Put()));
    ComPtr<IGeometry> projected = QueryTo<IGeometry>(copy.Get());
    if (!projected)
        throw E_INVALIDARG;
    ThrowIfFailed(projected->Project(reference.Get()));
    return OgrOf(projected.Get());
}

HRESULT HandOut(IGeometry* self, const OGRGeometry& result, toviGeometryDimension dimension, IGeometry** out)
{
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(self->get_SpatialReference(reference.Put()));
    return PlatformGeometryOf(result, dimension, reference.Get(), out);
}

toviGeometryDimension DimensionOf(IGeometry* geometry)
{
    toviGeometryType type = toviGeometryNull;
    ThrowIfFailed(geometry->get_GeometryType(&type));
    return IsArea(type) ? toviGeometry2Dimension : toviGeometry1Dimension;
}

}  // namespace

std::unique_ptr<OGRGeometry> OgrOf(IGeometry* geometry)
{
    toviGeometryType type = toviGeometryNull;
    ThrowIfFailed(geometry->get_GeometryType(&type));
    if (type == toviGeometryPoint) {
        ComPtr<IPoint> point = QueryTo<IPoint>(geometry);
        WKSPoint p{};
        ThrowIfFailed(point->QueryCoords(&p.X, &p.Y));
        if (std::isnan(p.X) && std::isnan(p.Y))
            return std::make_unique<OGRPoint>();
        RequireFinite(p);
        return std::make_unique<OGRPoint>(p.X, p.Y);
    }
    if (type == toviGeometryEnvelope) {
        WKSEnvelope b{};
        ThrowIfFailed(QueryTo<IEnvelope>(geometry)->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
        if (std::isnan(b.XMin) || std::isnan(b.YMin) || std::isnan(b.XMax) || std::isnan(b.YMax))
            return std::make_unique<OGRPolygon>();
        PointParts corners;
        corners.AddPart({{b.XMin, b.YMin}, {b.XMax, b.YMin}, {b.XMax, b.YMax}, {b.XMin, b.YMax}});
        return EvenOddArea(corners);
    }
    if (type != toviGeometryPolygon && type != toviGeometryRing && type != toviGeometryPolyline &&
        type != toviGeometryPath)
        throw E_NOTIMPL;
    const PointParts parts = PointParts::Of(geometry);
    return IsArea(type) ? EvenOddArea(parts) : Lines(parts, false);
}

HRESULT PlatformGeometryOf(const OGRGeometry& result, toviGeometryDimension dimension, ISpatialReference* reference,
                           IGeometry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (dimension != toviGeometry1Dimension && dimension != toviGeometry2Dimension)
        return E_INVALIDARG;
    return GuardedCall([&] {
        PointParts parts;
        CollectParts(result, dimension, parts);
        ComPtr<IGeometry> made;
        ThrowIfFailed(dimension == toviGeometry2Dimension ? Polygon::CreateInstance(IID_IGeometry, made.PutVoid())
                                                          : Polyline::CreateInstance(IID_IGeometry, made.PutVoid()));
        ComPtr<IGeometryCollection> collection = QueryTo<IGeometryCollection>(made.Get());
        for (const PointParts::Part& part : parts.Parts()) {
            ComPtr<IGeometry> piece;
            ThrowIfFailed(dimension == toviGeometry2Dimension
                              ? Ring::CreateInstance(IID_IGeometry, piece.PutVoid(), PointParts::Part(part), nullptr)
                              : Path::CreateInstance(IID_IGeometry, piece.PutVoid(), PointParts::Part(part), nullptr));
            ThrowIfFailed(collection->AddGeometry(piece.Get()));
        }
        ThrowIfFailed(made->putref_SpatialReference(reference));
        *out = made.Detach();
        return S_OK;
    });
}

HRESULT Combine(IGeometry* self, IGeometry* other, SetOperation operation, toviGeometryDimension dimension,
                IGeometry** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return GuardedCall([&] {
        const OwnedGeometry mine = OgrOf(self);
        const OwnedGeometry theirs = OtherInFrameOf(self, other);
        OwnedGeometry combined;
        switch (operation) {
        case SetOperation::Intersection:
            if (dimension > DimensionOf(self))
                return E_INVALIDARG;
            combined = Checked(mine->Intersection(theirs.get()));
            break;
        case SetOperation::Union:
            dimension = std::max(DimensionOf(self), DimensionOf(other));
            combined = Checked(mine->Union(theirs.get()));
            break;
        case SetOperation::Difference:
            dimension = DimensionOf(self);
            combined = Checked(mine->Difference(theirs.get()));
            break;
        }
        return HandOut(self, *combined, dimension, result);
    });
}

HRESULT PartWithin(IGeometry* geometry, IGeometry* area, IGeometry** part)
{
    if (!geometry)
        return E_INVALIDARG;
    return GuardedCall(
        [&] { return Combine(geometry, area, SetOperation::Intersection, DimensionOf(geometry), part); });
}

HRESULT Buffer(IGeometry* self, double distance, IGeometry** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    if (!std::isfinite(distance))
        return E_INVALIDARG;
    return GuardedCall([&] {
        const OwnedGeometry mine = OgrOf(self);
        const OwnedGeometry buffered = Checked(mine->Buffer(distance));
        return HandOut(self, *buffered, toviGeometry2Dimension, result);
    });
}

bool Covers(IGeometry* self, IGeometry* other)
{
    const OwnedGeometry mine = OgrOf(self);
    const OwnedGeometry theirs = OtherInFrameOf(self, other);
    if (mine->IsEmpty() || theirs->IsEmpty())
        return false;
    const OwnedGeometry outside = Checked(theirs->Difference(mine.get()));
    return outside->IsEmpty();
}

double Length(const PointParts& parts, bool rings)
{
    double length = 0;
    for (const PointParts::Part& part : parts.Parts())
        length += std::unique_ptr<OGRLineString>(LineOf(part, rings))->get_Length();
    return length;
}

bool IsClosed(const PointParts& parts, bool rings)
{
    if (parts.IsEmpty())
        return false;
    if (rings)
        return true;
    for (const PointParts::Part& part : parts.Parts())
        if (part.size() < 2 || part.front().X != part.back().X || part.front().Y != part.back().Y)
            return false;
    return true;
}

void Densify(PointParts& parts, bool rings, double maxSegmentLength)
{
    if (!std::isfinite(maxSegmentLength))
        throw E_INVALIDARG;
    if (maxSegmentLength <= 0 || parts.IsEmpty())
        return;
    // Each segment gains at most length / maxSegmentLength vertices: refuse a count that the
    // geometry cannot hold before OGR allocates it.
    const double added = Length(parts, rings) / maxSegmentLength + static_cast<double>(parts.PointCount());
    if (!(added < static_cast<double>(INT_MAX)))
        throw E_INVALIDARG;
    PointParts densified;
    for (const PointParts::Part& part : parts.Parts()) {
        std::unique_ptr<OGRLineString> line(LineOf(part, rings));
        line->segmentize(maxSegmentLength);
        densified.AddPart(PartOf(*line, rings));
    }
    parts = std::move(densified);
}

void Generalize(PointParts& parts, bool rings, double maxAllowableOffset)
{
    if (!std::isfinite(maxAllowableOffset) || maxAllowableOffset < 0)
        throw E_INVALIDARG;
    if (parts.IsEmpty())
        return;
    const OwnedGeometry whole = rings ? EvenOddArea(parts) : Lines(parts, false);
    const OwnedGeometry simpler = Checked(whole->SimplifyPreserveTopology(maxAllowableOffset));
    PointParts result;
    CollectParts(*simpler, rings ? toviGeometry2Dimension : toviGeometry1Dimension, result);
    parts = std::move(result);
}

void Simplify(PointParts& parts, bool rings)
{
    if (parts.IsEmpty() || !rings)
        return;
    const OwnedGeometry whole = EvenOddArea(parts);
    const OwnedGeometry valid = whole->IsValid() ? OwnedGeometry(whole->clone()) : Checked(whole->MakeValid());
    PointParts result;
    CollectParts(*valid, toviGeometry2Dimension, result);
    parts = std::move(result);
}

}  // namespace ogr_geometry
