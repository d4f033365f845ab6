#include "platform/raster/ClipFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/win/PlatformClass.h"

#include <gdal_alg.h>
#include <ogr_geometry.h>

#include <cpl_conv.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr LONG c_keepInside = 1;
constexpr LONG c_keepOutside = 2;

// The largest strip of cells (one byte each) kept between blocks.
constexpr double c_maxStripCells = 16.0 * 1024 * 1024;

// Packs one byte per cell (0 outside, 1 inside, as burnt) into the BitMask layout, as the
// validity a clip of that type leaves: inside cells valid when keeping the inside, outside cells
// otherwise. Eight cells are read as one 64-bit word; the multiplication moves the low bit of
// byte j to bit 63 - j without carries, so the top byte holds them in mask order.
void PackKeptCells(const std::vector<unsigned char>& inside, bool keepInside, std::vector<BYTE>* kept)
{
    const size_t count = inside.size();
    kept->assign((count + 7) / 8, 0);
    static_assert(std::endian::native == std::endian::little, "cell j is byte j of the word");
    const BYTE flip = keepInside ? 0x00 : 0xFF;
    const size_t whole = count / 8;
    for (size_t k = 0; k < whole; ++k) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, &inside[k * 8], sizeof(eight));
        (*kept)[k] = static_cast<BYTE>(((eight & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56) ^ flip;
    }
    for (size_t n = whole * 8; n < count; ++n)
        if ((inside[n] != 0) == keepInside)
            (*kept)[n >> 3] |= static_cast<BYTE>(0x80u >> (n & 7));
}

