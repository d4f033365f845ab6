// The polygon rasterizer: runs over the cells whose centres lie inside (even-odd within a polygon,
// each polygon on its own).
#include "interfaces/geometry.h"
#include "platform/raster/PolygonRasterizer.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

using Rings = std::vector<std::vector<WKSPoint>>;

ComPtr<IGeometry> PolygonOf(const Rings& rings)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
    for (const auto& ring : rings) {
        auto part = Create<IPointCollection>(CLSID_Ring);
        part->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
        EXPECT_EQ(S_OK, polygon->AddGeometry(part.As<IGeometry>().Get()));
    }
    return polygon.As<IGeometry>();
}

ComPtr<IEnvelope> EnvelopeOf(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

bool InsideEvenOdd(const Rings& rings, double x, double y)
{
    bool inside = false;
    for (const auto& ring : rings)
        for (size_t k = 0; k < ring.size(); ++k) {
            const WKSPoint& a = ring[k];
            const WKSPoint& b = ring[(k + 1) % ring.size()];
            if ((a.Y > y) != (b.Y > y) && a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y) > x)
                inside = !inside;
        }
    return inside;
}

// The value of each cell of a width x height grid that the runs cover, as a map from the cell to
// the values of the runs over it; the runs must lie in the grid and in one row each.
std::map<std::pair<LONG, LONG>, std::vector<LONG>> CellsOf(PolygonRasterizer& rasterizer, LONG width, LONG height)
{
    std::map<std::pair<LONG, LONG>, std::vector<LONG>> cells;
    PolygonRasterizer::Run run{};
    while (rasterizer.Next(&run) == 0) {
        EXPECT_TRUE(run.row >= 0 && run.row < height && run.first >= 0 && run.first <= run.last && run.last < width);
        for (LONG c = run.first; c <= run.last; ++c)
            cells[{c, run.row}].push_back(run.value);
    }
    return cells;
}

TEST(PolygonRasterizer, RunsCoverTheCellsWhoseCentresLieInsideWithHolesByEvenOdd)
{
    // A jagged shell with a hole, its vertices off the cell grid so that no centre lies on an
    // edge; it reaches past the grid on the left and at the bottom.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.013, 0.37);
    Rings rings(2);
    for (int k = 0; k < 24; ++k) {
        const double angle = 2 * M_PI * k / 24;
        rings[0].push_back({9 + (11 + 4 * jitter(random)) * std::cos(angle), 8 + (10 + 4 * jitter(random)) * std::sin(angle)});
        rings[1].push_back({10 + (3 + jitter(random)) * std::cos(-angle), 9 + (3 + jitter(random)) * std::sin(-angle)});
    }
    PolygonRasterizer rasterizer;
    ASSERT_EQ(0, rasterizer.Add(PolygonOf(rings).Get(), 42));
    // 20 x 15 cells of 1.0 x 1.2 from (0.25, 18.5) down to (20.25, 0.5).
    ASSERT_EQ(0, rasterizer.Init(1.0, 1.2, EnvelopeOf(0.25, 0.5, 20.25, 18.5).Get(), -1.0, 0.0));
    const auto cells = CellsOf(rasterizer, 20, 15);
    size_t inside = 0;
    for (LONG r = 0; r < 15; ++r)
        for (LONG c = 0; c < 20; ++c) {
            const bool expected = InsideEvenOdd(rings, 0.25 + (c + 0.5) * 1.0, 18.5 - (r + 0.5) * 1.2);
            const auto found = cells.find({c, r});
            inside += expected;
            EXPECT_EQ(expected, found != cells.end()) << "cell " << c << ", " << r;
            if (found != cells.end()) {
                EXPECT_EQ(std::vector<LONG>{42}, found->second);
            }
        }
    EXPECT_GT(inside, 100u);
    EXPECT_LT(inside, 280u);  // the hole and the corners stay out
}

TEST(PolygonRasterizer, PolygonsOfOneRasterizerAreFilledEachOnItsOwn)
{
    // Two overlapping squares of one value fill their union; a third of another value carries its
    // own value over the cells it shares with them.
    PolygonRasterizer rasterizer;
    auto square = [](double x, double y) { return PolygonOf({{{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}}}); };
    ASSERT_EQ(0, rasterizer.Add(square(0, 0).Get(), 1));
    ASSERT_EQ(0, rasterizer.Add(square(2, 0).Get(), 1));
    ASSERT_EQ(0, rasterizer.Add(square(4, 0).Get(), 2));
    ASSERT_EQ(0, rasterizer.Init(1, 1, EnvelopeOf(0, 0, 8, 3).Get(), -1.0, 0.0));
    const auto cells = CellsOf(rasterizer, 8, 3);
    for (LONG r = 0; r < 3; ++r) {
        const std::vector<std::vector<LONG>> expected = {{1}, {1}, {1}, {1}, {1, 2}, {2}, {2}};
        for (LONG c = 0; c < 7; ++c)
            EXPECT_EQ(expected[c], cells.at({c, r})) << "cell " << c << ", " << r;
        EXPECT_EQ(0u, cells.count({7, r}));
    }
}

