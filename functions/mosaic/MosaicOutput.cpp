// The output description of a mosaic function, and its extent on a grid of whole cells.
#include "functions/mosaic/MosaicOutput.h"

#include "functions/mosaic/EnvelopeCoords.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double c_snapAllowance = 0.2;
constexpr double c_countAllowance = 0.8;
// A grid line this close (in cells) to a horizon's edge counts as lying on it.
constexpr double c_gridTolerance = 1e-9;

// A column or row count of span / cell, a fraction of c_countAllowance or more of a cell counted
// whole; -1 when it does not fit a 32-bit count.
LONG CountCells(double span, double cell)
{
    const double count = std::trunc(span / cell + c_countAllowance);
    return count >= 0.0 && count <= 2147483647.0 ? static_cast<LONG>(count) : -1;
}

// Drops the cells of a grid of dx by dy from the extent's upper-left corner that reach past the
// horizon. Intersecting the extent with the horizon instead would cut through the edge cells and
// leave partial ones, so the extent would no longer be a whole number of cells (the column and
// row counts and the cell size would disagree); whole cells are dropped, on the same grid lines.
// An extent without a whole cell inside the horizon is left as it is.
void KeepCellsWithin(IEnvelope* extent, IEnvelope* horizon, double dx, double dy)
{
    const WKSEnvelope e = CoordsOf(extent), h = CoordsOf(horizon);
    const double left = std::ceil((std::max(h.XMin, e.XMin) - e.XMin) / dx - c_gridTolerance);
    const double right = std::floor((std::min(h.XMax, e.XMax) - e.XMin) / dx + c_gridTolerance);
    const double top = std::ceil((e.YMax - std::min(h.YMax, e.YMax)) / dy - c_gridTolerance);
    const double bottom = std::floor((e.YMax - std::max(h.YMin, e.YMin)) / dy + c_gridTolerance);
    if (right - left < 1.0 || bottom - top < 1.0)
        return;
    ThrowIfFailed(extent->PutCoords(e.XMin + left * dx, e.YMax - bottom * dy, e.XMin + right * dx, e.YMax - top * dy));
}

bool AllFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

bool IsEmptyExtent(IEnvelope* extent)
{
    VARIANT_BOOL empty = VARIANT_FALSE;
    return !extent || (SUCCEEDED(extent->get_IsEmpty(&empty)) && empty);
}

ComPtr<IEnvelope> HorizonOf(IEnvelope* extent)
{
    ComPtr<ISpatialReference> reference;
    extent->get_SpatialReference(reference.Put());
    ComPtr<IEnvelope> horizon;
    if (!reference || GetHorizon(reference.Get(), horizon.Put()) != S_OK)
        return nullptr;
    return horizon;
}

bool MosaicOutput::Valid() const
{
    return pixelType != -1 && cellsizeX > 0.0 && cellsizeY > 0.0 && spatialReference && extent &&
           !IsEmptyExtent(extent.Get());
}

bool MosaicOutput::Decided() const
{
    return spatialReference && cellsizeX > 0.0 && cellsizeY > 0.0 && bandCount >= 1 && pixelType != -1;
}

void MosaicOutput::ReadInfo()
{
    spatialReference.Reset();
    info->get_SpatialReference(spatialReference.Put());
    ComPtr<IPnt> cellsize;
    info->get_CellSize(cellsize.Put());
    cellsizeX = cellsizeY = 0.0;
    if (cellsize)
        cellsize->QueryCoords(&cellsizeX, &cellsizeY);
    rstPixelType type = PT_UNKNOWN;
    info->get_PixelType(&type);
    pixelType = type;
    info->get_BandCount(&bandCount);
    extent.Reset();
    info->get_Extent(extent.Put());
    info->get_NoData(&noData);
}

void MosaicOutput::WriteInfo()
{
    info->putref_NativeSpatialReference(spatialReference.Get());
    info->put_NativeExtent(extent.Get());
    ComPtr<IPnt> cellsize;
    info->get_CellSize(cellsize.Put());
    if (!cellsize)
        cellsize = CreateObject<IPnt>(CLSID_Pnt);
    cellsize->SetCoords(cellsizeX, cellsizeY);
    info->put_CellSize(cellsize.Get());
    info->put_BandCount(bandCount);
    info->put_Extent(extent.Get());
    info->put_PixelType(static_cast<rstPixelType>(pixelType));
    info->put_Resampling(VARIANT_TRUE);
    info->put_SupportBandSelection(VARIANT_TRUE);
}

void MosaicOutput::Synchronize()
{
    rstPixelType type = PT_UNKNOWN;
    info->get_PixelType(&type);
    pixelType = type;
    Variant value;
    info->get_NoData(&value);
    noData = value;
}

HRESULT MosaicOutput::AdjustColsAndRows(IEnvelope* reference, bool alignToItemGrid)
{
    if (IsEmptyExtent(extent.Get()) || !(cellsizeX > 0.0) || !(cellsizeY > 0.0))
        return S_OK;
    double xMin = 0.0, yMin = 0.0, xMax = 0.0, yMax = 0.0;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    double dx = cellsizeX, dy = cellsizeY;
    // An extent or cell size that is not finite never makes a grid of whole cells.
    if (!AllFinite({xMin, yMin, xMax, yMax, dx, dy}))
        return E_FAIL;
    if (alignToItemGrid && reference) {
        double ox = 0.0, oyMin = 0.0, oxMax = 0.0, oy = 0.0;
        ThrowIfFailed(reference->QueryCoords(&ox, &oyMin, &oxMax, &oy));
        xMin = ox + dx * std::floor((xMin - ox) / dx + c_snapAllowance);
        yMax = oy - dy * std::floor((oy - yMax) / dy + c_snapAllowance);
    }
    if (xMax - xMin < dx || yMax - yMin < dy)
        return E_FAIL;
    LONG columns = CountCells(xMax - xMin, dx), rows = CountCells(yMax - yMin, dy);
    while (columns < 0 || rows < 0) {
        dx *= 2.0;
        dy *= 2.0;
        columns = CountCells(xMax - xMin, dx);
        rows = CountCells(yMax - yMin, dy);
    }
    cellsizeX = dx;
    cellsizeY = dy;
    ThrowIfFailed(extent->PutCoords(xMin, yMax - rows * dy, xMin + columns * dx, yMax));
    if (ComPtr<IEnvelope> horizon = HorizonOf(extent.Get()))
        KeepCellsWithin(extent.Get(), horizon.Get(), dx, dy);
    return S_OK;
}
