#include "platform/geometry/TinSurface.h"

#include "platform/geometry/LeanFaceBase.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Interval_nt.h>
#include <CGAL/Polygon_2_algorithms.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<double, Kernel>;
// A face's info tells whether it is known to be a face of the whole triangulation: 0 not asked
// yet, 1 yes, -1 not provably.
using FaceBase =
    CGAL::Triangulation_face_base_with_info_2<signed char, Kernel, CGAL::Triangulation_face_base_2<Kernel, LeanFaceBase<>>>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, DataStructure>;
using CgalPoint = Kernel::Point_2;
using Face = Delaunay::Face_handle;
using Vertex = Delaunay::Vertex_handle;

bool Before(const WKSPointZ& a, const WKSPointZ& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }
bool SamePlace(const WKSPointZ& a, const WKSPointZ& b) { return a.X == b.X && a.Y == b.Y; }
bool Lower(const CgalPoint& a, const CgalPoint& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); }
CgalPoint PlaceOf(const WKSPointZ& p) { return CgalPoint(p.X, p.Y); }

constexpr double c_none = std::numeric_limits<double>::quiet_NaN();

// A point as a triangulation takes it: its place and its height.
using Site = std::pair<CgalPoint, double>;
Site SiteOf(const WKSPointZ& p) { return {PlaceOf(p), p.Z}; }

// A region holds the corners of the hull as well when there are at most this many: its hull is
// then the whole hull, and a query near it needs no more cells than the triangles around it.
constexpr size_t c_loadedCorners = 256;

// The convex hull of points sorted by (x, y), counter-clockwise, with the points that lie on its
// edges. Exact orientation tests: a point is on an edge or it is not.
std::vector<Site> HullWithEdgePoints(const std::vector<WKSPointZ>& sorted)
{
    std::vector<Site> hull;
    const auto chain = [&hull](auto first, auto last) {
        const size_t base = hull.size();
        for (auto it = first; it != last; ++it) {
            const CgalPoint p = PlaceOf(*it);
            while (hull.size() >= base + 2 &&
                   CGAL::orientation(hull[hull.size() - 2].first, hull.back().first, p) == CGAL::RIGHT_TURN)
                hull.pop_back();
            hull.push_back(SiteOf(*it));
        }
        hull.pop_back();  // it starts the other chain
    };
    chain(sorted.begin(), sorted.end());
    chain(sorted.rbegin(), sorted.rend());
    return hull;
}

// The corners of a hull, without the points that lie on its edges: empty when all are on a line.
std::vector<Site> Corners(const std::vector<Site>& hull)
{
    std::vector<Site> corners;
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i)
        if (CGAL::orientation(hull[(i + n - 1) % n].first, hull[i].first, hull[(i + 1) % n].first) == CGAL::LEFT_TURN)
            corners.push_back(hull[i]);
    return corners.size() >= 3 ? corners : std::vector<Site>();
}

enum class Side { Inside, OnBoundary, Outside };

// Where p lies against a convex polygon (counter-clockwise corners): a binary search over the fan
// of triangles from the first corner.
Side SideOf(const std::vector<Site>& sites, const CgalPoint& p)
{
    const size_t n = sites.size();
    const auto corner = [&sites](size_t i) -> const CgalPoint& { return sites[i].first; };
    const CgalPoint& origin = corner(0);
    const auto onEdge = [&p](const CgalPoint& a, const CgalPoint& b) {
        return CGAL::collinear_are_ordered_along_line(a, p, b) ? Side::OnBoundary : Side::Outside;
    };
    const CGAL::Orientation first = CGAL::orientation(origin, corner(1), p);
    const CGAL::Orientation last = CGAL::orientation(origin, corner(n - 1), p);
    if (first == CGAL::RIGHT_TURN || last == CGAL::LEFT_TURN)
        return Side::Outside;
    if (first == CGAL::COLLINEAR)
        return onEdge(origin, corner(1));
    if (last == CGAL::COLLINEAR)
        return onEdge(corner(n - 1), origin);
    size_t low = 1, high = n - 1;  // p lies between the rays to corner(low) and corner(high)
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        (CGAL::orientation(origin, corner(middle), p) == CGAL::LEFT_TURN ? low : high) = middle;
    }
    switch (CGAL::orientation(corner(low), corner(high), p)) {
    case CGAL::RIGHT_TURN:
        return Side::Outside;
    case CGAL::COLLINEAR:
        return Side::OnBoundary;
    default:
        return Side::Inside;
    }
}

