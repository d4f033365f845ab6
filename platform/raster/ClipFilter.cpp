#include "platform/raster/ClipFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PolygonRasterizer.h"
#include "platform/win/PlatformClass.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr LONG c_keepInside = 1;
constexpr LONG c_keepOutside = 2;

// The largest run of cells (one byte each) burnt at once and kept between blocks.
constexpr double c_maxStripCells = 16.0 * 1024 * 1024;

// Packs the burnt cells of a block (one byte per cell, 0 outside, 1 inside; rows stride bytes
// apart) into the BitMask layout, as the validity a clip of that type leaves: inside cells valid
// when keeping the inside, outside cells otherwise. Where a row's cells start on a mask byte, eight
// cells are read as one 64-bit word; the multiplication moves the low bit of byte j to bit 63 - j
// without carries, so the top byte holds them in mask order.
void PackKeptCells(const unsigned char* cells, size_t stride, LONG width, LONG height, bool keepInside,
                   std::vector<BYTE>* kept)
{
    kept->assign((static_cast<size_t>(width) * static_cast<size_t>(height) + 7) / 8, 0);
    static_assert(std::endian::native == std::endian::little, "cell j is byte j of the word");
    const BYTE flip = keepInside ? 0x00 : 0xFF;
    for (LONG y = 0; y < height; ++y) {
        const unsigned char* row = cells + static_cast<size_t>(y) * stride;
        const size_t first = static_cast<size_t>(y) * static_cast<size_t>(width);
        LONG x = 0;
        if (first % 8 == 0)
            for (std::uint64_t eight = 0; x + 8 <= width; x += 8) {
                std::memcpy(&eight, row + x, sizeof(eight));
                (*kept)[(first + x) / 8] =
                    static_cast<BYTE>(((eight & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56) ^ flip;
            }
        for (; x < width; ++x)
            if ((row[x] != 0) == keepInside)
                (*kept)[(first + x) >> 3] |= static_cast<BYTE>(0x80u >> ((first + x) & 7));
    }
}

// The vertices of the edges of a ring that reach into [low, high] along one axis, in ring order.
// Each run of edges wholly on one side of that range goes: the straight edge that replaces it
// lies on the same side (both its ends do), and the closed loop the run and that edge make lies
// there too, so no point inside the range changes side (even-odd) and no row or column of cells
// there meets other edges. Empty for a ring that does not reach into the range.
RingPoints EdgesReaching(const RingPoints& ring, double low, double high, double WKSPoint::*axis)
{
    RingPoints kept;
    const size_t n = ring.size();
    if (n < 3)
        return kept;
    auto add = [&](const WKSPoint& p) {
        if (kept.empty() || kept.back().X != p.X || kept.back().Y != p.Y)
            kept.push_back(p);
    };
    for (size_t k = 0; k < n; ++k) {
        const WKSPoint& a = ring[k];
        const WKSPoint& b = ring[(k + 1) % n];
        if (std::min(a.*axis, b.*axis) <= high && std::max(a.*axis, b.*axis) >= low) {
            add(a);
            add(b);
        }
    }
    if (kept.size() > 1 && kept.front().X == kept.back().X && kept.front().Y == kept.back().Y)
        kept.pop_back();
    return kept;
}

// The rectangle of cells in map coordinates.
OGREnvelope BoundsOf(double left, double top, double width, double height)
{
    OGREnvelope bounds;
    bounds.MinX = std::min(left, left + width);
    bounds.MaxX = std::max(left, left + width);
    bounds.MinY = std::min(top, top - height);
    bounds.MaxY = std::max(top, top - height);
    return bounds;
}

// True when the segment from a to b touches the closed rectangle r (or may: a doubt answers true).
bool MeetsRectangle(const WKSPoint& a, const WKSPoint& b, const OGREnvelope& r)
{
    if (std::max(a.X, b.X) < r.MinX || std::min(a.X, b.X) > r.MaxX || std::max(a.Y, b.Y) < r.MinY ||
        std::min(a.Y, b.Y) > r.MaxY)
        return false;
    // Corners all strictly on one side of the segment's line leave the rectangle untouched.
    auto side = [&](double x, double y) { return (b.X - a.X) * (y - a.Y) - (b.Y - a.Y) * (x - a.X); };
    const double sides[] = {side(r.MinX, r.MinY), side(r.MaxX, r.MinY), side(r.MaxX, r.MaxY), side(r.MinX, r.MaxY)};
    return !(std::all_of(std::begin(sides), std::end(sides), [](double v) { return v > 0; }) ||
             std::all_of(std::begin(sides), std::end(sides), [](double v) { return v < 0; }));
}

bool AnyEdgeMeets(const std::vector<RingPoints>& rings, const OGREnvelope& r)
{
    for (const RingPoints& ring : rings)
        for (size_t k = 0; k < ring.size(); ++k)
            if (MeetsRectangle(ring[k], ring[(k + 1) % ring.size()], r))
                return true;
    return false;
}

// Whether (x, y) lies inside the rings by the even-odd rule.
bool Inside(const std::vector<RingPoints>& rings, double x, double y)
{
    bool inside = false;
    for (const RingPoints& ring : rings)
        for (size_t k = 0; k < ring.size(); ++k) {
            const WKSPoint& a = ring[k];
            const WKSPoint& b = ring[(k + 1) % ring.size()];
            if ((a.Y > y) != (b.Y > y) && a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y) > x)
                inside = !inside;
        }
    return inside;
}

}  // namespace

