#include "platform/raster/PolygonRasterizer.h"

#include "platform/framework/ComCall.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/GdalSupport.h"

#include <gdal_alg.h>
#include <ogr_api.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

std::unique_ptr<OGRPolygon> OgrPolygonOf(const AreaRings& rings)
{
    auto polygon = std::make_unique<OGRPolygon>();
    for (const RingPoints& ring : rings) {
        auto linear = std::make_unique<OGRLinearRing>();
        linear->setNumPoints(static_cast<int>(ring.size()), FALSE);
        for (size_t k = 0; k < ring.size(); ++k)
            linear->setPoint(static_cast<int>(k), ring[k].X, ring[k].Y);
        linear->closeRings();
        polygon->addRingDirectly(linear.release());
    }
    return polygon;
}

// The cells [first, end) along one axis of a grid of count cells from origin whose centres may
// lie within [low, high] (distances from the origin in cells).
std::pair<LONG, LONG> CellRange(double low, double high, LONG count)
{
    const auto clamp = [count](double v) { return static_cast<LONG>(std::clamp(v, 0.0, static_cast<double>(count))); };
    return {clamp(std::floor(low)), clamp(std::floor(high) + 1)};
}

// The first cell from column on (before end) that is not burnt (burnt) or is (not burnt), eight
// cells at a time while they are all alike.
LONG SpanEnd(const unsigned char* cells, LONG column, LONG end, bool burnt)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t alike = burnt ? ones : 0;
    for (std::uint64_t eight = 0; column + 8 <= end; column += 8) {
        std::memcpy(&eight, cells + column, sizeof(eight));
        if (eight != alike)
            break;
    }
    while (column < end && (cells[column] != 0) == burnt)
        ++column;
    return column;
}

}  // namespace

void BurnAreaCells(const CellGrid& grid, const std::vector<AreaRings>& areas, unsigned char* cells)
{
    if (grid.width < 1 || grid.height < 1 ||
        std::all_of(areas.begin(), areas.end(), [](const AreaRings& rings) { return rings.empty(); }))
        return;

    // GDAL burns the areas, as features of an in-memory layer, straight into the cells' bytes: a
    // raster band over them would be copied in and out of a buffer of GDAL's own on every call.
    // The grid is placed by a dataset without bands, whose transformer is the one GDAL would make
    // for a band of it, so that a centre on an edge falls on the same side. Both are made by the
    // drivers themselves, since opening one by name would first look for a file of that name.
    EnsureGdal();
    GDALDriverH rasters = GDALGetDriverByName("MEM");
    GDALDriverH vectors = GDALGetDriverByName("Memory");
    GdalDatasetPtr frame(rasters ? GDALCreate(rasters, "", grid.width, grid.height, 0, GDT_Byte, nullptr) : nullptr);
    GdalDatasetPtr features(vectors ? GDALCreate(vectors, "", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    double transform[6] = {grid.left, grid.cellX, 0.0, grid.top, 0.0, -grid.cellY};
    if (!frame || !features || GDALSetGeoTransform(frame.get(), transform) != CE_None)
        throw E_FAIL;
    OGRLayerH layer = GDALDatasetCreateLayer(features.get(), "areas", nullptr, wkbPolygon, nullptr);
    if (!layer)
        throw E_FAIL;
    for (const AreaRings& rings : areas) {
        if (rings.empty())
            continue;
        OGRFeature feature(OGRFeatureDefn::FromHandle(OGR_L_GetLayerDefn(layer)));
        feature.SetGeometryDirectly(OgrPolygonOf(rings).release());
        if (OGR_L_CreateFeature(layer, OGRFeature::ToHandle(&feature)) != OGRERR_NONE)
            throw E_FAIL;
    }
    const std::unique_ptr<void, void (*)(void*)> transformer(
        GDALCreateGenImgProjTransformer2(nullptr, frame.get(), nullptr), GDALDestroyGenImgProjTransformer);
    if (!transformer ||
        GDALRasterizeLayersBuf(cells, grid.width, grid.height, GDT_Byte, 0, 0, 1, &layer, nullptr, transform,
                               GDALGenImgProjTransform, transformer.get(), 1.0, nullptr, nullptr, nullptr) != CE_None)
        throw E_FAIL;
}

PolygonRasterizer::PolygonRasterizer() = default;
PolygonRasterizer::~PolygonRasterizer() = default;

int PolygonRasterizer::Add(IGeometry* closedCurve, LONG value)
{
    if (!closedCurve)
        return 1;
    const HRESULT hr = GuardedCall([&] {
        PointParts parts = PointParts::Of(closedCurve);
        if (parts.IsEmpty())
            return E_INVALIDARG;
        for (const PointParts::Part& ring : parts.Parts())
            for (const WKSPoint& p : ring)
                if (!std::isfinite(p.X) || !std::isfinite(p.Y))
                    return E_INVALIDARG;
        const WKSEnvelope bounds = parts.Bounds();
        m_areas.push_back({AreaRings(parts.Parts().begin(), parts.Parts().end()), bounds, value});
        return S_OK;
    });
    return hr == S_OK ? 0 : 1;
}

HRESULT PolygonRasterizer::AddGeometry(IGeometry* geometry, LONG value)
{
    if (!geometry)
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (const ComPtr<ICurve> curve = QueryTo<ICurve>(geometry)) {
            VARIANT_BOOL closed = VARIANT_FALSE;
            if (FAILED(curve->get_IsClosed(&closed)) || closed != VARIANT_TRUE)
                return E_INVALIDARG;
            return Add(geometry, value) == 0 ? S_OK : E_INVALIDARG;
        }
        if (const ComPtr<IEnvelope> envelope = QueryTo<IEnvelope>(geometry)) {
            auto rectangle = CreateObject<ISegmentCollection>(CLSID_Polygon);
            ThrowIfFailed(rectangle->SetRectangle(envelope.Get()));
            return AddGeometry(QueryTo<IGeometry>(rectangle.Get()).Get(), value);
        }
        if (const ComPtr<IGeometryCollection> collection = QueryTo<IGeometryCollection>(geometry)) {
            LONG count = 0;
            ThrowIfFailed(collection->get_GeometryCount(&count));
            for (LONG k = 0; k < count; ++k) {
                ComPtr<IGeometry> part;
                if (SUCCEEDED(collection->get_Geometry(k, part.Put())))
                    AddGeometry(part.Get(), value);
            }
            return S_OK;
        }
        return E_INVALIDARG;
    });
}