// The ring as GDAL's rasterizer needs it for the rows between minY and maxY: the vertices of the
// edges that reach into that band, in ring order. A run of edges wholly above (or below) the band
// lies on one side of it, so the straight edge that replaces it crosses no row of the band
// either: every row meets the same edges, and the even-odd fill of the band is unchanged, while
// the rasterizer, whose work grows with rows times vertices, sees only the vertices that matter
// for the block. NULL for a ring that does not reach into the band.
OGRLinearRing* RingCrossingBand(const PointParts::Part& ring, double minY, double maxY)
{
    const size_t n = ring.size();
    if (n < 3)
        return nullptr;
    std::vector<double> xs, ys;
    auto add = [&](const WKSPoint& p) {
        if (xs.empty() || xs.back() != p.X || ys.back() != p.Y) {
            xs.push_back(p.X);
            ys.push_back(p.Y);
        }
    };
    for (size_t k = 0; k < n; ++k) {
        const WKSPoint& a = ring[k];
        const WKSPoint& b = ring[(k + 1) % n];
        if (std::min(a.Y, b.Y) <= maxY && std::max(a.Y, b.Y) >= minY) {
            add(a);
            add(b);
        }
    }
    if (xs.size() < 2)
        return nullptr;
    auto kept = std::make_unique<OGRLinearRing>();
    kept->setPoints(static_cast<int>(xs.size()), xs.data(), ys.data());
    kept->closeRings();
    return kept.release();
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
            WKSEnvelope b{};
            ThrowIfFailed(QueryTo<IEnvelope>(geometry)->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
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

HRESULT ClipFilter::Filter(IPnt*, IPixelBlock*)
{
    return E_NOTIMPL;
}

void ClipFilter::BurnAreas(const Cells& cells, std::vector<unsigned char>* inside) const
{
    inside->assign(static_cast<size_t>(cells.width) * static_cast<size_t>(cells.height), 0);
    const Cells& p = cells;
    OGREnvelope block;
    block.MinX = std::min(p.left, p.left + p.cellX * cells.width);
    block.MaxX = std::max(p.left, p.left + p.cellX * cells.width);
    block.MinY = std::min(p.top, p.top - p.cellY * cells.height);
    block.MaxY = std::max(p.top, p.top - p.cellY * cells.height);
    OGRPolygon crossing;
    for (const PointParts& area : m_areas)
        for (const PointParts::Part& ring : area.Parts())
            if (OGRLinearRing* kept = RingCrossingBand(ring, block.MinY, block.MaxY))
                crossing.addRingDirectly(kept);
    if (crossing.IsEmpty())
        return;
    OGRGeometryH burnt = OGRGeometry::ToHandle(&crossing);

    // GDAL burns straight into the cells' bytes, seen as an in-memory dataset.
    EnsureGdal();
    char pointer[64] = {};
    CPLPrintPointer(pointer, inside->data(), static_cast<int>(sizeof(pointer)));
    const std::string name = "MEM:::DATAPOINTER=" + std::string(pointer) + ",PIXELS=" + std::to_string(cells.width) +
                             ",LINES=" + std::to_string(cells.height) + ",BANDS=1,DATATYPE=Byte";
    GdalDatasetPtr grid(GDALOpen(name.c_str(), GA_Update));
    if (!grid)
        throw E_FAIL;
    double transform[6] = {p.left, p.cellX, 0.0, p.top, 0.0, -p.cellY};
    int band = 1;
    const double burn = 1.0;
    if (GDALSetGeoTransform(grid.get(), transform) != CE_None ||
        GDALRasterizeGeometries(grid.get(), 1, &band, 1, &burnt, nullptr, nullptr, &burn, nullptr, nullptr, nullptr) !=
            CE_None)
        throw E_FAIL;
}

HRESULT ClipFilter::FilterOnFrame(IPnt* topLeft, IRasterProps* frame, IPixelBlock* block)
{
    if (!topLeft || !frame || !block)
        return E_INVALIDARG;
    if (m_type != c_keepInside && m_type != c_keepOutside)
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(QueryInto(block, &planes));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(planes.Get(), &shape));
        LONG frameWidth = 0, frameHeight = 0;
        ComPtr<IEnvelope> extent;
        WKSEnvelope bounds{};
        double column = 0, row = 0;
        ThrowIfFailed(frame->get_Width(&frameWidth));
        ThrowIfFailed(frame->get_Height(&frameHeight));
        ThrowIfFailed(frame->get_Extent(extent.Put()));
        ThrowIfFailed(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
        ThrowIfFailed(topLeft->QueryCoords(&column, &row));
        if (frameWidth < 1 || frameHeight < 1 || shape.width < 1 || shape.height < 1 || shape.planes < 1)
            return S_OK;

        Cells cells;
        cells.width = shape.width;
        cells.height = shape.height;
        cells.cellX = (bounds.XMax - bounds.XMin) / frameWidth;
        cells.cellY = (bounds.YMax - bounds.YMin) / frameHeight;
        cells.left = bounds.XMin + column * cells.cellX;
        cells.top = bounds.YMax - row * cells.cellY;
        if (!std::isfinite(cells.left) || !std::isfinite(cells.top) || !std::isfinite(cells.cellX) ||
            !std::isfinite(cells.cellY))
            return E_INVALIDARG;

        // The blocks of one row of blocks share the rows they span: those rows are burnt once
        // across the frame and each block takes its columns.
        const auto firstColumn = static_cast<LONG>(column);
        Cells strip = cells;
        strip.left = bounds.XMin;
        strip.width = std::max(frameWidth, firstColumn + shape.width);
        if (column >= 0 && column == firstColumn &&
            static_cast<double>(strip.width) * static_cast<double>(strip.height) <= c_maxStripCells) {
            if (!m_stripBurnt || !(m_stripCells == strip)) {
                m_stripBurnt = false;
                BurnAreas(strip, &m_strip);
                m_stripCells = strip;
                m_stripBurnt = true;
            }
            m_inside.resize(static_cast<size_t>(cells.width) * static_cast<size_t>(cells.height));
            for (LONG y = 0; y < cells.height; ++y)
                std::copy_n(m_strip.begin() + static_cast<std::ptrdiff_t>(y) * strip.width + firstColumn, cells.width,
                            m_inside.begin() + static_cast<std::ptrdiff_t>(y) * cells.width);
        } else {
            BurnAreas(cells, &m_inside);
        }
        PackKeptCells(m_inside, m_type == c_keepInside, &m_kept);
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            BYTE* mask = nullptr;
            size_t count = 0;
            ThrowIfFailed(GetPlaneMask(planes.Get(), plane, &mask, &count));
            BasicFunction::IntersectMask(mask, m_kept.data(), static_cast<LONG>(m_kept.size()));
        }
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_ClipFilter, ClipFilter)
