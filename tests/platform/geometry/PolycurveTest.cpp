// Paths, rings, polylines and polygons: vertices and parts, area and centroid, containment of
// points, projection, cloning and persistence.
#include "interfaces/geometry.h"
#include "interfaces/system.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Chain = std::vector<WKSPoint>;

// The tests keep the returned pointer and compare it with the one a geometry hands back, so they
// check for the same object and not just for an equal code.
ComPtr<ISpatialReference> PolycurveReference(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                  ->CreateSpatialReference(code, reference.Put()),
              S_OK);
    return reference;
}

// A path or ring of the vertices.
ComPtr<IGeometry> ChainOf(REFCLSID clsid, const Chain& vertices)
{
    // The vertices go in exactly as given. A ring is not closed here; a test that wants the first
    // vertex repeated passes its chain through Closed.
    auto chain = Create<IPointCollection>(clsid);
    EXPECT_EQ(chain->AddWKSPoints(static_cast<LONG>(vertices.size()), vertices.data()), S_OK);
    return chain.As<IGeometry>();
}

// A polyline of paths or a polygon of rings.
template <class I = IGeometry>
ComPtr<I> PartsOf(REFCLSID whole, REFCLSID part, const std::vector<Chain>& chains,
                  ISpatialReference* reference = nullptr)
{
    auto geometry = Create<IGeometryCollection>(whole);
    for (const Chain& chain : chains)
        EXPECT_EQ(geometry->AddGeometry(ChainOf(part, chain).Get()), S_OK);
    geometry.As<IGeometry>()->putref_SpatialReference(reference);
    return geometry.As<I>();
}

// PartsOf with the classes for a polygon filled in.
template <class I = IGeometry>
ComPtr<I> PolygonOf(const std::vector<Chain>& rings, ISpatialReference* reference = nullptr)
{
    return PartsOf<I>(CLSID_Polygon, CLSID_Ring, rings, reference);
}

// The four corners run anticlockwise from the lower left, and the first is not repeated: Square(2,
// 2, 2) gives (2,2), (4,2), (4,4), (2,4).
Chain Square(double x, double y, double side)
{
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// Turns the direction round, and with it the starting corner: Square(0, 0, 2) becomes (0,2),
// (2,2), (2,0), (0,0).
Chain Reversed(Chain chain)
{
    return Chain(chain.rbegin(), chain.rend());
}

// Needs at least one vertex, because front() of an empty vector is undefined. A square goes from
// four vertices to five.
Chain Closed(Chain chain)
{
    chain.push_back(chain.front());
    return chain;
}

Chain VerticesOf(IUnknown* geometry)
{
    auto points = QueryTo<IPointCollection>(geometry);
    LONG count = -1;
    EXPECT_EQ(points->get_PointCount(&count), S_OK);
    Chain vertices(static_cast<size_t>(count));
    // An empty vector may have a null data pointer, so no vertices are asked for when there are
    // none.
    if (count > 0) {
        EXPECT_EQ(points->QueryWKSPoints(0, count, vertices.data()), S_OK);
    }
    return vertices;
}

void ExpectVertices(const Chain& actual, const Chain& expected, const std::string& sentence)
{
    // ASSERT leaves this helper when the sizes differ, so the loop cannot index past the end of
    // the shorter chain. The coordinates are then compared exactly, without a tolerance.
    ASSERT_EQ(actual.size(), expected.size()) << sentence;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].X, expected[i].X) << sentence << " vertex " << i;
        EXPECT_EQ(actual[i].Y, expected[i].Y) << sentence << " vertex " << i;
    }
}

bool IsEmptyGeometry(IGeometry* geometry)
{
    VARIANT_BOOL empty = VARIANT_FALSE;
    EXPECT_EQ(geometry->get_IsEmpty(&empty), S_OK);
    // VARIANT_TRUE is -1, not 1, so the flag is compared with VARIANT_FALSE.
    return empty != VARIANT_FALSE;
}

