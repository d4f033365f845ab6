// Set operations, buffers, containment, lengths, densifying and rectangles of polygons and
// polylines (OGR and GEOS underneath), and the clip filter's burning of a polygon into a block.
#include "interfaces/dataset.h"
#include "interfaces/geometry.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

ComPtr<IGeometry> TopologyPolygon(const std::vector<std::vector<WKSPoint>>& rings)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    for (const auto& ring : rings) {
        auto part = Create<IPointCollection>(CLSID_Ring);
        part->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
        EXPECT_EQ(S_OK, polygon->AddGeometry(part.As<IGeometry>().Get()));
    }
    return polygon.As<IGeometry>();
}

ComPtr<IGeometry> SquareGeometry(double x, double y, double side)
{
    return TopologyPolygon({{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}});
}

double AreaOf(IGeometry* geometry)
{
    double area = NAN;
    EXPECT_EQ(S_OK, QueryTo<IArea>(geometry)->get_Area(&area));
    return area;
}

TEST(Topology, SetOperationsOfTwoOverlappingSquaresGiveTheExpectedAreas)
{
    auto a = SquareGeometry(0, 0, 10), b = SquareGeometry(5, 5, 10);
    auto topology = a.As<ITopologicalOperator>();
    ComPtr<IGeometry> shared, both, less, grown;
    ASSERT_EQ(S_OK, topology->Intersect(b.Get(), toviGeometry2Dimension, shared.Put()));
    ASSERT_EQ(S_OK, topology->Union(b.Get(), both.Put()));
    ASSERT_EQ(S_OK, topology->Difference(b.Get(), less.Put()));
    ASSERT_EQ(S_OK, topology->Buffer(1.0, grown.Put()));
    EXPECT_DOUBLE_EQ(25, AreaOf(shared.Get()));
    EXPECT_DOUBLE_EQ(175, AreaOf(both.Get()));
    EXPECT_DOUBLE_EQ(75, AreaOf(less.Get()));
    EXPECT_NEAR(100 + 40 + M_PI, AreaOf(grown.Get()), 0.05);  // the rounded corners are polygons

    ComPtr<IGeometry> none;
    ASSERT_EQ(S_OK, topology->Intersect(SquareGeometry(50, 50, 1).Get(), toviGeometry2Dimension, none.Put()));
    VARIANT_BOOL empty = VARIANT_FALSE;
    none->get_IsEmpty(&empty);
    EXPECT_EQ(VARIANT_TRUE, empty);
    EXPECT_EQ(E_INVALIDARG, topology->Union(nullptr, none.Put()));
    EXPECT_EQ(E_INVALIDARG, topology->Buffer(NAN, none.Put()));
}

