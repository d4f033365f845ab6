#include "platform/geometry/TerrainScale.h"

#include "platform/geometry/SpatialReference.h"

#include <cmath>

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        IEnvelope* extent)
{
    double centreX = 0.0, centreY = 0.0;
    WKSEnvelope bounds{};
    if (extent && SUCCEEDED(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax))) {
        // The cell is measured amid the places the target holds, where its scale means something.
        HeldBounds(from, to, &bounds);
        centreX = (bounds.XMin + bounds.XMax) / 2;
        centreY = (bounds.YMin + bounds.YMax) / 2;
    }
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

HRESULT MercatorUtil::LookupScaleFactor(double y, double* factor)
{
    if (!factor)
        return E_POINTER;
    constexpr double sphereRadius = 6378137.0;
    *factor = std::cosh(y / sphereRadius);
    return S_OK;
}
