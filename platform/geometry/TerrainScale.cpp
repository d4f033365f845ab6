#include "platform/geometry/TerrainScale.h"

#include "platform/geometry/SpatialReference.h"

#include <cmath>

namespace {

// The cell at the centre (centreX, centreY) of from, measured in to.
HRESULT ProjectCellAt(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to, double centreX,
                      double centreY)
{
    WKSEnvelope cell{centreX - cellX / 2, centreY - cellY / 2, centreX + cellX / 2, centreY + cellY / 2};
    // A cell is a measure of the scale where it lies: cutting it would shrink it.
    const HRESULT hr = ProjectBounds(from, to, &cell, false);
    if (hr == S_FALSE)
        return S_OK;
    const double width = cell.XMax - cell.XMin, height = cell.YMax - cell.YMin;
    if (FAILED(hr) || !(width > 0) || !(height > 0))
        return E_FAIL;
    cellX = width;
    cellY = height;
    return S_OK;
}

}  // namespace

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        const WKSEnvelope& extent)
{
    // The cell is measured amid the places the target holds, where its scale means something.
    WKSEnvelope bounds = extent;
    HeldBounds(from, to, &bounds);
    return ProjectCellAt(cellX, cellY, from, to, (bounds.XMin + bounds.XMax) / 2, (bounds.YMin + bounds.YMax) / 2);
}

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        IEnvelope* extent)
{
    WKSEnvelope bounds{};
    if (extent && SUCCEEDED(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax)))
        return ProjectCellSize(cellX, cellY, from, to, bounds);
    return ProjectCellAt(cellX, cellY, from, to, 0.0, 0.0);
}

HRESULT MercatorUtil::LookupScaleFactor(double y, double* factor)
{
    if (!factor)
        return E_POINTER;
    constexpr double sphereRadius = 6378137.0;
    *factor = std::cosh(y / sphereRadius);
    return S_OK;
}