WKSPoint CoordsOf(IPoint* point)
{
    WKSPoint p{};
    EXPECT_EQ(point->QueryCoords(&p.X, &p.Y), S_OK);
    return p;
}

// The polyline has paths of two and three vertices, seen through IPointCollection as one run:
// indices 0 and 1 are the first path, 2 to 4 the second.
TEST(Polycurve, VerticesRunThroughAllPartsInOrder)
{
    auto wgs84 = PolycurveReference(4326);
    auto polyline = PartsOf(CLSID_Polyline, CLSID_Path, {{{0, 0}, {1, 1}}, {{5, 5}, {6, 5}, {7, 4}}}, wgs84.Get());
    auto points = polyline.As<IPointCollection>();
    ExpectVertices(VerticesOf(polyline.Get()), {{0, 0}, {1, 1}, {5, 5}, {6, 5}, {7, 4}}, "all vertices");
    WKSPoint span[2]{};
    // Two vertices from index 1 are the last of the first path and the first of the second.
    ASSERT_EQ(points->QueryWKSPoints(1, 2, span), S_OK);
    ExpectVertices({span[0], span[1]}, {{1, 1}, {5, 5}}, "a span across two parts");

    ComPtr<IPoint> vertex;
    ASSERT_EQ(points->get_Point(4, vertex.Put()), S_OK);
    EXPECT_EQ(CoordsOf(vertex.Get()).X, 7);
    // A vertex handed out as a point carries the spatial reference of its polyline.
    ComPtr<ISpatialReference> reference;
    vertex->get_SpatialReference(reference.Put());
    EXPECT_EQ(reference, wgs84);

    // Out of range, or no place to write.
    EXPECT_EQ(points->get_Point(5, vertex.Put()), E_INVALIDARG);
    // The variable held a point from the call that succeeded, so this shows that a refused call
    // leaves no old result behind.
    EXPECT_FALSE(vertex);
    EXPECT_EQ(points->get_Point(-1, vertex.Put()), E_INVALIDARG);
    // Index 4 exists, but two vertices from there would end at 6, past the five there are. The
    // whole request is refused, not cut short.
    EXPECT_EQ(points->QueryWKSPoints(4, 2, span), E_INVALIDARG);
    EXPECT_EQ(points->QueryWKSPoints(0, -1, span), E_INVALIDARG);
    EXPECT_EQ(points->QueryWKSPoints(0, 1, nullptr), E_POINTER);
    EXPECT_EQ(points->get_Point(0, nullptr), E_POINTER);

    // Added vertices extend the last part.
    const WKSPoint more[] = {{8, 8}};
    // The polyline as a whole takes the vertex. Part 1 is read back below to see where it went.
    ASSERT_EQ(points->AddWKSPoints(1, more), S_OK);
    ComPtr<IGeometry> last;
    ASSERT_EQ(polyline.As<IGeometryCollection>()->get_Geometry(1, last.Put()), S_OK);
    ExpectVertices(VerticesOf(last.Get()), {{5, 5}, {6, 5}, {7, 4}, {8, 8}}, "the last path grew");
    EXPECT_EQ(points->AddWKSPoints(-1, more), E_INVALIDARG);
    EXPECT_EQ(points->AddWKSPoints(1, nullptr), E_POINTER);
}