int PolygonRasterizer::Init(double cellX, double cellY, IEnvelope* extent, double, double)
{
    m_runs.clear();
    m_next = 0;
    if (!extent || !(cellX > 0) || !(cellY > 0))
        return 1;
    const HRESULT hr = GuardedCall([&] {
        WKSEnvelope bounds{};
        ThrowIfFailed(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
        const double columns = std::round((bounds.XMax - bounds.XMin) / cellX);
        const double rows = std::round((bounds.YMax - bounds.YMin) / cellY);
        constexpr double c_most = std::numeric_limits<LONG>::max();
        if (!(columns >= 1 && columns <= c_most && rows >= 1 && rows <= c_most) || !std::isfinite(bounds.XMin) ||
            !std::isfinite(bounds.YMax))
            return E_INVALIDARG;
        const CellGrid grid{bounds.XMin, bounds.YMax, cellX, cellY, static_cast<LONG>(columns), static_cast<LONG>(rows)};
        std::vector<LONG> values;
        for (const Area& area : m_areas)
            if (std::find(values.begin(), values.end(), area.value) == values.end())
                values.push_back(area.value);
        for (LONG value : values)
            FillValue(grid, value);
        return S_OK;
    });
    return hr == S_OK ? 0 : 1;
}

void PolygonRasterizer::FillValue(const CellGrid& grid, LONG value)
{
    // Only the cells the areas' bounds reach are burnt: the rasterizer's work grows with them.
    WKSEnvelope reach{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::vector<AreaRings> areas;
    for (const Area& area : m_areas)
        if (area.value == value) {
            areas.push_back(area.rings);
            reach = {std::min(reach.XMin, area.bounds.XMin), std::min(reach.YMin, area.bounds.YMin),
                     std::max(reach.XMax, area.bounds.XMax), std::max(reach.YMax, area.bounds.YMax)};
        }
    const auto [firstColumn, endColumn] =
        CellRange((reach.XMin - grid.left) / grid.cellX, (reach.XMax - grid.left) / grid.cellX, grid.width);
    const auto [firstRow, endRow] =
        CellRange((grid.top - reach.YMax) / grid.cellY, (grid.top - reach.YMin) / grid.cellY, grid.height);
    if (firstColumn >= endColumn || firstRow >= endRow)
        return;
    CellGrid part = grid;
    part.left = grid.left + firstColumn * grid.cellX;
    part.top = grid.top - firstRow * grid.cellY;
    part.width = endColumn - firstColumn;
    part.height = endRow - firstRow;
    m_cells.assign(static_cast<size_t>(part.width) * static_cast<size_t>(part.height), 0);
    BurnAreaCells(part, areas, m_cells.data());

    for (LONG row = 0; row < part.height; ++row) {
        const unsigned char* cells = m_cells.data() + static_cast<size_t>(row) * static_cast<size_t>(part.width);
        for (LONG column = 0; column < part.width;) {
            column = SpanEnd(cells, column, part.width, false);
            if (column == part.width)
                break;
            const LONG first = column;
            column = SpanEnd(cells, column, part.width, true);
            m_runs.push_back({firstColumn + first, firstColumn + column - 1, firstRow + row, value});
        }
    }
}

int PolygonRasterizer::Next(Run* run)
{
    if (!run || m_next >= m_runs.size())
        return 1;
    *run = m_runs[m_next++];
    return 0;
}