// Cells on or next to centre lines and vertices: the runs cover the same cells as GDAL's
// rasterizer over the same grid, on a grid of whole cells and on one whose positions round.
TEST(PolygonRasterizer, CentresOnEdgesAndVerticesCountAsGdalCountsThem)
{
    struct Grid {
        double left, top, cell;
    };
    const Grid grids[] = {{0.0, 24.0, 1.0}, {500000.3, 4000070.1, 2.7}};
    constexpr LONG c_side = 24;
    // Vertices on a lattice of quarter cells, so that many lie on centres and many edges run along
    // or through them; rings of several kinds: rectangles both ways round, a diamond, a star that
    // crosses itself, a ring inside another, and random ones (some with a vertex twice).
    std::mt19937 random(11);
    std::uniform_int_distribution<int> quarter(-8, 4 * c_side + 8);
    std::uniform_int_distribution<int> vertices(3, 9);
    std::vector<std::vector<std::vector<WKSPoint>>> shapes = {
        {{{2, 2}, {10, 2}, {10, 8}, {2, 8}}},
        {{{2, 2}, {2, 8}, {10, 8}, {10, 2}}},
        {{{12, 4}, {20, 12}, {12, 20}, {4, 12}}},
        {{{4, 4}, {20, 12}, {4, 20}, {16, 2}, {16, 22}}},
        {{{1, 1}, {23, 1}, {23, 23}, {1, 23}}, {{6, 6}, {6, 18}, {18, 18}, {18, 6}}},
    };
    for (auto& shape : shapes)
        for (auto& ring : shape)
            for (WKSPoint& p : ring)
                p = {p.X + 0.5, p.Y + 0.5};
    for (int k = 0; k < 200; ++k) {
        std::vector<std::vector<WKSPoint>> rings(1 + k % 2);
        for (auto& ring : rings) {
            for (int n = vertices(random); n > 0; --n)
                ring.push_back({quarter(random) / 4.0, quarter(random) / 4.0});
            if (k % 4 == 0)
                ring.insert(ring.begin() + k % ring.size(), ring[(k / 4) % ring.size()]);
        }
        shapes.push_back(rings);
    }
    for (const Grid& grid : grids)
        for (size_t s = 0; s < shapes.size(); ++s) {
            Rings rings = shapes[s];
            for (auto& ring : rings)
                for (WKSPoint& p : ring)
                    p = {grid.left + p.X * grid.cell, grid.top - c_side + p.Y * grid.cell};
            std::vector<unsigned char> gdal(c_side * c_side, 0);
            BurnAreaCells(RasterGrid::FromCorner(grid.left, grid.top, grid.cell, grid.cell, c_side, c_side), {rings}, gdal.data());
            PolygonRasterizer rasterizer;
            ASSERT_EQ(0, rasterizer.Add(PolygonOf(rings).Get(), 3));
            ASSERT_EQ(0, rasterizer.Init(grid.cell, grid.cell,
                                         EnvelopeOf(grid.left, grid.top - c_side * grid.cell,
                                                    grid.left + c_side * grid.cell, grid.top)
                                             .Get(),
                                         -1.0, 0.0));
            const auto cells = CellsOf(rasterizer, c_side, c_side);
            for (LONG r = 0; r < c_side; ++r)
                for (LONG c = 0; c < c_side; ++c) {
                    const auto found = cells.find({c, r});
                    ASSERT_EQ(gdal[r * c_side + c] != 0, found != cells.end())
                        << "shape " << s << " cell " << c << ", " << r << " on the grid at " << grid.left;
                    if (found != cells.end()) {
                        ASSERT_EQ(std::vector<LONG>{3}, found->second);
                    }
                }
        }
}

TEST(PolygonRasterizer, InitRefusesAGridWithoutCells)
{
    PolygonRasterizer rasterizer;
    ASSERT_EQ(0, rasterizer.Add(PolygonOf({{{0, 0}, {4, 0}, {0, 4}}}).Get(), 1));
    EXPECT_NE(0, rasterizer.Init(1, 1, nullptr, -1.0, 0.0));
    EXPECT_NE(0, rasterizer.Init(0, 1, EnvelopeOf(0, 0, 4, 4).Get(), -1.0, 0.0));
    EXPECT_NE(0, rasterizer.Init(1, NAN, EnvelopeOf(0, 0, 4, 4).Get(), -1.0, 0.0));
    EXPECT_NE(0, rasterizer.Init(1, 1, Create<IEnvelope>(CLSID_Envelope).Get(), -1.0, 0.0));
    PolygonRasterizer::Run run{};
    EXPECT_NE(0, rasterizer.Next(&run));
    EXPECT_NE(0, rasterizer.Add(nullptr, 1));
}

}  // namespace