TEST(Polycurve, PartsAreCopiesOfTheirOwnKind)
{
    auto wgs84 = PolycurveReference(4326);
    // The ring has no spatial reference of its own; the polygon gets one only after the ring was
    // added.
    auto ring = ChainOf(CLSID_Ring, Square(0, 0, 1));
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    ASSERT_EQ(polygon->AddGeometry(ring.Get()), S_OK);
    polygon.As<IGeometry>()->putref_SpatialReference(wgs84.Get());

    // Changing the ring afterwards leaves the polygon's copy alone, and the part handed out is a
    // ring of its own with the polygon's spatial reference.
    const WKSPoint far{100, 100};
    ring.As<IPointCollection>()->AddWKSPoints(1, &far);
    ComPtr<IGeometry> part;
    ASSERT_EQ(polygon->get_Geometry(0, part.Put()), S_OK);
    ExpectVertices(VerticesOf(part.Get()), Square(0, 0, 1), "the polygon's ring");
    toviGeometryType type = toviGeometryNull;
    part->get_GeometryType(&type);
    EXPECT_EQ(type, toviGeometryRing);
    EXPECT_TRUE(part.As<IRing>());
    ComPtr<ISpatialReference> reference;
    part->get_SpatialReference(reference.Put());
    EXPECT_EQ(reference, wgs84);
    // The second direction of independence: growing the part that was handed out must leave the
    // polygon at its four vertices.
    part.As<IPointCollection>()->AddWKSPoints(1, &far);
    LONG count = 0;
    polygon.As<IPointCollection>()->get_PointCount(&count);
    EXPECT_EQ(count, 4);

    struct Row {
        const char* sentence;
        ComPtr<IGeometryCollection> whole;
        ComPtr<IGeometry> part;
    };
    // Each row has a fresh, empty whole, so the count of 0 checked below belongs to that row
    // alone.
    const Row refused[] = {
        {"a path into a polygon", Create<IGeometryCollection>(CLSID_Polygon), ChainOf(CLSID_Path, Square(0, 0, 1))},
        {"a ring into a polyline", Create<IGeometryCollection>(CLSID_Polyline), ChainOf(CLSID_Ring, Square(0, 0, 1))},
        {"a point into a polyline", Create<IGeometryCollection>(CLSID_Polyline), Create<IGeometry>(CLSID_Point)},
        {"an empty ring", Create<IGeometryCollection>(CLSID_Polygon), Create<IGeometry>(CLSID_Ring)},
        {"no part", Create<IGeometryCollection>(CLSID_Polygon), nullptr},
    };
    for (const Row& row : refused) {
        EXPECT_EQ(row.whole->AddGeometry(row.part.Get()), E_INVALIDARG) << row.sentence;
        // Starts at -1, so the 0 must come from the call. A refused part must not be left half
        // added.
        LONG parts = -1;
        row.whole->get_GeometryCount(&parts);
        EXPECT_EQ(parts, 0) << row.sentence;
    }
    // The polygon has one part, so index 1 is just past the end. The part from before must be gone
    // after the refusal.
    EXPECT_EQ(polygon->get_Geometry(1, part.Put()), E_INVALIDARG);
    EXPECT_FALSE(part);
    // A path consists of vertices, not parts, so it does not offer the interface for a collection
    // of geometries.
    EXPECT_FALSE(Create<IUnknown>(CLSID_Path).As<IGeometryCollection>());
}

TEST(Polycurve, EmptyUntilAVertexIsAddedAndEmptyAgainAfterSetEmpty)
{
    // The four classes must behave alike here, so the same steps run for each.
    for (const CLSID* clsid : {&CLSID_Path, &CLSID_Ring, &CLSID_Polyline, &CLSID_Polygon}) {
        auto geometry = Create<IGeometry>(*clsid);
        EXPECT_TRUE(IsEmptyGeometry(geometry.Get()));
        // An empty geometry still gives an envelope object, but one that is empty itself.
        ComPtr<IEnvelope> envelope;
        ASSERT_EQ(geometry->get_Envelope(envelope.Put()), S_OK);
        EXPECT_TRUE(IsEmptyGeometry(envelope.Get()));

        // The bounds come from different vertices: x runs from 0 (third) to 3 (second), y from -4
        // (second) to 5 (third).
        const Chain vertices{{1, 2}, {3, -4}, {0, 5}};
        // A polyline or polygon has no part yet at this point; adding vertices to it directly must
        // be enough to fill it.
        geometry.As<IPointCollection>()->AddWKSPoints(3, vertices.data());
        EXPECT_FALSE(IsEmptyGeometry(geometry.Get()));
        // get_Envelope made a new object above, while QueryEnvelope writes into the one passed in,
        // here replacing its empty state.
        ASSERT_EQ(geometry->QueryEnvelope(envelope.Get()), S_OK);
        double xMin, yMin, xMax, yMax;
        envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        EXPECT_EQ(xMin, 0);
        EXPECT_EQ(yMin, -4);
        EXPECT_EQ(xMax, 3);
        EXPECT_EQ(yMax, 5);

        ASSERT_EQ(geometry->SetEmpty(), S_OK);
        EXPECT_TRUE(IsEmptyGeometry(geometry.Get()));
        EXPECT_EQ(geometry->QueryEnvelope(nullptr), E_INVALIDARG);
    }
}

