// The surface answered from small triangulations gives, to the bit, what the whole triangulation
// gives, on point sets that make small triangulations differ from the whole one: cocircular
// points, points on a line, very uneven density; and the whole triangulation agrees with CGAL's
// own values and triangle count.
#include "platform/geometry/TinSurface.h"

#include <gtest/gtest.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/natural_neighbor_coordinates_2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<double, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<Vb>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

// The name appears only in failure messages. The points keep their order, which matters where a
// place is given twice and for the midpoints Places takes.
struct PointSet {
    std::string name;
    std::vector<WKSPointZ> points;
};

// Neighbouring heights are unrelated, so a square split along its other diagonal interpolates to
// clearly different values and a wrong choice of triangles cannot go unnoticed.
double Height(std::mt19937& random) { return std::uniform_real_distribution<double>(-50, 50)(random); }

// One generator with a fixed seed feeds all the sets in turn, so the data repeats from run to run,
// and adding a draw to one set changes the sets after it.
std::vector<PointSet> PointSets()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<PointSet> sets;

    PointSet scattered{"random, with points given twice", {}};
    for (int i = 0; i < 2000; ++i)
        scattered.points.push_back({unit(random) * 300, unit(random) * 200, Height(random)});
    // Points 0, 7, 14 and so on up to 693 come again with the same X and Y but another height. The
    // surface has to keep the first height given, which the comparison with CGAL below relies on.
    for (int i = 0; i < 100; ++i) {
        WKSPointZ again = scattered.points[static_cast<size_t>(i) * 7];
        again.Z = Height(random);
        scattered.points.push_back(again);
    }
    sets.push_back(scattered);

    // Four cocircular corners leave the Delaunay rule free to take either diagonal, in each of the
    // 39 x 29 = 1131 squares. Small triangulations agree with the whole one only if the choice
    // does not depend on which other points are present.
    PointSet grid{"regular grid: every square cocircular", {}};
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 30; ++j)
            grid.points.push_back({i * 2.0, j * 2.0, Height(random)});
    sets.push_back(grid);

    // Halves and quarters are exact in binary, so these points lie exactly on y = x / 2 with no
    // rounding. The three others lie on both sides of it, which makes long thin triangles whose
    // corners are far apart.
    PointSet line{"a line and a few points off it", {}};
    for (int i = 0; i < 400; ++i)
        line.points.push_back({i * 0.5, i * 0.25, Height(random)});
    for (const auto& [x, y] : {std::pair{10.0, 40.0}, {150.0, 20.0}, {199.0, 0.0}})
        line.points.push_back({x, y, Height(random)});
    sets.push_back(line);

    // 1500 points in one unit square against 150 in a million: the density differs by a factor of
    // about ten million, so no single cell size suits both parts.
    PointSet uneven{"a dense cluster in sparse outskirts", {}};
    for (int i = 0; i < 1500; ++i)
        uneven.points.push_back({100 + unit(random), 100 + unit(random), Height(random)});
    for (int i = 0; i < 150; ++i)
        uneven.points.push_back({unit(random) * 1000, unit(random) * 1000, Height(random)});
    sets.push_back(uneven);
    return sets;
}

// Places that hit faces, edges, vertices, the hull and beyond it: the points themselves, midpoints
// between neighbours in the given order, and random places over the extent grown by a tenth.
std::vector<std::pair<double, double>> Places(const std::vector<WKSPointZ>& points)
{
    // The bounds start from the first point, so the set must not be empty.
    double x0 = points[0].X, y0 = points[0].Y, x1 = x0, y1 = y0;
    for (const WKSPointZ& p : points) {
        x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y), x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
    }
    std::vector<std::pair<double, double>> places;
    for (size_t i = 0; i < points.size(); ++i) {
        places.emplace_back(points[i].X, points[i].Y);
        if (i > 0)
            places.emplace_back((points[i].X + points[i - 1].X) / 2, (points[i].Y + points[i - 1].Y) / 2);
    }
    // The seed is fixed here too, so both tests ask about the same places for a given set. The
    // scattered set, with its 2100 points, gives 2100 + 2099 + 4000 + 402 = 8601 of them.
    std::mt19937 random(5);
    const double dx = (x1 - x0) / 10, dy = (y1 - y0) / 10;
    std::uniform_real_distribution<double> x(x0 - dx, x1 + dx), y(y0 - dy, y1 + dy);
    for (int i = 0; i < 4000; ++i)
        places.emplace_back(x(random), y(random));
    for (int i = 0; i <= 200; ++i) {  // along the extent's edges, often on the hull
        places.emplace_back(x0 + (x1 - x0) * i / 200, y0);
        places.emplace_back(x1, y0 + (y1 - y0) * i / 200);
    }
    std::shuffle(places.begin(), places.end(), random);
    return places;
}

// NaN is the answer outside the hull and is unequal even to itself, so without the first part
// every such place would count as a difference.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// One tile over every cell: the whole triangulation.
constexpr TinSurfaceLayout c_whole{4, 1 << 20, 0, 1};

