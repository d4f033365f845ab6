#include "platform/geometry/TerrainScale.h"

#include "platform/geometry/SpatialReference.h"

#include <cmath>

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        IEnvelope* extent)
{
    double centreX = 0.0, centreY = 0.0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    if (extent && SUCCEEDED(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax))) {
        centreX = (xMin + xMax) / 2;
        centreY = (yMin + yMax) / 2;
    }
    WKSEnvelope cell{centreX - cellX / 2, centreY - cellY / 2, centreX + cellX / 2, centreY + cellY / 2};
    const HRESULT hr = ProjectBounds(from, to, &cell);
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