// By the even-odd rule, areas covered by an odd number of rings count and those covered by an even
// number do not, so the direction of a ring has no effect.
TEST(Polygon, AreaAndCentroidFollowTheEvenOddRuleWhateverTheRingDirection)
{
    const double offsetX = 500000, offsetY = 4000000;
    struct Row {
        const char* sentence;
        std::vector<Chain> rings;
        double area, cx, cy;
    };
    // The centroid is the sum of area times centre, divided by the total area. With the hole this
    // is (100 * 5 - 4 * 3) / 96 = 488 / 96. The island adds back 1 * 3.5 after the hole takes away
    // 16 * 4, over the area 100 - 16 + 1 = 85. A shape without area would divide by zero, so the
    // centre of its bounds is expected.
    const Row rows[] = {
        {"an anticlockwise square", {Square(0, 0, 2)}, 4, 1, 1},
        {"a clockwise square", {Reversed(Square(0, 0, 2))}, 4, 1, 1},
        {"a ring that repeats its first vertex", {Closed(Square(0, 0, 2))}, 4, 1, 1},
        {"a triangle", {{{0, 0}, {3, 0}, {0, 3}}}, 4.5, 1, 1},
        {"a square with a hole of the other direction",
         {Square(0, 0, 10), Reversed(Square(2, 2, 2))}, 96, 488.0 / 96, 488.0 / 96},
        {"a square with a hole of the same direction", {Square(0, 0, 10), Square(2, 2, 2)}, 96, 488.0 / 96, 488.0 / 96},
        {"an island in a hole", {Square(0, 0, 10), Square(2, 2, 4), Square(3, 3, 1)}, 85, (500 - 64 + 3.5) / 85,
         (500 - 64 + 3.5) / 85},
        {"a hole along two edges of the outer ring", {Square(0, 0, 10), Square(0, 0, 2)}, 96, 496.0 / 96,
         496.0 / 96},
        {"two separate squares", {Square(0, 0, 1), Square(4, 0, 1)}, 2, 2.5, 0.5},
        {"far from the origin", {Square(offsetX, offsetY, 1)}, 1, offsetX + 0.5, offsetY + 0.5},
        {"no area: the centre of the bounds", {{{0, 0}, {2, 2}, {4, 4}}}, 0, 2, 2},
    };
    for (const Row& row : rows) {
        auto polygon = PolygonOf<IArea>(row.rings);
        double area = -1;
        ASSERT_EQ(polygon->get_Area(&area), S_OK) << row.sentence;
        EXPECT_NEAR(area, row.area, 1e-9) << row.sentence;
        ComPtr<IPoint> centroid;
        ASSERT_EQ(polygon->get_Centroid(centroid.Put()), S_OK) << row.sentence;
        const WKSPoint c = CoordsOf(centroid.Get());
        EXPECT_NEAR(c.X, row.cx, 1e-9) << row.sentence;
        // Near 4000000 neighbouring doubles are about 4.7e-10 apart, so for the row far from the
        // origin this tolerance allows an error of two steps at most.
        EXPECT_NEAR(c.Y, row.cy, 1e-9) << row.sentence;
    }

    // Without vertices there are no bounds to fall back on either: the area is 0, and the centroid
    // is a point object that is empty.
    auto empty = Create<IArea>(CLSID_Polygon);
    double area = -1;
    ASSERT_EQ(empty->get_Area(&area), S_OK);
    EXPECT_EQ(area, 0);
    ComPtr<IPoint> centroid;
    ASSERT_EQ(empty->get_Centroid(centroid.Put()), S_OK);
    EXPECT_TRUE(IsEmptyGeometry(centroid.Get()));
    EXPECT_EQ(empty->get_Area(nullptr), E_POINTER);
    EXPECT_EQ(empty->get_Centroid(nullptr), E_POINTER);
}