TEST(TinSurface, SmallTriangulationsGiveTheWholeTriangulationsValuesToTheBit)
{
    const TinSurfaceLayout layouts[] = {TinSurfaceLayout{}, {2, 2, 1, 3}, {1, 1, 0, 2}};
    for (const PointSet& set : PointSets()) {
        // The surface is given a copy, because the same points build one more surface per layout
        // and are read by Places.
        TinSurface whole(std::vector<WKSPointZ>(set.points), c_whole);
        const auto places = Places(set.points);
        for (const TinSurfaceLayout& layout : layouts) {
            TinSurface local(std::vector<WKSPointZ>(set.points), layout);
            EXPECT_EQ(whole.TriangleCount(), local.TriangleCount()) << set.name;
            // Differences are counted and checked once per layout, so a fault gives one message
            // with its extent and not thousands.
            size_t linearDiffer = 0, naturalDiffer = 0;
            for (const auto& [x, y] : places) {
                linearDiffer += !Same(whole.LinearValue(x, y), local.LinearValue(x, y));
                naturalDiffer += !Same(whole.NaturalNeighborValue(x, y), local.NaturalNeighborValue(x, y));
            }
            EXPECT_EQ(0u, linearDiffer) << set.name << ", tiles of " << layout.tileCells << " cells";
            EXPECT_EQ(0u, naturalDiffer) << set.name << ", tiles of " << layout.tileCells << " cells";
        }
    }
}

// The whole surface against a CGAL triangulation of the same points: the same number of
// triangles, the same values but for rounding, NaN at the same places.
TEST(TinSurface, AgreesWithTheDelaunayTriangulationOfItsPoints)
{
    for (const PointSet& set : PointSets()) {
        Delaunay reference;
        for (const WKSPointZ& p : set.points) {
            const auto found = reference.nearest_vertex(Delaunay::Point(p.X, p.Y));
            // The count is tested first because an empty triangulation has no nearest vertex to
            // dereference. A place already present is skipped, since inserting it again would
            // return the old vertex and overwrite its height with the later one.
            if (reference.number_of_vertices() == 0 || found->point() != Delaunay::Point(p.X, p.Y))
                reference.insert(Delaunay::Point(p.X, p.Y))->info() = p.Z;
        }
        TinSurface whole(std::vector<WKSPointZ>(set.points), c_whole);
        EXPECT_EQ(reference.number_of_faces(), whole.TriangleCount()) << set.name;
        for (const auto& [x, y] : Places(set.points)) {
            const Delaunay::Point p(x, y);
            Delaunay::Locate_type type;
            int index = 0;
            const auto face = reference.locate(p, type, index);
            const bool outside = type == Delaunay::OUTSIDE_CONVEX_HULL || type == Delaunay::OUTSIDE_AFFINE_HULL;
            const double linear = whole.LinearValue(x, y), natural = whole.NaturalNeighborValue(x, y);
            // Both surfaces must be NaN exactly outside the hull; its edges and corners count as
            // inside. A mismatch ends the test, as the values after it would mean nothing.
            ASSERT_EQ(outside, std::isnan(linear)) << set.name << " at " << x << ", " << y;
            ASSERT_EQ(outside, std::isnan(natural)) << set.name << " at " << x << ", " << y;
            if (outside)
                continue;
            // For a place on a hull edge, locate may answer with the infinite face on the outer
            // side. The index then names that edge, and the neighbour across it is the real
            // triangle.
            const auto finite = reference.is_infinite(face) ? face->neighbor(index) : face;
            const auto corner = [&finite](int i) { return finite->vertex(i)->point(); };
            const double all = CGAL::area(corner(0), corner(1), corner(2));
            double expected = 0;
            // Each corner's height is weighted by the share of the triangle lying opposite it.
            // With p on corner 0 the shares are 1, 0 and 0, which gives that corner's own height.
            for (int i = 0; i < 3; ++i)
                expected += CGAL::area(p, corner((i + 1) % 3), corner((i + 2) % 3)) / all * finite->vertex(i)->info();
            EXPECT_NEAR(expected, linear, 1e-9) << set.name << " at " << x << ", " << y;
            using Coordinate = std::pair<Delaunay::Vertex_handle, double>;
            std::vector<Coordinate> coordinates;
            const auto result = CGAL::natural_neighbor_coordinates_2(reference, p, std::back_inserter(coordinates),
                                                                     CGAL::Identity<Coordinate>());
            double sum = 0;
            for (const auto& [vertex, weight] : coordinates)
                sum += weight * vertex->info();
            // CGAL's weights are not normalised; the second member of the result is their sum. At
            // the centre of a square the four weights are equal and the value is the mean of the
            // corner heights.
            EXPECT_NEAR(sum / result.second, natural, 1e-9) << set.name << " at " << x << ", " << y;
        }
    }
}

}  // namespace