TEST(Topology, AHoleAndAFigureOfEightFollowTheEvenOddRule)
{
    // The inner ring turns the same way as the outer one and still makes a hole.
    auto holed = TopologyPolygon({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}}});
    ComPtr<IGeometry> shared;
    ASSERT_EQ(S_OK, holed.As<ITopologicalOperator>()->Intersect(SquareGeometry(0, 0, 10).Get(), toviGeometry2Dimension,
                                                                shared.Put()));
    EXPECT_DOUBLE_EQ(64, AreaOf(shared.Get()));

    auto bowTie = TopologyPolygon({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
    ASSERT_EQ(S_OK, bowTie.As<ITopologicalOperator>()->Simplify());
    EXPECT_DOUBLE_EQ(50, AreaOf(bowTie.Get()));
    LONG parts = 0;
    bowTie.As<IGeometryCollection>()->get_GeometryCount(&parts);
    EXPECT_EQ(2, parts);
}

// Every ring's area as the set operations see it: rings that are simple as drawn keep their area,
// and those that cross, touch, fold back or repeat themselves are made valid first, whichever the
// way they turn and whether or not they repeat their first vertex at the end.
TEST(Topology, RingsAreTakenAsDrawnOnlyWhenSimple)
{
    const struct {
        const char* name;
        std::vector<WKSPoint> ring;
        double area;
    } cases[] = {
        {"triangle", {{0, 0}, {10, 0}, {0, 10}}, 50},
        {"square closed", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 100},
        {"square clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 100},
        {"vertex along a side", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 100},
        {"L shape", {{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}, 64},
        {"figure of eight", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 50},
        {"spike", {{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}}, 100},
        {"fold back along a side", {{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 5}}, 50},
        {"collinear", {{0, 0}, {5, 0}, {10, 0}}, 0},
        {"touching at a vertex", {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}, 50},
        {"vertex on another side", {{0, 0}, {10, 0}, {10, 10}, {5, 0}}, 25},
        {"repeated vertex", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, 100},
        {"two vertices", {{0, 0}, {10, 10}, {0, 0}}, 0},
    };
    for (const auto& c : cases) {
        ComPtr<IGeometry> shared;
        const HRESULT hr = TopologyPolygon({c.ring}).As<ITopologicalOperator>()->Intersect(
            SquareGeometry(-100, -100, 200).Get(), toviGeometry2Dimension, shared.Put());
        EXPECT_EQ(S_OK, hr) << c.name;
        if (hr == S_OK) {
            EXPECT_DOUBLE_EQ(c.area, AreaOf(shared.Get())) << c.name;
        }
    }
}

// A star of n points joining every (n/2)-th: each edge crosses nearly every other.
std::vector<WKSPoint> Star(int n)
{
    std::vector<WKSPoint> ring;
    for (int j = 0; j < n; ++j) {
        const double angle = 2 * M_PI * (j * (n / 2) % n) / n;
        ring.push_back({std::cos(angle), std::sin(angle)});
    }
    return ring;
}

// Repairing a ring costs the square of its crossings: a ring crossing itself a few times is
// repaired, one crossing itself thousands of times is refused before the repair (which took
// minutes and gigabytes for a star of a few hundred points).
TEST(Topology, RingsCrossedTooOftenToRepairAreRefused)
{
    const struct {
        int points;
        HRESULT expected;
    } cases[] = {{5, S_OK}, {11, S_OK}, {201, E_INVALIDARG}, {2001, E_INVALIDARG}};
    for (const auto& c : cases) {
        ComPtr<IGeometry> shared;
        EXPECT_EQ(c.expected, TopologyPolygon({Star(c.points)})
                                  .As<ITopologicalOperator>()
                                  ->Intersect(SquareGeometry(-1, -1, 2).Get(), toviGeometry2Dimension, shared.Put()))
            << c.points;
    }
}

// A ring running to and fro along rows one unit apart, each as long as length, turned by angle,
// closed with a loop that crosses the first row once.
std::vector<WKSPoint> Serpentine(int rows, double length, double angle)
{
    std::vector<WKSPoint> ring;
    for (int row = 0; row < rows; ++row) {
        const bool rightwards = row % 2 == 0;
        ring.push_back({rightwards ? 0 : length, double(row)});
        ring.push_back({rightwards ? length : 0, double(row)});
    }
    for (const WKSPoint closing : {WKSPoint{-1, double(rows - 1)}, WKSPoint{-1, -1}, WKSPoint{length / 2, 0.5}})
        ring.push_back(closing);
    for (WKSPoint& point : ring)
        point = {point.X * std::cos(angle) - point.Y * std::sin(angle), point.X * std::sin(angle) + point.Y * std::cos(angle)};
    return ring;
}

// A ring crossed once is repaired however its segments overlap along one axis; one whose segments
// overlap along both, too many to count in a bounded time, is refused.
TEST(Topology, RingsTooLargeToCountTheirCrossingsAreRefused)
{
    const struct {
        const char* what;
        int rows;
        double length, angle;
        HRESULT expected;
    } cases[] = {
        {"rows overlapping along x", 3000, 100, 0, S_OK},
        {"rows overlapping along y", 3000, 100, M_PI / 2, S_OK},
        {"rows overlapping along both", 3000, 10000, M_PI / 4, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        ComPtr<IGeometry> shared;
        const double reach = c.length + c.rows;
        EXPECT_EQ(c.expected,
                  TopologyPolygon({Serpentine(c.rows, c.length, c.angle)})
                      .As<ITopologicalOperator>()
                      ->Intersect(SquareGeometry(-reach, -reach, 2 * reach).Get(), toviGeometry2Dimension, shared.Put()))
            << c.what;
    }
}

TEST(Topology, APolygonContainsWhatLiesWithinItsBoundary)
{
    auto outer = SquareGeometry(0, 0, 10);
    auto relation = outer.As<IRelationalOperator>();
    VARIANT_BOOL contains = VARIANT_FALSE;
    ASSERT_EQ(S_OK, relation->Contains(SquareGeometry(0, 0, 5).Get(), &contains));
    EXPECT_EQ(VARIANT_TRUE, contains);
    ASSERT_EQ(S_OK, relation->Contains(SquareGeometry(8, 8, 5).Get(), &contains));
    EXPECT_EQ(VARIANT_FALSE, contains);
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(1, 1, 10, 10);
    ASSERT_EQ(S_OK, relation->Contains(envelope.As<IGeometry>().Get(), &contains));
    EXPECT_EQ(VARIANT_TRUE, contains);
}

TEST(Topology, DensifyKeepsTheVerticesAndSplitsEverySegmentIncludingTheClosingOne)
{
    auto square = SquareGeometry(0, 0, 10);
    auto curve = square.As<IPolycurve>();
    double length = 0;
    ASSERT_EQ(S_OK, curve->get_Length(&length));
    EXPECT_DOUBLE_EQ(40, length);
    ASSERT_EQ(S_OK, curve->Densify(length * 0.03125, 0));  // 1.25: eight pieces per side
    LONG count = 0;
    square.As<IPointCollection>()->get_PointCount(&count);
    EXPECT_EQ(32, count);
    ASSERT_EQ(S_OK, curve->get_Length(&length));
    EXPECT_DOUBLE_EQ(40, length);
    EXPECT_EQ(S_OK, curve->Densify(0, 0));
    EXPECT_EQ(E_INVALIDARG, curve->Densify(1e-300, 0));
    EXPECT_EQ(E_INVALIDARG, curve->Densify(INFINITY, 0));
    VARIANT_BOOL closed = VARIANT_FALSE;
    curve->get_IsClosed(&closed);
    EXPECT_EQ(VARIANT_TRUE, closed);
}

TEST(Topology, SetRectangleMakesOneRingRoundTheEnvelope)
{
    auto polygon = SquareGeometry(100, 100, 1);
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(0, 0, 4, 2);
    ASSERT_EQ(S_OK, polygon.As<ISegmentCollection>()->SetRectangle(envelope.Get()));
    EXPECT_DOUBLE_EQ(8, AreaOf(polygon.Get()));
}

TEST(ClipFilter, BurnsATriangleIntoTheBlockByCellCentres)
{
    // A 6 x 4 grid of unit cells from (0, 0); the triangle covers the centres marked 1.
    auto triangle = TopologyPolygon({{{0.2, 0.2}, {5.9, 0.2}, {0.2, 3.9}}});
    const int inside[4][6] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 0}};
    for (LONG type : {1, 2}) {
        auto filter = Create<IClipFilter2>(CLSID_ClipFilter);
        ASSERT_EQ(S_OK, filter->Add(triangle.Get()));
        ASSERT_EQ(S_OK, filter->put_ClippingType(type));
        auto block = MakeBlock(2, 6, 4, PT_UCHAR);
        auto placed = filter.As<IPixelFilter2>();
        EXPECT_EQ(E_PENDING, placed->Filter(nullptr, block.As<IPixelBlock>().Get())) << "a block placed nowhere";

        // The frame of a raster of the grid, and the block at its top-left corner.
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(0, 0, 6, 4);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        EXPECT_EQ(E_INVALIDARG, placed->SetFrame(6, 4, nullptr)) << "no extent";
        EXPECT_EQ(E_INVALIDARG, placed->SetBlock(nullptr, 6, 4)) << "no top-left pixel";
        ASSERT_EQ(S_OK, placed->SetFrame(6, 4, extent.Get()));
        ASSERT_EQ(S_OK, placed->SetBlock(topLeft.Get(), 5, 4));
        EXPECT_EQ(E_INVALIDARG, placed->Filter(topLeft.Get(), nullptr)) << "no block";
        EXPECT_EQ(E_INVALIDARG, placed->Filter(topLeft.Get(), block.As<IPixelBlock>().Get())) << "another size";
        ASSERT_EQ(S_OK, placed->SetBlock(topLeft.Get(), 6, 4));
        ASSERT_EQ(S_OK, placed->Filter(topLeft.Get(), block.As<IPixelBlock>().Get()));
        for (LONG plane = 0; plane < 2; ++plane) {
            const auto valid = Validity(block.Get(), plane, 24);
            for (size_t n = 0; n < 24; ++n)
                EXPECT_EQ(inside[n / 6][n % 6] == (type == 1), valid[n] != 0) << "cell " << n;
        }
    }
    auto filter = Create<IClipFilter2>(CLSID_ClipFilter);
    auto line = Create<IPointCollection>(CLSID_Polyline);
    WKSPoint points[] = {{0, 0}, {1, 1}};
    line->AddWKSPoints(2, points);
    EXPECT_EQ(E_INVALIDARG, filter->Add(line.As<IGeometry>().Get()));
    EXPECT_EQ(E_INVALIDARG, filter->Add(TopologyPolygon({{{0, 0}, {NAN, 1}, {1, 0}}}).Get()));
}

}  // namespace
