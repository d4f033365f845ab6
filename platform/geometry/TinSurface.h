// The values of the Delaunay triangulation of a set of (x, y, z) points, without holding that
// triangulation: the points are kept in the cells of a uniform grid over their extent, and a value
// at (x, y) comes from a small triangulation of the points near (x, y) (a tile of cells and a
// margin), cached for the queries that follow. A value is taken from a small triangulation only
// where it provably equals the whole triangulation's there: every triangle the value uses has a
// circumcircle that holds no point left out of the small triangulation. Where that fails, the
// tile's region grows and the query is tried again; a region that covers every cell is the whole
// triangulation. CGAL's Delaunay insertion breaks ties between cocircular points by a symbolic
// perturbation that depends on the points alone, so both triangulations agree wherever the test
// passes.
//
// A value depends on the triangles it uses alone, never on the order in which a triangulation
// happens to list their corners: corners are taken from the lowest (x, then y) point on, and a
// point on an edge between two triangles takes the triangle whose far corner is lower.
//
// Queries change the cache: one thread at a time.
#pragma once

#include "interfaces/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tin_surface {
struct Grid;
struct Shortfall;
struct Slot;
}  // namespace tin_surface

// How finely the points are cut: about pointsPerCell points to a grid cell, tiles of tileCells x
// tileCells cells triangulated with marginCells more cells on each side, and at least cachedTiles
// small triangulations held at once: as many as a row of tiles across the extent and two more,
// so that blocks read a row of blocks at a time find the tiles the row before made.
struct TinSurfaceLayout {
    double pointsPerCell = 4;
    int tileCells = 32;
    int marginCells = 2;
    size_t cachedTiles = 8;
};

class TOVI_PLATFORM_API TinSurface {
public:
    using Layout = TinSurfaceLayout;

    // Takes the points (non-finite ones dropped; of two at one place the first stays).
    explicit TinSurface(std::vector<WKSPointZ>&& points, Layout layout = Layout());
    ~TinSurface();
    TinSurface(const TinSurface&) = delete;
    TinSurface& operator=(const TinSurface&) = delete;

    // The points kept, in the surface's own order.
    const std::vector<WKSPointZ>& Points() const { return m_points; }
    // Gives the points back, leaving the surface empty.
    std::vector<WKSPointZ> TakePoints();
    // The number of triangles of the whole triangulation: 0 when the points make none.
    size_t TriangleCount() const { return m_triangles; }

    // The plane of the triangle holding (x, y); NaN outside the hull or without triangles.
    double LinearValue(double x, double y);
    // The Sibson (natural-neighbour) value at (x, y); NaN outside the hull or without triangles.
    double NaturalNeighborValue(double x, double y);

private:
    enum class Method { Linear, NaturalNeighbor };

    void OrderAndIndex();
    double Value(double x, double y, Method method);
    tin_surface::Slot& SlotFor(double x, double y);
    void Grow(tin_surface::Slot& slot, const tin_surface::Shortfall& shortfall);
    void Cover(tin_surface::Slot& slot);

    std::vector<WKSPointZ> m_points;  // by cell, each cell's points by (x, y)
    std::unique_ptr<tin_surface::Grid> m_grid;
    std::vector<tin_surface::Slot> m_slots;  // the cache, most recently used first
    Layout m_layout;
    size_t m_triangles = 0;
};