// The index of a face's lowest corner: its corners are read from there on.
int FirstCorner(Face f)
{
    int first = 0;
    for (int i = 1; i < 3; ++i)
        if (Lower(f->vertex(i)->point(), f->vertex(first)->point()))
            first = i;
    return first;
}

CgalPoint Circumcenter(const CgalPoint& a, const CgalPoint& b, const CgalPoint& c)
{
    return Kernel().construct_circumcenter_2_object()(a, b, c);
}

CgalPoint Circumcenter(Face f)
{
    const int i = FirstCorner(f);
    return Circumcenter(f->vertex(i)->point(), f->vertex(Delaunay::ccw(i))->point(),
                        f->vertex(Delaunay::cw(i))->point());
}

// The plane through a face's corners at p; NaN when they make no plane in floating point.
double PlaneValue(Face f, const CgalPoint& p)
{
    const int i = FirstCorner(f);
    const Vertex va = f->vertex(i), vb = f->vertex(Delaunay::ccw(i)), vc = f->vertex(Delaunay::cw(i));
    const CgalPoint &a = va->point(), &b = vb->point(), &c = vc->point();
    const double x = p.x(), y = p.y();
    const double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
    if (area == 0.0)
        return c_none;
    const double wb = ((x - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (y - a.y())) / area;
    const double wc = ((b.x() - a.x()) * (y - a.y()) - (x - a.x()) * (b.y() - a.y())) / area;
    return (1.0 - wb - wc) * va->info() + wb * vb->info() + wc * vc->info();
}

// The value on a hull edge from its two ends.
double EdgeValue(Vertex v1, Vertex v2, const CgalPoint& p)
{
    if (Lower(v2->point(), v1->point()))
        std::swap(v1, v2);
    const CgalPoint &p1 = v1->point(), &p2 = v2->point();
    const double coef1 = p1.x() != p2.x() ? (p.x() - p2.x()) / (p1.x() - p2.x()) : (p.y() - p2.y()) / (p1.y() - p2.y());
    if (coef1 == 0)
        return v2->info();
    const double coef2 = 1 - coef1;
    if (coef2 == 0)
        return v1->info();
    return (coef1 * v1->info() + coef2 * v2->info()) / (coef1 + coef2);
}

}  // namespace


namespace tin_surface {

// A closed box.
struct Box {
    double x0, y0, x1, y1;
};

// An inclusive range of grid cells.
struct CellRange {
    int column0, row0, column1, row1;
    bool operator==(const CellRange&) const = default;
    bool Holds(const CellRange& other) const
    {
        return column0 <= other.column0 && row0 <= other.row0 && other.column1 <= column1 && other.row1 <= row1;
    }
};

struct Grid {
    Box extent{};
    double xScale = 0, yScale = 0;  // cells per unit
    double cellWidth = 0, cellHeight = 0;
    double xSlack = 0, ySlack = 0;  // how far rounding may carry a point into the next cell
    int columns = 1, rows = 1;
    std::vector<size_t> starts;      // the points of cell c are [starts[c], starts[c + 1])
    std::vector<Site> corners;       // of the hull, counter-clockwise

