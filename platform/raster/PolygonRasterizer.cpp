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
#include <cstddef>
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

// Positions in cells of a grid (x to the right, y down from the top-left corner), worked out as
// GDAL's rasterizer works them out (through the inverse of the grid's geotransform), so that a
// vertex or an edge on a cell centre falls on the same side as it does there.
class CellPositions {
public:
    explicit CellPositions(const RasterGrid& grid)
        : m_x0(-grid.Left() / grid.cellX), m_dx(1.0 / grid.cellX), m_y0(-grid.Top() / -grid.cellY), m_dy(1.0 / -grid.cellY)
    {
    }
    WKSPoint operator()(const WKSPoint& p) const { return {m_x0 + p.X * m_dx, m_y0 + p.Y * m_dy}; }

private:
    double m_x0, m_dx, m_y0, m_dy;
};

// A position in cells held to [low, high] before it becomes a whole number.
LONG HeldCell(double cells, LONG low, LONG high)
{
    if (!(cells > low))
        return low;
    return cells < high ? static_cast<LONG>(cells) : high;
}

// Whether a closed ring (its last vertex its first) runs clockwise: decided by the turn at its
// lowest, then rightmost vertex; by the sign of its area where that vertex is doubled or the turn
// there is none. A ring that crosses itself takes the sense of the turn, not of its area.
bool RunsClockwise(const RingPoints& ring)
{
    const size_t n = ring.size();
    if (n < 2)
        return true;
    const auto near = [](const WKSPoint& a, const WKSPoint& b) {
        return std::fabs(a.X - b.X) < 1e-5 && std::fabs(a.Y - b.Y) < 1e-5;
    };
    size_t v = 0;
    bool byArea = false;
    for (size_t i = 1; i + 1 < n; ++i) {
        if (ring[i].Y < ring[v].Y || (ring[i].Y == ring[v].Y && ring[i].X > ring[v].X)) {
            v = i;
            byArea = false;
        } else if (ring[i].Y == ring[v].Y && ring[i].X == ring[v].X) {
            byArea = true;
        }
    }
    const WKSPoint& at = ring[v];
    const WKSPoint& before = ring[v == 0 ? n - 2 : v - 1];
    const WKSPoint& after = ring[v + 1 >= n - 1 ? 0 : v + 1];
    byArea = byArea || near(before, at) || near(after, at);
    const double turn = (after.X - at.X) * (before.Y - at.Y) - (before.X - at.X) * (after.Y - at.Y);
    if (!byArea && turn != 0)
        return turn < 0;
    double twiceArea = ring[0].X * (ring[1].Y - ring[n - 1].Y);
    for (size_t i = 1; i + 1 < n; ++i)
        twiceArea += ring[i].X * (ring[i + 1].Y - ring[i - 1].Y);
    twiceArea += ring[n - 1].X * (ring[0].Y - ring[n - 2].Y);
    return twiceArea < 0;
}

// Adds the part of run within width columns, if there is one.
void AddRun(std::vector<PolygonRasterizer::Run>& runs, PolygonRasterizer::Run run, LONG width)
{
    run.first = std::max<LONG>(run.first, 0);
    run.last = std::min<LONG>(run.last, width - 1);
    if (run.first <= run.last)
        runs.push_back(run);
}

// Sorts the runs from index from on by row and first column, and joins those that overlap or
// touch.
void JoinRuns(std::vector<PolygonRasterizer::Run>& runs, size_t from)
{
    const auto begin = runs.begin() + static_cast<std::ptrdiff_t>(from);
    if (begin == runs.end())
        return;
    const auto before = [](const PolygonRasterizer::Run& a, const PolygonRasterizer::Run& b) {
        return a.row != b.row ? a.row < b.row : a.first < b.first;
    };
    if (!std::is_sorted(begin, runs.end(), before))
        std::sort(begin, runs.end(), before);
    auto kept = begin;
    for (auto run = begin + 1; run != runs.end(); ++run) {
        if (kept->row == run->row && run->first <= kept->last + 1)
            kept->last = std::max(kept->last, run->last);
        else
            *++kept = *run;
    }
    runs.erase(kept + 1, runs.end());
}

}  // namespace

void BurnAreaCells(const RasterGrid& grid, const std::vector<AreaRings>& areas, unsigned char* cells)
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
    double transform[6] = {grid.Left(), grid.cellX, 0.0, grid.Top(), 0.0, -grid.cellY};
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
        m_areas.push_back({AreaRings(parts.Parts().begin(), parts.Parts().end()), value});
        return S_OK;
    });
    return hr == S_OK ? 0 : 1;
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
        // A column one past the grid's edge still fits a LONG.
        constexpr double c_most = std::numeric_limits<LONG>::max() - 1;
        if (!(columns >= 1 && columns <= c_most && rows >= 1 && rows <= c_most) || !std::isfinite(bounds.XMin) ||
            !std::isfinite(bounds.YMax))
            return E_INVALIDARG;
        const RasterGrid grid =
            RasterGrid::FromCorner(bounds.XMin, bounds.YMax, cellX, cellY, static_cast<LONG>(columns), static_cast<LONG>(rows));
        std::vector<LONG> values;
        for (const Area& area : m_areas)
            if (std::find(values.begin(), values.end(), area.value) == values.end())
                values.push_back(area.value);
        // The areas of one value make one set of cells: where two of them overlap, a cell is in
        // one run of the value, not in two.
        for (LONG value : values) {
            const size_t from = m_runs.size();
            for (const Area& area : m_areas)
                if (area.value == value)
                    ScanArea(grid, area);
            JoinRuns(m_runs, from);
        }
        return S_OK;
    });
    return hr == S_OK ? 0 : 1;
}

