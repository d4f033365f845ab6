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
using Interval = CGAL::Interval_nt<>;

bool Before(const WKSPointZ& a, const WKSPointZ& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }
bool SamePlace(const WKSPointZ& a, const WKSPointZ& b) { return a.X == b.X && a.Y == b.Y; }
bool Lower(const CgalPoint& a, const CgalPoint& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); }
CgalPoint PlaceOf(const WKSPointZ& p) { return CgalPoint(p.X, p.Y); }

// The convex hull of points sorted by (x, y), counter-clockwise, with the points that lie on its
// edges. Exact orientation tests: a point is on an edge or it is not.
std::vector<CgalPoint> HullWithEdgePoints(const std::vector<WKSPointZ>& sorted)
{
    std::vector<CgalPoint> hull;
    const auto chain = [&hull](auto first, auto last) {
        const size_t base = hull.size();
        for (auto it = first; it != last; ++it) {
            const CgalPoint p = PlaceOf(*it);
            while (hull.size() >= base + 2 && CGAL::orientation(hull[hull.size() - 2], hull.back(), p) == CGAL::RIGHT_TURN)
                hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();  // it starts the other chain
    };
    chain(sorted.begin(), sorted.end());
    chain(sorted.rbegin(), sorted.rend());
    return hull;
}

// The corners of a hull, without the points that lie on its edges: empty when all are on a line.
std::vector<CgalPoint> Corners(const std::vector<CgalPoint>& hull)
{
    std::vector<CgalPoint> corners;
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i)
        if (CGAL::orientation(hull[(i + n - 1) % n], hull[i], hull[(i + 1) % n]) == CGAL::LEFT_TURN)
            corners.push_back(hull[i]);
    return corners.size() >= 3 ? corners : std::vector<CgalPoint>();
}

enum class Side { Inside, OnBoundary, Outside };