    Grid(const std::vector<WKSPointZ>& points, double pointsPerCell)
    {
        extent = {points[0].X, points[0].Y, points[0].X, points[0].Y};
        for (const WKSPointZ& p : points)
            extent = {std::min(extent.x0, p.X), std::min(extent.y0, p.Y), std::max(extent.x1, p.X),
                      std::max(extent.y1, p.Y)};
        const double cells = std::max(1.0, std::floor(static_cast<double>(points.size()) / pointsPerCell));
        const double width = extent.x1 - extent.x0, height = extent.y1 - extent.y0;
        double across = cells;
        if (Usable(height))
            across = Usable(width) ? std::round(std::sqrt(cells * width / height)) : 1.0;
        columns = Span(across, cells, width, &xScale, &cellWidth);
        rows = Span(std::ceil(cells / columns), cells, height, &yScale, &cellHeight);
        xSlack = 1e-9 * (std::abs(extent.x0) + std::abs(extent.x1));
        ySlack = 1e-9 * (std::abs(extent.y0) + std::abs(extent.y1));
    }

    static bool Usable(double length) { return length > 0 && std::isfinite(length); }

    // The number of cells along a side of the given length, and their scale.
    static int Span(double wanted, double cells, double length, double* scale, double* size)
    {
        const double count = std::clamp(wanted, 1.0, std::min(cells, 1048576.0));
        if (!Usable(length) || count < 2 || !std::isfinite(count / length) || !(length / count > 0)) {
            *scale = 0;
            *size = length;
            return 1;
        }
        *scale = count / length;
        *size = length / count;
        return static_cast<int>(count);
    }

    // The cell holding a place so many cells from the grid's edge: truncation floors what is not
    // negative, and everything before the edge is in the first cell.
    static int Clamp(double cell, int count)
    {
        if (!(cell >= 0))
            return 0;
        return cell >= count ? count - 1 : static_cast<int>(cell);
    }
    int Column(double x) const { return Clamp((x - extent.x0) * xScale, columns); }
    int Row(double y) const { return Clamp((y - extent.y0) * yScale, rows); }
    size_t CellOf(const WKSPointZ& p) const { return static_cast<size_t>(Row(p.Y)) * columns + Column(p.X); }
    CellRange All() const { return {0, 0, columns - 1, rows - 1}; }

    // The cells that cover a box, clamped to the grid.
    CellRange Covering(const Box& box) const { return {Column(box.x0), Row(box.y0), Column(box.x1), Row(box.y1)}; }

    // Boxes within the extent that hold every point outside the cells.
    std::vector<Box> Outside(const CellRange& cells) const
    {
        std::vector<Box> boxes;
        const Box& e = extent;
        if (cells.column0 > 0)
            boxes.push_back({e.x0, e.y0, e.x0 + cells.column0 * cellWidth + xSlack, e.y1});
        if (cells.column1 < columns - 1)
            boxes.push_back({e.x0 + (cells.column1 + 1) * cellWidth - xSlack, e.y0, e.x1, e.y1});
        if (cells.row0 > 0)
            boxes.push_back({e.x0, e.y0, e.x1, e.y0 + cells.row0 * cellHeight + ySlack});
        if (cells.row1 < rows - 1)
            boxes.push_back({e.x0, e.y0 + (cells.row1 + 1) * cellHeight - ySlack, e.x1, e.y1});
        return boxes;
    }
};

// A triangulation of the points of some ranges of cells (the first around its tile, the others
// where answers needed more), with the corners of the hull when there are few.
struct Region {
    const Grid& grid;
    const std::vector<WKSPointZ>& points;
    std::vector<CellRange> parts;
    bool whole = false;        // a part covers every cell: the whole triangulation
    bool hullLoaded = false;   // its hull is the whole hull
    std::vector<Box> outside;  // boxes that hold every point outside the first part
    Delaunay delaunay;
    Face hint;  // where the last query was found: the next walk starts there