ClipFilter::ClipFilter() = default;
ClipFilter::~ClipFilter() = default;

HRESULT ClipFilter::Add(IGeometry* geometry)
{
    if (!geometry)
        return E_INVALIDARG;
    return GuardedCall([&] {
        toviGeometryType type = toviGeometryNull;
        ThrowIfFailed(geometry->get_GeometryType(&type));
        PointParts rings;
        if (type == toviGeometryEnvelope) {
            // A caller's geometry may name the type without answering IEnvelope.
            ComPtr<IEnvelope> envelope = QueryTo<IEnvelope>(geometry);
            if (!envelope)
                return E_INVALIDARG;
            WKSEnvelope b{};
            ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
            if (!std::isnan(b.XMin) && !std::isnan(b.YMin) && !std::isnan(b.XMax) && !std::isnan(b.YMax))
                rings.AddPart({{b.XMin, b.YMin}, {b.XMax, b.YMin}, {b.XMax, b.YMax}, {b.XMin, b.YMax}});
        } else if (type == toviGeometryPolygon || type == toviGeometryRing) {
            rings = PointParts::Of(geometry);
        } else {
            return E_INVALIDARG;
        }
        for (const PointParts::Part& ring : rings.Parts())
            for (const WKSPoint& p : ring)
                if (!std::isfinite(p.X) || !std::isfinite(p.Y))
                    return E_INVALIDARG;
        m_areas.push_back(std::move(rings));
        m_stripBurnt = false;
        m_sideKnown = false;
        m_rowKnown = false;
        return S_OK;
    });
}

HRESULT ClipFilter::put_ClippingType(LONG type)
{
    m_type = type;
    return S_OK;
}

HRESULT ClipFilter::get_ClippingType(LONG* type)
{
    if (!type)
        return E_POINTER;
    *type = m_type;
    return S_OK;
}

void ClipFilter::BurnAreas(const Cells& cells, std::vector<unsigned char>* inside)
{
    inside->assign(static_cast<size_t>(cells.width) * static_cast<size_t>(cells.height), 0);
    const OGREnvelope bounds = BoundsOf(cells.Left(), cells.Top(), cells.cellX * cells.width, cells.cellY * cells.height);
    // GDAL's rasterizer, whose work grows with rows times edges, sees the edges near the cells;
    // they make one area, so that the even-odd rule holds across the geometries added.
    const std::vector<AreaRings> near{RingsNear(bounds)};
    BurnAreaCells(cells, near, inside->data());
}

std::vector<RingPoints> ClipFilter::RingsNear(const OGREnvelope& bounds)
{
    if (!m_rowKnown || m_rowMinY != bounds.MinY || m_rowMaxY != bounds.MaxY) {
        m_rowRings.clear();
        for (const PointParts& area : m_areas)
            for (const RingPoints& ring : area.Parts())
                if (RingPoints rows = EdgesReaching(ring, bounds.MinY, bounds.MaxY, &WKSPoint::Y); rows.size() > 2)
                    m_rowRings.push_back(std::move(rows));
        m_rowMinY = bounds.MinY;
        m_rowMaxY = bounds.MaxY;
        m_rowKnown = true;
    }
    std::vector<RingPoints> near;
    for (const RingPoints& rows : m_rowRings)
        if (RingPoints kept = EdgesReaching(rows, bounds.MinX, bounds.MaxX, &WKSPoint::X); kept.size() > 2)
            near.push_back(std::move(kept));
    return near;
}

ClipFilter::Side ClipFilter::SideOfCells(const Cells& cells)
{
    const OGREnvelope bounds = BoundsOf(cells.Left(), cells.Top(), cells.cellX * cells.width, cells.cellY * cells.height);
    const std::vector<RingPoints> near = RingsNear(bounds);
    if (AnyEdgeMeets(near, bounds))
        return Side::Both;
    // No edge comes near a cell: the block lies on one side, the side of its middle.
    return Inside(near, (bounds.MinX + bounds.MaxX) / 2, (bounds.MinY + bounds.MaxY) / 2) ? Side::Inside
                                                                                           : Side::Outside;
}

ClipFilter::Side ClipFilter::SideOf(const Cells& cells)
{
    if (!m_sideKnown || !(m_sideCells == cells)) {
        m_side = SideOfCells(cells);
        m_sideCells = cells;
        m_sideKnown = true;
    }
    return m_side;
}

