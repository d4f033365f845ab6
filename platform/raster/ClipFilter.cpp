#include "platform/raster/ClipFilter.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/GdalSupport.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/win/PlatformClass.h"

#include <gdal_alg.h>
#include <ogr_geometry.h>

#include <cmath>

namespace {

constexpr LONG c_keepInside = 1;
constexpr LONG c_keepOutside = 2;

// The cells of a block in map coordinates: the upper-left corner and the cell size.
struct Placement {
    double left = 0;
    double top = 0;
    double cellX = 0;
    double cellY = 0;
};

// Packs one byte per cell (non-zero: inside) into the BitMask layout, as the validity a clip of
// that type leaves: inside cells valid when keeping the inside, outside cells otherwise.
std::vector<BYTE> KeptCells(const std::vector<unsigned char>& inside, bool keepInside)
{
    std::vector<BYTE> kept((inside.size() + 7) / 8, 0);
    for (size_t n = 0; n < inside.size(); ++n)
        if ((inside[n] != 0) == keepInside)
            kept[n >> 3] |= static_cast<BYTE>(0x80u >> (n & 7));
    return kept;
}

}  // namespace

struct ClipFilter::Cells {
    Placement placement;
    LONG width = 0;
    LONG height = 0;
};

ClipFilter::ClipFilter() = default;
ClipFilter::~ClipFilter() = default;

HRESULT ClipFilter::Add(IGeometry* geometry)
{
    if (!geometry)
        return E_INVALIDARG;
    return GuardedCall([&] {
        toviGeometryType type = toviGeometryNull;
        ThrowIfFailed(geometry->get_GeometryType(&type));
        if (type == toviGeometryEnvelope) {
            const std::unique_ptr<OGRGeometry> rectangle = ogr_geometry::OgrOf(geometry);
            auto area = std::make_unique<OGRPolygon>();
            if (!rectangle->IsEmpty())
                *area = *rectangle->toPolygon();
            m_areas.push_back(std::move(area));
            return S_OK;
        }
        if (type != toviGeometryPolygon && type != toviGeometryRing)
            return E_INVALIDARG;
        m_areas.push_back(ogr_geometry::RingsAsGiven(PointParts::Of(geometry)));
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
    const Placement& p = cells.placement;
    OGREnvelope block;
    block.MinX = std::min(p.left, p.left + p.cellX * cells.width);
    block.MaxX = std::max(p.left, p.left + p.cellX * cells.width);
    block.MinY = std::min(p.top, p.top - p.cellY * cells.height);
    block.MaxY = std::max(p.top, p.top - p.cellY * cells.height);
    std::vector<OGRGeometryH> burnt;
    for (const auto& area : m_areas) {
        OGREnvelope bounds;
        area->getEnvelope(&bounds);
        if (!area->IsEmpty() && bounds.Intersects(block))
            burnt.push_back(OGRGeometry::ToHandle(area.get()));
    }
    if (burnt.empty())
        return;

    EnsureGdal();
    GDALDriverH memory = GDALGetDriverByName("MEM");
    GdalDatasetPtr grid(memory ? GDALCreate(memory, "", cells.width, cells.height, 1, GDT_Byte, nullptr) : nullptr);
    if (!grid)
        throw E_FAIL;
    double transform[6] = {p.left, p.cellX, 0.0, p.top, 0.0, -p.cellY};
    int band = 1;
    const std::vector<double> burn(burnt.size(), 1.0);
    if (GDALSetGeoTransform(grid.get(), transform) != CE_None ||
        GDALRasterizeGeometries(grid.get(), 1, &band, static_cast<int>(burnt.size()), burnt.data(), nullptr, nullptr,
                                burn.data(), nullptr, nullptr, nullptr) != CE_None ||
        GDALRasterIO(GDALGetRasterBand(grid.get(), 1), GF_Read, 0, 0, cells.width, cells.height, inside->data(),
                     cells.width, cells.height, GDT_Byte, 0, 0) != CE_None)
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
        cells.placement.cellX = (bounds.XMax - bounds.XMin) / frameWidth;
        cells.placement.cellY = (bounds.YMax - bounds.YMin) / frameHeight;
        cells.placement.left = bounds.XMin + column * cells.placement.cellX;
        cells.placement.top = bounds.YMax - row * cells.placement.cellY;
        if (!std::isfinite(cells.placement.left) || !std::isfinite(cells.placement.top) ||
            !std::isfinite(cells.placement.cellX) || !std::isfinite(cells.placement.cellY))
            return E_INVALIDARG;

        std::vector<unsigned char> inside;
        BurnAreas(cells, &inside);
        const std::vector<BYTE> kept = KeptCells(inside, m_type == c_keepInside);
        for (LONG plane = 0; plane < shape.planes; ++plane) {
            PlaneView view;
            ThrowIfFailed(GetPlaneView(planes.Get(), plane, &view));
            BasicFunction::IntersectMask(view.mask, kept.data(), static_cast<LONG>(kept.size()));
        }
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_ClipFilter, ClipFilter)