    Region(const Grid& g, const std::vector<WKSPointZ>& all, std::vector<CellRange> ranges)
        : grid(g), points(all), parts(std::move(ranges)),
          whole(std::find(parts.begin(), parts.end(), g.All()) != parts.end()),
          hullLoaded(whole || g.corners.size() <= c_loadedCorners), outside(g.Outside(parts.front()))
    {
        std::vector<Site> loaded;
        for (size_t k = 0; k < parts.size(); ++k)
            ForEachCell(parts[k], [&](int column, int row) {
                if (std::none_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k),
                                 [&](const CellRange& part) { return part.Holds({column, row, column, row}); }))
                    ForEachPointIn({column, row, column, row}, [&loaded](const WKSPointZ& p) { loaded.push_back(SiteOf(p)); });
            });
        if (!whole && hullLoaded)
            loaded.insert(loaded.end(), grid.corners.begin(), grid.corners.end());
        // The cells' order keeps each insertion's walk short.
        Face near;
        for (const Site& site : loaded) {
            const Vertex v = delaunay.insert(site.first, near);
            v->info() = site.second;
            near = v->face();
        }
        for (const Face f : delaunay.all_face_handles())
            f->info() = 0;
    }

    bool Holds(const CellRange& range) const
    {
        return std::any_of(parts.begin(), parts.end(), [&range](const CellRange& part) { return part.Holds(range); });
    }
    bool HoldsAll(const std::vector<CellRange>& ranges) const
    {
        return std::all_of(ranges.begin(), ranges.end(), [this](const CellRange& range) { return Holds(range); });
    }

    template <class Visit>
    static void ForEachCell(const CellRange& range, Visit visit)
    {
        for (int row = range.row0; row <= range.row1; ++row)
            for (int column = range.column0; column <= range.column1; ++column)
                visit(column, row);
    }

    template <class Visit>
    void ForEachPointIn(const CellRange& range, Visit visit) const
    {
        for (int row = range.row0; row <= range.row1; ++row) {
            const size_t first = static_cast<size_t>(row) * grid.columns;
            for (size_t i = grid.starts[first + range.column0]; i < grid.starts[first + range.column1 + 1]; ++i)
                visit(points[i]);
        }
    }
};

// The tile at (column, row), in tiles, answers from a region that holds the cells it wants.
struct Slot {
    int column = 0, row = 0;
    std::vector<CellRange> wanted;
    std::shared_ptr<Region> region;
};

// Where a region could not answer: the area the answer needs, when known.
struct Shortfall {
    bool bounded = true;
    bool failed = false;
    Box need{};

    void Add(const Box& box)
    {
        need = failed ? Box{std::min(need.x0, box.x0), std::min(need.y0, box.y0), std::max(need.x1, box.x1),
                            std::max(need.y1, box.y1)}
                      : box;
        failed = true;
    }
    void AddUnbounded()
    {
        failed = true;
        bounded = false;
    }
};

}  // namespace tin_surface

using namespace tin_surface;

namespace {

// The closed disk through a face's corners, bounded in interval arithmetic: every test on it is
// sure, and an uncertain one fails.
struct Disk {
    using Range = CGAL::Interval_nt<false>;
    Range x, y;
    double squaredRadius = 0;  // an upper bound
    bool known = false;

    explicit Disk(Face f)
    {
        const CGAL::Protect_FPU_rounding<true> upward;
        const CgalPoint &a = f->vertex(0)->point(), &b = f->vertex(1)->point(), &c = f->vertex(2)->point();
        const Range bx = Range(b.x()) - a.x(), by = Range(b.y()) - a.y();
        const Range cx = Range(c.x()) - a.x(), cy = Range(c.y()) - a.y();
        const Range d = 2 * (bx * cy - by * cx);
        if (d.inf() <= 0 && d.sup() >= 0)
            return;
        const Range b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const Range ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
        x = ux + a.x();
        y = uy + a.y();
        squaredRadius = (ux * ux + uy * uy).sup();
        known = std::isfinite(squaredRadius) && std::isfinite(x.inf()) && std::isfinite(x.sup()) &&
                std::isfinite(y.inf()) && std::isfinite(y.sup());
    }