// Where p lies against a convex polygon (counter-clockwise corners): a binary search over the fan
// of triangles from the first corner.
Side SideOf(const std::vector<CgalPoint>& corners, const CgalPoint& p)
{
    const size_t n = corners.size();
    const CgalPoint& origin = corners[0];
    const auto onEdge = [&p](const CgalPoint& a, const CgalPoint& b) {
        return CGAL::collinear_are_ordered_along_line(a, p, b) ? Side::OnBoundary : Side::Outside;
    };
    const CGAL::Orientation first = CGAL::orientation(origin, corners[1], p);
    const CGAL::Orientation last = CGAL::orientation(origin, corners[n - 1], p);
    if (first == CGAL::RIGHT_TURN || last == CGAL::LEFT_TURN)
        return Side::Outside;
    if (first == CGAL::COLLINEAR)
        return onEdge(origin, corners[1]);
    if (last == CGAL::COLLINEAR)
        return onEdge(corners[n - 1], origin);
    size_t low = 1, high = n - 1;  // p lies between the rays to corners[low] and corners[high]
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        (CGAL::orientation(origin, corners[middle], p) == CGAL::LEFT_TURN ? low : high) = middle;
    }
    switch (CGAL::orientation(corners[low], corners[high], p)) {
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
        return std::nan("");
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
    std::vector<CgalPoint> corners;  // of the hull, counter-clockwise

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

    static int Clamp(double cell, int count)
    {
        if (!(cell >= 0))
            return 0;
        return cell >= count ? count - 1 : static_cast<int>(cell);
    }
    int Column(double x) const { return Clamp(std::floor((x - extent.x0) * xScale), columns); }
    int Row(double y) const { return Clamp(std::floor((y - extent.y0) * yScale), rows); }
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

// A triangulation of the points of a range of cells.
struct Region {
    CellRange cells{};
    bool whole = false;        // the range covers every cell: the whole triangulation
    std::vector<Box> outside;  // boxes that hold every point left out
    Delaunay delaunay;
    Face hint;  // where the last query was found: the next walk starts there

    Region(const Grid& grid, const std::vector<WKSPointZ>& points, const CellRange& range)
        : cells(range), whole(range == grid.All()), outside(grid.Outside(range))
    {
        std::vector<std::pair<CgalPoint, double>> loaded;
        for (int row = range.row0; row <= range.row1; ++row) {
            const size_t first = static_cast<size_t>(row) * grid.columns;
            for (size_t i = grid.starts[first + range.column0]; i < grid.starts[first + range.column1 + 1]; ++i)
                loaded.emplace_back(PlaceOf(points[i]), points[i].Z);
        }
        delaunay.insert(loaded.begin(), loaded.end());
        for (const Face f : delaunay.all_face_handles())
            f->info() = 0;
    }
};

// The tile at (column, row), in tiles, answers from a region around it.
struct Slot {
    int column = 0, row = 0;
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

// The circle through a face's corners, in interval arithmetic, so that a test on it either holds
// for sure or is reported as uncertain.
struct Circle {
    Interval x, y, squaredRadius;
    bool known = false;

    explicit Circle(Face f)
    {
        const CgalPoint &a = f->vertex(0)->point(), &b = f->vertex(1)->point(), &c = f->vertex(2)->point();
        const Interval bx = Interval(b.x()) - Interval(a.x()), by = Interval(b.y()) - Interval(a.y());
        const Interval cx = Interval(c.x()) - Interval(a.x()), cy = Interval(c.y()) - Interval(a.y());
        const Interval d = Interval(2) * (bx * cy - by * cx);
        if (d.inf() <= 0 && d.sup() >= 0)
            return;
        const Interval b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const Interval ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
        x = ux + Interval(a.x());
        y = uy + Interval(a.y());
        squaredRadius = ux * ux + uy * uy;
        known = std::isfinite(squaredRadius.sup()) && std::isfinite(x.inf()) && std::isfinite(x.sup()) &&
                std::isfinite(y.inf()) && std::isfinite(y.sup());
    }

    // True when the closed disk surely misses the box.
    bool Misses(const Box& box) const
    {
        const double dx = std::max({0.0, (Interval(box.x0) - x).inf(), (x - Interval(box.x1)).inf()});
        const double dy = std::max({0.0, (Interval(box.y0) - y).inf(), (y - Interval(box.y1)).inf()});
        return (Interval(dx) * Interval(dx) + Interval(dy) * Interval(dy)).inf() > squaredRadius.sup();
    }

    Box Bounds() const
    {
        const double r = std::sqrt(squaredRadius.sup());
        return {x.inf() - r, y.inf() - r, x.sup() + r, y.sup() + r};
    }
};

// A face of a region's triangulation is a face of the whole one when no point left out of the
// region lies on or in its circle (the points on it or in it are all in the region, and both
// triangulations settle them alike). The answer is kept on the face.
bool IsWholeFace(Region& region, Face f, Shortfall* shortfall)
{
    if (region.whole)
        return true;
    if (region.delaunay.is_infinite(f)) {
        shortfall->AddUnbounded();
        return false;
    }
    if (f->info() == 0) {
        const Circle circle(f);
        const bool clear = circle.known && std::all_of(region.outside.begin(), region.outside.end(),
                                                       [&circle](const Box& box) { return circle.Misses(box); });
        f->info() = clear ? 1 : -1;
    }
    if (f->info() > 0)
        return true;
    const Circle circle(f);
    if (circle.known)
        shortfall->Add(circle.Bounds());
    else
        shortfall->AddUnbounded();
    return false;
}

// Answers at one place from one region; false, with what is missing, where the region cannot
// answer for sure.
class RegionQuery {
public:
    RegionQuery(Region& region, const std::vector<CgalPoint>& corners, const CgalPoint& p)
        : m_region(region), m_corners(corners), m_p(p)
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
    const std::vector<CgalPoint>& m_corners;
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
        if (m_region.whole || SideOf(m_corners, m_p) == Side::Outside) {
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
    if (!m_region.whole && SideOf(m_corners, m_p) != Side::OnBoundary) {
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
    return areas > 0 ? sum / areas : std::nan("");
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
    const std::vector<CgalPoint> hull = HullWithEdgePoints(m_points);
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
    const double none = std::nan("");
    if (m_triangles == 0)
        return none;
    const Box& e = m_grid->extent;
    if (!(e.x0 <= x && x <= e.x1 && e.y0 <= y && y <= e.y1))
        return none;
    const CgalPoint p(x, y);
    for (Slot* slot = &SlotFor(x, y);;) {
        double z = none;
        Shortfall shortfall;
        RegionQuery query(*slot->region, m_grid->corners, p);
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
        if (m_slots.size() >= std::max<size_t>(1, m_layout.cachedTiles))
            m_slots.pop_back();
        m_slots.push_back(Slot{column, row, nullptr});
        found = std::prev(m_slots.end());
        const int t = m_layout.tileCells, m = m_layout.marginCells;
        const CellRange all = m_grid->All();
        Cover(*found, {std::max(0, column * t - m), std::max(0, row * t - m),
                       std::min(all.column1, (column + 1) * t - 1 + m), std::min(all.row1, (row + 1) * t - 1 + m)});
    }
    std::rotate(m_slots.begin(), found, found + 1);
    return m_slots.front();
}

// Makes a region that could not answer cover more cells: those the answer needs, or, when they
// are not known or add none, half as many again on every side.
void TinSurface::Grow(Slot& slot, const Shortfall& shortfall)
{
    const CellRange was = slot.region->cells;
    const CellRange all = m_grid->All();
    CellRange cells = was;
    if (shortfall.bounded) {
        const CellRange need = m_grid->Covering(shortfall.need);
        cells = {std::max(0, std::min(was.column0, need.column0 - 1)), std::max(0, std::min(was.row0, need.row0 - 1)),
                 std::min(all.column1, std::max(was.column1, need.column1 + 1)),
                 std::min(all.row1, std::max(was.row1, need.row1 + 1))};
    }
    if (cells == was) {
        const int across = std::max(1, (was.column1 - was.column0 + 1) / 2);
        const int down = std::max(1, (was.row1 - was.row0 + 1) / 2);
        cells = {std::max(0, was.column0 - across), std::max(0, was.row0 - down),
                 std::min(all.column1, was.column1 + across), std::min(all.row1, was.row1 + down)};
    }
    Cover(slot, cells);
}

// Gives the slot a region over the cells: one already made that covers them, else a new one.
void TinSurface::Cover(Slot& slot, const CellRange& cells)
{
    slot.region.reset();
    for (const Slot& other : m_slots)
        if (other.region && other.region->cells.Holds(cells)) {
            slot.region = other.region;
            return;
        }
    slot.region = std::make_shared<Region>(*m_grid, m_points, cells);
}