TEST(Polygon, ContainsPointsInsideOrOnItsBoundaryButNotInItsHoles)
{
    auto mercator = PolycurveReference(3857);
    // A 10 x 10 square with a 2 x 2 hole at (4, 4), and a triangle apart from it.
    auto polygon = PolygonOf<IRelationalOperator>({Square(0, 0, 10), Square(4, 4, 2), {{20, 0}, {30, 0}, {20, 10}}},
                                                  mercator.Get());
    struct Row {
        const char* sentence;
        double x, y;
        bool contains;
    };
    // The point (1, 4) lies at the height of two corners of the hole, where a method that counts
    // crossings along a horizontal line could count a corner twice. The triangle's slope is the
    // line x + y = 30: (21, 1) lies below it, while (29, 9) lies beyond it although still inside
    // the triangle's bounds.
    const Row rows[] = {
        {"inside", 1, 1, true},
        {"level with a vertex of the hole", 1, 4, true},
        {"in the hole", 5, 5, false},
        {"on the edge of the hole", 4, 5, true},
        {"on the outer edge", 10, 3, true},
        {"on a corner", 0, 0, true},
        {"outside", -1, 5, false},
        {"between the parts", 15, 1, false},
        {"in the triangle", 21, 1, true},
        {"beyond the triangle's slope", 29, 9, false},
    };
    for (const Row& row : rows) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(row.x, row.y);
        // Starts as true, so the rows that expect false need the call to write its answer. These
        // points have no spatial reference and are taken as being in the polygon's coordinates.
        VARIANT_BOOL contains = VARIANT_TRUE;
        ASSERT_EQ(polygon->Contains(point.As<IGeometry>().Get(), &contains), S_OK) << row.sentence;
        EXPECT_EQ(contains != VARIANT_FALSE, row.contains) << row.sentence;
    }

    // A point in another spatial reference is taken into the polygon's first: 0.00005 degrees is
    // about 5.6 m east.
    auto point = Create<IPoint>(CLSID_Point);
    // The 0.00001 degrees north are about 1.1 m, so the point lands near (5.57, 1.11), inside the
    // square and below the hole, which begins at y = 4.
    point->PutCoords(0.00005, 0.00001);
    point->putref_SpatialReference(PolycurveReference(4326).Get());
    VARIANT_BOOL contains = VARIANT_FALSE;
    ASSERT_EQ(polygon->Contains(point.As<IGeometry>().Get(), &contains), S_OK);
    EXPECT_EQ(contains, VARIANT_TRUE);

    // The flag is still true from the check above, so false must be written by this call. Empty
    // geometries are a valid question with the answer no, not an error.
    ASSERT_EQ(polygon->Contains(Create<IGeometry>(CLSID_Point).Get(), &contains), S_OK);
    EXPECT_EQ(contains, VARIANT_FALSE) << "an empty point";
    point->putref_SpatialReference(nullptr);
    ASSERT_EQ(Create<IRelationalOperator>(CLSID_Polygon)->Contains(point.As<IGeometry>().Get(), &contains), S_OK);
    EXPECT_EQ(contains, VARIANT_FALSE) << "an empty polygon";
    ASSERT_EQ(polygon->Contains(Create<IGeometry>(CLSID_Envelope).Get(), &contains), S_OK);
    EXPECT_EQ(contains, VARIANT_FALSE) << "an empty envelope";
    // The two null arguments give different codes: E_INVALIDARG for the geometry and E_POINTER for
    // the place of the answer.
    EXPECT_EQ(polygon->Contains(nullptr, &contains), E_INVALIDARG);
    EXPECT_EQ(polygon->Contains(point.As<IGeometry>().Get(), nullptr), E_POINTER);
}