    bool Misses(const Box& box) const
    {
        const CGAL::Protect_FPU_rounding<true> upward;
        const double dx = std::max({0.0, (box.x0 - x).inf(), (x - box.x1).inf()});
        const double dy = std::max({0.0, (box.y0 - y).inf(), (y - box.y1).inf()});
        return (Range(dx) * dx + Range(dy) * dy).inf() > squaredRadius;
    }

    // A box that holds the disk.
    Box Bounds() const
    {
        const double r = std::sqrt(squaredRadius) * (1 + 1e-12);
        return {x.inf() - r, y.inf() - r, x.sup() + r, y.sup() + r};
    }
};

// Points a region may look through, when a face's circle leaves it, to prove that no point it left
// out lies in the circle; a circle that covers more is settled by a larger region.
constexpr size_t c_scanPoints = 1 << 16;

// True when no point left out of the region lies in or on the circle through the face's corners:
// first whether the disk stays clear of the cells left out, else point by point over those cells
// that it reaches.
bool IsClear(const Region& region, Face f, const Disk& disk)
{
    if (!disk.known)
        return false;
    if (std::all_of(region.outside.begin(), region.outside.end(), [&disk](const Box& box) { return disk.Misses(box); }))
        return true;
    const Grid& grid = region.grid;
    const CellRange near = grid.Covering(disk.Bounds());
    // A point's cell comes from rounded arithmetic: one cell more on every side.
    const CellRange cells{std::max(0, near.column0 - 1), std::max(0, near.row0 - 1),
                          std::min(grid.columns - 1, near.column1 + 1), std::min(grid.rows - 1, near.row1 + 1)};
    size_t count = 0;
    region.ForEachPointIn(cells, [&count](const WKSPointZ&) { ++count; });
    if (count > c_scanPoints)
        return false;
    const CgalPoint &a = f->vertex(0)->point(), &b = f->vertex(1)->point(), &c = f->vertex(2)->point();
    const auto inCircle = Kernel().side_of_oriented_circle_2_object();
    const auto loaded = [&region](const CgalPoint& q) {
        return region.hullLoaded && std::any_of(region.grid.corners.begin(), region.grid.corners.end(),
                                                [&q](const Site& corner) { return corner.first == q; });
    };
    bool clear = true;
    Region::ForEachCell(cells, [&](int column, int row) {
        if (!clear || region.Holds({column, row, column, row}))
            return;
        region.ForEachPointIn({column, row, column, row}, [&](const WKSPointZ& p) {
            const CgalPoint q = PlaceOf(p);
            const CGAL::Oriented_side side = inCircle(a, b, c, q);
            // A point on the circle that the region holds was settled alike by both triangulations.
            if (side == CGAL::ON_POSITIVE_SIDE || (side == CGAL::ON_ORIENTED_BOUNDARY && !loaded(q)))
                clear = false;
        });
    });
    return clear;
}

// A face of a region's triangulation is a face of the whole one when no point left out of the
// region lies on or in its circle (the points on it or in it are all in the region, and both
// triangulations settle them alike). An infinite face is one of the whole triangulation's beside
// a face that is, when the region holds the whole hull. The answer is kept on the face.
bool IsWholeFace(Region& region, Face f, Shortfall* shortfall)
{
    if (region.whole)
        return true;
    if (region.delaunay.is_infinite(f)) {
        if (!region.hullLoaded)
            shortfall->AddUnbounded();
        return region.hullLoaded;
    }
    if (f->info() == 0)
        f->info() = IsClear(region, f, Disk(f)) ? 1 : -1;
    if (f->info() > 0)
        return true;
    const Disk disk(f);
    if (disk.known)
        shortfall->Add(disk.Bounds());
    else
        shortfall->AddUnbounded();
    return false;
}

// Answers at one place from one region; false, with what is missing, where the region cannot
// answer for sure.
class RegionQuery {
public:
    RegionQuery(Region& region, const CgalPoint& p) : m_region(region), m_p(p)
    {
    }