void PolygonRasterizer::ScanArea(const RasterGrid& grid, const Area& area)
{
    // The rule of GDAL's rasterizer, kept so that cells burnt here and by gdal_rasterize agree one
    // for one: in each row, the cells between pairs of the crossings of the row's centre line by
    // the edges of all rings (even-odd), each crossing rounded to the nearest cell edge; an edge
    // crosses the centre line when one end lies on or above it and the other below. An edge on a
    // centre line adds the cells between its ends when it runs right to left in a clockwise ring
    // or left to right in another, which takes in the lowest edges of an area and not the highest
    // of a hole.
    const CellPositions cellsOf(grid);
    m_crossings.clear();
    const auto column = [&](double cells) { return HeldCell(std::floor(cells + 0.5), -1, grid.width + 1); };
    for (const RingPoints& ring : area.rings) {
        if (ring.empty())
            continue;
        m_ring.assign(ring.begin(), ring.end());
        if (ring.back().X != ring.front().X || ring.back().Y != ring.front().Y)
            m_ring.push_back(ring.front());
        const bool clockwise = RunsClockwise(m_ring);
        WKSPoint a = cellsOf(m_ring.back());
        for (const WKSPoint& vertex : m_ring) {
            const WKSPoint b = cellsOf(vertex);
            WKSPoint high = a, low = b;
            if (high.Y > low.Y)
                std::swap(high, low);
            if (high.Y == low.Y) {
                const double row = std::floor(high.Y);
                if ((a.X > b.X) == clockwise && row + 0.5 == high.Y && row >= 0 && row < grid.height)
                    AddRun(m_runs, {column(std::min(a.X, b.X)), column(std::max(a.X, b.X)) - 1,
                                    static_cast<LONG>(row), area.value},
                           grid.width);
            } else {
                // Starts a row early, where high.Y - 0.5 rounds up, and steps to the first centre
                // line at or below the upper end.
                LONG row = HeldCell(std::ceil(high.Y - 0.5) - 1, 0, grid.height);
                while (row < grid.height && row + 0.5 < high.Y)
                    ++row;
                for (; row < grid.height && row + 0.5 < low.Y; ++row) {
                    const double x = (row + 0.5 - high.Y) * (low.X - high.X) / (low.Y - high.Y) + high.X;
                    m_crossings.push_back({row, column(x)});
                }
            }
            a = b;
        }
    }
    FillBetweenCrossings(grid.width, area.value);
}

void PolygonRasterizer::FillBetweenCrossings(LONG width, LONG value)
{
    if (m_crossings.empty())
        return;
    // The crossings in order of rows (each edge gave its own in order; they interleave), then
    // each row's in order of columns.
    LONG firstRow = m_crossings.front().row, lastRow = firstRow;
    for (const Crossing& crossing : m_crossings) {
        firstRow = std::min(firstRow, crossing.row);
        lastRow = std::max(lastRow, crossing.row);
    }
    m_rowStarts.assign(static_cast<size_t>(lastRow - firstRow) + 2, 0);
    for (const Crossing& crossing : m_crossings)
        ++m_rowStarts[static_cast<size_t>(crossing.row - firstRow) + 1];
    for (size_t k = 1; k < m_rowStarts.size(); ++k)
        m_rowStarts[k] += m_rowStarts[k - 1];
    m_columns.resize(m_crossings.size());
    for (const Crossing& crossing : m_crossings)
        m_columns[m_rowStarts[static_cast<size_t>(crossing.row - firstRow)]++] = crossing.column;
    // Each row's start has moved to the next row's: the row's crossings end there.
    size_t begin = 0;
    for (LONG row = firstRow; row <= lastRow; ++row) {
        const size_t end = m_rowStarts[static_cast<size_t>(row - firstRow)];
        std::sort(m_columns.begin() + static_cast<std::ptrdiff_t>(begin),
                  m_columns.begin() + static_cast<std::ptrdiff_t>(end));
        // An odd crossing left over in its row fills nothing.
        for (size_t k = begin; k + 1 < end; k += 2)
            AddRun(m_runs, {m_columns[k], m_columns[k + 1] - 1, row, value}, width);
        begin = end;
    }
}

int PolygonRasterizer::Next(Run* run)
{
    if (!run || m_next >= m_runs.size())
        return 1;
    *run = m_runs[m_next++];
    return 0;
}