TEST(Polycurve, ProjectsEveryVertex)
{
    auto wgs84 = PolycurveReference(4326);
    auto mercator = PolycurveReference(3857);
    // Two paths, so that the vertices of the second part must move as well as those of the first.
    auto polyline = PartsOf(CLSID_Polyline, CLSID_Path, {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}}, wgs84.Get());
    ASSERT_EQ(polyline->Project(mercator.Get()), S_OK);
    const Chain moved = VerticesOf(polyline.Get());
    // One degree of longitude is 6378137 * pi / 180 = 111319.49 m. One degree of latitude comes
    // out slightly longer, at 111325.14, because this projection stretches northwards away from
    // the equator.
    const Chain expected{{0, 0}, {111319.49, 0}, {0, 111325.14}, {111319.49, 111325.14}};
    ASSERT_EQ(moved.size(), expected.size());
    for (size_t i = 0; i < moved.size(); ++i) {
        EXPECT_NEAR(moved[i].X, expected[i].X, 0.01) << "vertex " << i;
        EXPECT_NEAR(moved[i].Y, expected[i].Y, 0.01) << "vertex " << i;
    }
    ComPtr<ISpatialReference> reference;
    polyline->get_SpatialReference(reference.Put());
    EXPECT_EQ(reference, mercator);

    // Nothing to move: only the spatial reference changes.
    auto unreferenced = ChainOf(CLSID_Ring, Square(1, 2, 3));
    ASSERT_EQ(unreferenced->Project(mercator.Get()), S_OK);
    ExpectVertices(VerticesOf(unreferenced.Get()), Square(1, 2, 3), "no spatial reference to move from");
    unreferenced->get_SpatialReference(reference.Put());
    EXPECT_EQ(reference, mercator);
    // Projecting needs a target; null is refused and not taken as a wish to remove the reference.
    EXPECT_EQ(unreferenced->Project(nullptr), E_INVALIDARG);
}