    bool Linear(double* z, Shortfall* shortfall);
    bool NaturalNeighbor(double* z, Shortfall* shortfall);

private:
    // Finds p; true with *z set when that alone answers (on a point, or outside the hull).
    bool Locate(double* z, Shortfall* shortfall, bool* answered);
    // The finite face beside a hull edge of the region that p lies on, when that edge is one of
    // the whole hull.
    bool OnWholeHullEdge(Face* finite, Shortfall* shortfall);
    bool Known(Face f, Shortfall* shortfall) { return IsWholeFace(m_region, f, shortfall); }
    double Sibson(const std::vector<Delaunay::Edge>& hole) const;

    Region& m_region;
    const CgalPoint& m_p;
    Delaunay::Locate_type m_type = Delaunay::FACE;
    int m_index = 0;
    Face m_face;
};

bool RegionQuery::Locate(double* z, Shortfall* shortfall, bool* answered)
{
    *answered = false;
    const Delaunay& d = m_region.delaunay;
    if (d.dimension() < 2) {
        shortfall->AddUnbounded();  // a whole region has triangles
        return false;
    }
    m_face = d.locate(m_p, m_type, m_index, m_region.hint);
    if (m_type == Delaunay::VERTEX) {
        *z = m_face->vertex(m_index)->info();
        *answered = true;
        return true;
    }
    if (m_type == Delaunay::OUTSIDE_CONVEX_HULL || m_type == Delaunay::OUTSIDE_AFFINE_HULL) {
        if (m_region.hullLoaded || SideOf(m_region.grid.corners, m_p) == Side::Outside) {
            *answered = true;  // *z stays NaN
            return true;
        }
        shortfall->AddUnbounded();
        return false;
    }
    return true;
}

bool RegionQuery::OnWholeHullEdge(Face* finite, Shortfall* shortfall)
{
    const Delaunay& d = m_region.delaunay;
    *finite = d.is_infinite(m_face) ? m_face->neighbor(m_index) : m_face;
    if (!m_region.hullLoaded && SideOf(m_region.grid.corners, m_p) != Side::OnBoundary) {
        shortfall->AddUnbounded();
        return false;
    }
    return Known(*finite, shortfall);
}

bool RegionQuery::Linear(double* z, Shortfall* shortfall)
{
    bool answered = false;
    if (!Locate(z, shortfall, &answered) || answered)
        return !shortfall->failed;
    const Delaunay& d = m_region.delaunay;
    Face face = m_face;
    if (m_type == Delaunay::EDGE) {
        const Face other = m_face->neighbor(m_index);
        if (d.is_infinite(m_face) || d.is_infinite(other)) {
            if (!OnWholeHullEdge(&face, shortfall))
                return false;
        } else {
            // Both sides must be faces of the whole triangulation for the choice between them to be its.
            const bool known = Known(m_face, shortfall);
            if (!(Known(other, shortfall) && known))
                return false;
            if (Lower(d.mirror_vertex(m_face, m_index)->point(), m_face->vertex(m_index)->point()))
                face = other;
        }
    } else if (!Known(face, shortfall)) {
        return false;
    }
    m_region.hint = face;
    *z = PlaneValue(face, m_p);
    return true;
}

bool RegionQuery::NaturalNeighbor(double* z, Shortfall* shortfall)
{
    bool answered = false;
    if (!Locate(z, shortfall, &answered) || answered)
        return !shortfall->failed;
    const Delaunay& d = m_region.delaunay;
    if (m_type == Delaunay::EDGE && (d.is_infinite(m_face) || d.is_infinite(m_face->neighbor(m_index)))) {
        Face finite;
        if (!OnWholeHullEdge(&finite, shortfall))
            return false;
        *z = EdgeValue(m_face->vertex(Delaunay::cw(m_index)), m_face->vertex(Delaunay::ccw(m_index)), m_p);
        return true;
    }
    std::vector<Face> conflicts;
    std::vector<Delaunay::Edge> hole;
    d.get_conflicts_and_boundary(m_p, std::back_inserter(conflicts), std::back_inserter(hole), m_face);
    // The faces in conflict with p and those around them are the whole triangulation's: then so is
    // the conflict zone, and with it every area the coordinates are made of.
    bool known = true;
    for (const Face f : conflicts)
        known = Known(f, shortfall) && known;
    for (const Delaunay::Edge& e : hole)
        known = Known(e.first, shortfall) && known;
    if (!known)
        return false;
    m_region.hint = m_face;
    *z = Sibson(hole);
    return true;
}

// The Sibson value from the boundary of the conflict zone (counter-clockwise edges, each given by
// the face outside it): the area each neighbour's Voronoi cell gives up to p, from the circumcentres
// of the faces in conflict around it and of the faces p would make. The boundary is read from its
// lowest point on, so that the sums do not depend on where the search for it began.
double RegionQuery::Sibson(const std::vector<Delaunay::Edge>& hole) const
{
    const Delaunay& d = m_region.delaunay;
    const auto start = [](const Delaunay::Edge& e) { return e.first->vertex(Delaunay::cw(e.second)); };
    const size_t n = hole.size();
    size_t first = 0;
    for (size_t i = 1; i < n; ++i)
        if (Lower(start(hole[i])->point(), start(hole[first])->point()))
            first = i;
    std::array<CgalPoint, 3> vor;
    Vertex previous = start(hole[(first + n - 1) % n]);
    double sum = 0, areas = 0;
    for (size_t k = 0; k < n; ++k) {
        const Delaunay::Edge& e = hole[(first + k) % n];
        const Vertex current = start(e);
        vor[0] = Circumcenter(current->point(), e.first->vertex(Delaunay::ccw(e.second))->point(), m_p);
        Delaunay::Face_circulator fc = d.incident_faces(current, e.first);
        ++fc;
        vor[1] = Circumcenter(fc);
        double area = 0;
        while (!fc->has_vertex(previous)) {
            ++fc;
            vor[2] = Circumcenter(fc);
            area += CGAL::polygon_area_2(vor.begin(), vor.end(), Kernel());
            vor[1] = vor[2];
        }
        vor[2] = Circumcenter(previous->point(), current->point(), m_p);
        area += CGAL::polygon_area_2(vor.begin(), vor.end(), Kernel());
        if (area > 0) {
            sum += area * current->info();
            areas += area;
        }
        previous = current;
    }
    return areas > 0 ? sum / areas : c_none;
}

}  // namespace