HRESULT ClipFilter::CellsOf(const PixelFilterFrame& frame, Cells* cells, Cells* across, double* column)
{
    WKSEnvelope bounds{};
    double row = 0;
    ThrowIfFailed(frame.extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
    ThrowIfFailed(frame.topLeft->QueryCoords(column, &row));
    if (frame.width < 1 || frame.height < 1 || frame.blockWidth < 1 || frame.blockHeight < 1)
        return S_FALSE;
    const RasterGrid whole = RasterGrid::Over(bounds, frame.width, frame.height);
    *cells = whole.Block(*column, row, frame.blockWidth, frame.blockHeight);
    if (!std::isfinite(cells->Left()) || !std::isfinite(cells->Top()) || !std::isfinite(cells->cellX) ||
        !std::isfinite(cells->cellY))
        return E_INVALIDARG;
    *across = whole.Block(0, row, frame.width, frame.blockHeight);
    return S_OK;
}

const unsigned char* ClipFilter::BurnBlock(const Cells& cells, const Cells& across, double column, size_t* stride)
{
    const bool onGrid = column >= 0 && column < across.width && column == std::floor(column);
    if (!onGrid) {
        BurnAreas(cells, &m_inside);
        *stride = static_cast<size_t>(cells.width);
        return m_inside.data();
    }
    const auto first = static_cast<LONG>(column);
    const bool burnt = m_stripBurnt && m_stripCells.Top() == cells.Top() && m_stripCells.height == cells.height &&
                       m_stripCells.cellX == cells.cellX && m_stripCells.cellY == cells.cellY &&
                       m_stripCells.Left() == across.Left() + m_stripColumn * cells.cellX && first >= m_stripColumn &&
                       first + cells.width <= m_stripColumn + m_stripCells.width;
    if (!burnt) {
        // The blocks to the right that lie on both sides too are burnt with this one: GDAL's
        // rasterizer costs much per call and per row, little per cell.
        LONG runWidth = cells.width;
        for (LONG end = first + cells.width; end < across.width; end += cells.width) {
            const double size = static_cast<double>(runWidth + cells.width) * static_cast<double>(cells.height);
            if (size > c_maxStripCells || SideOfCells(across.Block(end, 0, cells.width, cells.height)) != Side::Both)
                break;
            runWidth += cells.width;
        }
        const Cells run = cells.Block(0, 0, runWidth, cells.height);
        // Room for the widest strip of the frame up front: strips that grow one by one would each
        // take fresh pages from the system and fault them in.
        const double widest = static_cast<double>(across.width + cells.width) * static_cast<double>(cells.height);
        m_strip.reserve(static_cast<size_t>(std::min(widest, c_maxStripCells)));
        m_stripBurnt = false;
        BurnAreas(run, &m_strip);
        m_stripCells = run;
        m_stripColumn = first;
        m_stripBurnt = true;
    }
    *stride = static_cast<size_t>(m_stripCells.width);
    return m_strip.data() + (first - m_stripColumn);
}

HRESULT ClipFilter::ClearsWholeBlock(IPnt* topLeft, IRasterProps* frame, LONG width, LONG height)
{
    if (!topLeft || !frame)
        return E_INVALIDARG;
    if (m_type != c_keepInside && m_type != c_keepOutside)
        return S_FALSE;
    return GuardedCall([&] {
        PixelFilterFrame placed;
        ThrowIfFailed(PixelFilterFrame::Of(frame, topLeft, width, height, &placed));
        Cells cells, across;
        double column = 0;
        const HRESULT hr = CellsOf(placed, &cells, &across, &column);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_FALSE;
        const Side side = SideOf(cells);
        return side != Side::Both && (side == Side::Inside) != (m_type == c_keepInside) ? S_OK : S_FALSE;
    });
}

HRESULT ClipFilter::Filter(IPnt*, IPixelBlock* block)
{
    if (const HRESULT placed = m_frame.Places(block); placed != S_OK)
        return placed;
    if (m_type != c_keepInside && m_type != c_keepOutside)
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(QueryInto(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        Cells cells, across;
        double column = 0;
        const HRESULT hr = CellsOf(m_frame, &cells, &across, &column);
        if (hr != S_OK || shape.planes < 1)
            return FAILED(hr) ? hr : S_OK;
        const bool keepInside = m_type == c_keepInside;
        const Side side = SideOf(cells);
        if (side != Side::Both && (side == Side::Inside) == keepInside)
            return S_OK;
        if (side == Side::Both) {
            size_t stride = 0;
            const unsigned char* burnt = BurnBlock(cells, across, column, &stride);
            PackKeptCells(burnt, stride, cells.width, cells.height, keepInside, &m_kept);
        }
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            BYTE* mask = nullptr;
            size_t count = 0;
            ThrowIfFailed(GetPlaneMask(planes.Get(), plane, &mask, &count));
            if (side == Side::Both)
                BasicFunction::IntersectMask(mask, m_kept.data(), static_cast<LONG>(m_kept.size()));
            else
                std::fill_n(mask, (count + 7) / 8, BYTE{0});
        }
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_ClipFilter, ClipFilter)