TEST(Polycurve, ClonesAsAnEqualIndependentCopyOfTheSameKind)
{
    auto polygon = PolygonOf<IClone>({Square(0, 0, 10), Square(2, 2, 2)}, PolycurveReference(4326).Get());
    ComPtr<IClone> copy;
    ASSERT_EQ(polygon->Clone(copy.Put()), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(polygon->IsEqual(copy.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    // The copy is asked for its parts, because 8 vertices alone would not show that the two rings
    // stayed separate.
    LONG parts = 0;
    copy.As<IGeometryCollection>()->get_GeometryCount(&parts);
    EXPECT_EQ(parts, 2);

    const WKSPoint far{100, 100};
    copy.As<IPointCollection>()->AddWKSPoints(1, &far);
    // The flag was true before, so the call has to change it. The extra vertex is in the copy, and
    // the original must still have its 4 + 4 = 8.
    polygon->IsEqual(copy.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(VerticesOf(polygon.Get()).size(), 8u);

    struct Row {
        const char* sentence;
        ComPtr<IClone> other;
    };
    // Keep the polyline as the third row: the check of Assign after the loop picks it by its
    // index.
    const Row unequal[] = {
        {"another spatial reference",
         PolygonOf<IClone>({Square(0, 0, 10), Square(2, 2, 2)}, PolycurveReference(3857).Get())},
        {"the same vertices in one ring", PolygonOf<IClone>({Closed(Square(0, 0, 10))})},
        {"a polyline of the same vertices",
         PartsOf<IClone>(CLSID_Polyline, CLSID_Path, {Square(0, 0, 10), Square(2, 2, 2)})},
    };
    for (const Row& row : unequal) {
        ASSERT_EQ(polygon->IsEqual(row.other.Get(), &flag), S_OK) << row.sentence;
        EXPECT_EQ(flag, VARIANT_FALSE) << row.sentence;
    }
    // Assign needs a source of the same kind, so a polygon does not take the content of a
    // polyline, even one with the same vertices.
    EXPECT_EQ(polygon->Assign(unequal[2].other.Get()), E_INVALIDARG);

    // Two empty geometries of one kind count as equal, and cloning works without vertices.
    auto empty = Create<IClone>(CLSID_Path);
    ASSERT_EQ(empty->Clone(copy.Put()), S_OK);
    empty->IsEqual(copy.Get(), &flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST(Polycurve, PersistsInStreamAndXmlWithTheSameBytesWhenSavedAgain)
{
    auto wgs84 = PolycurveReference(4326);
    // Each of the four kinds appears filled and empty. The values 0.1, -2.5e-7 and 1e300 are there
    // because they are easily damaged when numbers are turned into text and back.
    const std::vector<ComPtr<IUnknown>> geometries = {
        PolygonOf<IUnknown>({Square(0, 0, 10), Square(2, 2, 2)}, wgs84.Get()),
        PartsOf<IUnknown>(CLSID_Polyline, CLSID_Path, {{{0.1, -2.5e-7}, {1e300, 3}}, {{4, 4}, {5, 5}}}),
        ChainOf(CLSID_Path, {{1, 2}, {3, 4}}).As<IUnknown>(),
        ChainOf(CLSID_Ring, Closed(Square(-1, -1, 2))).As<IUnknown>(),
        Create<IUnknown>(CLSID_Polygon),
        Create<IUnknown>(CLSID_Polyline),
        Create<IUnknown>(CLSID_Path),
        Create<IUnknown>(CLSID_Ring),
    };
    for (const auto& geometry : geometries) {
        auto copy = RoundTrip(geometry.Get());
        VARIANT_BOOL equal = VARIANT_FALSE;
        // Equality is checked on the copy that was read, so parts, vertices and spatial reference
        // all have to survive.
        ASSERT_EQ(QueryTo<IClone>(geometry.Get())->IsEqual(QueryTo<IClone>(copy.Get()).Get(), &equal), S_OK);
        EXPECT_EQ(equal, VARIANT_TRUE);
        ExpectTruncatedDataFails(geometry.Get());
        XmlRoundTrip(geometry.Get());
    }
}

// The own data of a geometry, field by field, ending with no spatial reference.
class DataBuilder {
public:
    // The version comes first in the data, as a 2-byte number; a test passes another value to see
    // it refused.
    explicit DataBuilder(SHORT version = 1) { Put(version); }
    // Used both for the number of parts and for the number of vertices in a part. The value is not
    // checked against what follows, so a test can state a count that does not match.
    DataBuilder& Count(LONG count) { return Put(count); }
    // Adds the points (0,0), (1,0), (2,0) and so on, without a count in front, so the caller has
    // to write that first.
    DataBuilder& Vertices(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Put(WKSPoint{static_cast<double>(i), 0});
        return *this;
    }
    std::vector<BYTE> End() const
    {
        // Works on a copy, so the builder itself stays without the closing record.
        std::vector<BYTE> data = m_bytes;
        data.insert(data.end(), 20, 0);  // the NULL object record
        return data;
    }

private:
    template <class T>
    DataBuilder& Put(const T& value)
    {
        // Appends the value's own bytes directly after the last ones, without padding: the version
        // takes bytes 0 and 1, and a first count bytes 2 to 5. Such positions need not be aligned
        // for the type, hence memcpy and not a cast pointer. T must be a type that may be copied
        // byte by byte.
        const size_t at = m_bytes.size();
        m_bytes.resize(at + sizeof(T));
        std::memcpy(m_bytes.data() + at, &value, sizeof(T));
        return *this;
    }

    std::vector<BYTE> m_bytes;
};

TEST(Polycurve, LoadRefusesCountsTheDataCannotHold)
{
    struct Row {
        const char* sentence;
        const CLSID* clsid;
        std::vector<BYTE> data;
    };
    // Two parts of two and three vertices, each with its count in front. The same bytes are
    // refused for a path and accepted for a polyline, which shows that the refusal is about the
    // number of parts and not the layout.
    const auto twoParts = DataBuilder().Count(2).Count(2).Vertices(2).Count(3).Vertices(3).End();
    // The count 0x10000000 is 2^28 vertices; at 16 bytes each that is 2^32 bytes, which becomes 0
    // in a 32-bit size. Checking the count against the data must therefore not overflow. A stored
    // part without vertices is refused, just as AddGeometry refuses one.
    const Row rows[] = {
        {"a part count beyond the data", &CLSID_Polygon, DataBuilder().Count(0x7FFFFFFF).End()},
        {"a negative part count", &CLSID_Polygon, DataBuilder().Count(-1).End()},
        {"a vertex count beyond the data", &CLSID_Polyline, DataBuilder().Count(1).Count(0x10000000).Vertices(1).End()},
        {"a negative vertex count", &CLSID_Polyline, DataBuilder().Count(1).Count(-3).End()},
        {"an empty part", &CLSID_Polygon, DataBuilder().Count(1).Count(0).End()},
        {"a path of two parts", &CLSID_Path, twoParts},
        {"another version", &CLSID_Ring, DataBuilder(2).Count(0).End()},
    };
    // The test asks for a failure of some kind and does not fix the error code.
    for (const Row& row : rows)
        EXPECT_TRUE(FAILED(LoadData(*row.clsid, row.data))) << row.sentence;
    EXPECT_EQ(LoadData(CLSID_Polyline, twoParts), S_OK) << "a polyline takes two parts";
}

// Replaces the first match and leaves later ones alone. If the text is not found, a failure is
// recorded and the text comes back unchanged, so a row cannot quietly test the original XML. The
// narrow copy is for the message and suits plain ASCII.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::wstring::npos) << std::string(from.begin(), from.end());
    return at == std::wstring::npos ? text : text.replace(at, from.size(), to);
}

TEST(Polycurve, XmlReadingRefusesVertexListsThatDoNotAddUp)
{
    // The Y values are 0, 0 and 1, so the search for a Y of 1 below finds the last vertex and no
    // other.
    auto polygon = PolygonOf<IUnknown>({{{0, 0}, {1, 0}, {1, 1}}});
    BString written;
    ASSERT_EQ(SaveAsXmlString(polygon.Get(), L"Value", &written), S_OK);
    const std::wstring xml(written);
    // Begins at the end of the opening tag, so the search does not depend on its attributes.
    const std::wstring count = L">3</PointCount>";
    const std::wstring lastY = L"<Y xsi:type=\"xs:double\">1</Y>";
    struct Row {
        const char* sentence;
        std::wstring xml;
    };
    // In the last row the counts 1 and 2 still add up to the three vertices, so their sum is not
    // the reason for refusal there; the type is changed to a path as well, which has a single
    // part.
    const Row rows[] = {
        {"a count beyond the vertices", Replaced(xml, count, L">4</PointCount>")},
        {"a count short of the vertices", Replaced(xml, count, L">2</PointCount>")},
        {"a negative count", Replaced(xml, count, L">-3</PointCount>")},
        {"an X without its Y", Replaced(xml, lastY, L"")},
        {"a coordinate that is no number", Replaced(xml, lastY, L"<Y xsi:type=\"xs:double\">one</Y>")},
        {"a path of two parts",
         Replaced(Replaced(xml, L"\"typens:Polygon\"", L"\"typens:Path\""), count,
                  L">1</PointCount><PointCount xsi:type=\"xs:int\">2</PointCount>")},
    };
    for (const Row& row : rows) {
        ComPtr<IUnknown> read;
        EXPECT_TRUE(FAILED(ReadXmlDocument(row.xml.c_str(), &read))) << row.sentence << "\n"
                                                           << std::string(row.xml.begin(), row.xml.end());
    }
    // The unchanged XML must be readable, or the refusals above would say nothing about the
    // replacements.
    ComPtr<IUnknown> read;
    EXPECT_EQ(ReadXmlDocument(xml.c_str(), &read), S_OK) << std::string(xml.begin(), xml.end());
}

}  // namespace