TinSurface::TinSurface(std::vector<WKSPointZ>&& points, Layout layout) : m_points(std::move(points)), m_layout(layout)
{
    OrderAndIndex();
}

TinSurface::~TinSurface() = default;

std::vector<WKSPointZ> TinSurface::TakePoints()
{
    m_slots.clear();
    m_grid.reset();
    m_triangles = 0;
    return std::move(m_points);
}

// Of two points at one place the first given stays: a stable sort keeps their order.
void TinSurface::OrderAndIndex()
{
    std::erase_if(m_points, [](const WKSPointZ& p) {
        return !(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    });
    std::stable_sort(m_points.begin(), m_points.end(), Before);
    m_points.erase(std::unique(m_points.begin(), m_points.end(), SamePlace), m_points.end());
    if (m_points.empty())
        return;
    const std::vector<Site> hull = HullWithEdgePoints(m_points);
    auto grid = std::make_unique<Grid>(m_points, m_layout.pointsPerCell);
    grid->corners = Corners(hull);
    // Every point is a vertex: 2n - 2 - h triangles, h the points on the boundary of the hull.
    if (!grid->corners.empty())
        m_triangles = 2 * m_points.size() - 2 - hull.size();
    const Grid& g = *grid;
    std::sort(m_points.begin(), m_points.end(), [&g](const WKSPointZ& a, const WKSPointZ& b) {
        const size_t ca = g.CellOf(a), cb = g.CellOf(b);
        return ca < cb || (ca == cb && Before(a, b));
    });
    grid->starts.assign(static_cast<size_t>(g.columns) * g.rows + 1, 0);
    for (const WKSPointZ& p : m_points)
        ++grid->starts[g.CellOf(p) + 1];
    std::partial_sum(grid->starts.begin(), grid->starts.end(), grid->starts.begin());
    m_grid = std::move(grid);
}

double TinSurface::LinearValue(double x, double y)
{
    return Value(x, y, Method::Linear);
}

double TinSurface::NaturalNeighborValue(double x, double y)
{
    return Value(x, y, Method::NaturalNeighbor);
}

double TinSurface::Value(double x, double y, Method method)
{
    if (m_triangles == 0)
        return c_none;
    const Box& e = m_grid->extent;
    if (!(e.x0 <= x && x <= e.x1 && e.y0 <= y && y <= e.y1))
        return c_none;
    const CgalPoint p(x, y);
    for (Slot* slot = &SlotFor(x, y);;) {
        double z = c_none;
        Shortfall shortfall;
        RegionQuery query(*slot->region, p);
        if (method == Method::Linear ? query.Linear(&z, &shortfall) : query.NaturalNeighbor(&z, &shortfall))
            return z;
        Grow(*slot, shortfall);
    }
}

// The slot of the tile holding (x, y), first in the cache.
Slot& TinSurface::SlotFor(double x, double y)
{
    const int column = m_grid->Column(x) / m_layout.tileCells, row = m_grid->Row(y) / m_layout.tileCells;
    auto found = std::find_if(m_slots.begin(), m_slots.end(),
                              [&](const Slot& slot) { return slot.column == column && slot.row == row; });
    if (found == m_slots.end()) {
        const size_t across = static_cast<size_t>(m_grid->columns / m_layout.tileCells + 1);
        if (m_slots.size() >= std::max(m_layout.cachedTiles, across + 2))
            m_slots.pop_back();
        const int t = m_layout.tileCells, m = m_layout.marginCells;
        const CellRange all = m_grid->All();
        const CellRange around{std::max(0, column * t - m), std::max(0, row * t - m),
                               std::min(all.column1, (column + 1) * t - 1 + m), std::min(all.row1, (row + 1) * t - 1 + m)};
        m_slots.push_back(Slot{column, row, {around}, nullptr});
        found = std::prev(m_slots.end());
        Cover(*found);
    }
    std::rotate(m_slots.begin(), found, found + 1);
    return m_slots.front();
}

// Makes the region of a slot that could not answer cover more cells: those the answer needs, or,
// when they are not known or already held, the first part grown by half on every side.
void TinSurface::Grow(Slot& slot, const Shortfall& shortfall)
{
    const CellRange all = m_grid->All();
    if (shortfall.bounded) {
        const CellRange near = m_grid->Covering(shortfall.need);
        const CellRange need{std::max(0, near.column0 - 1), std::max(0, near.row0 - 1),
                             std::min(all.column1, near.column1 + 1), std::min(all.row1, near.row1 + 1)};
        if (!slot.region->Holds(need)) {
            slot.wanted.push_back(need);
            Cover(slot);
            return;
        }
    }
    CellRange& first = slot.wanted.front();
    const int across = std::max(1, (first.column1 - first.column0 + 1) / 2);
    const int down = std::max(1, (first.row1 - first.row0 + 1) / 2);
    first = {std::max(0, first.column0 - across), std::max(0, first.row0 - down),
             std::min(all.column1, first.column1 + across), std::min(all.row1, first.row1 + down)};
    Cover(slot);
}

// Gives the slot a region over the cells it wants: one already made that holds them, else a new one.
void TinSurface::Cover(Slot& slot)
{
    slot.region.reset();
    for (const Slot& other : m_slots)
        if (other.region && other.region->HoldsAll(slot.wanted)) {
            slot.region = other.region;
            return;
        }
    slot.region = std::make_shared<Region>(*m_grid, m_points, slot.wanted);
}
