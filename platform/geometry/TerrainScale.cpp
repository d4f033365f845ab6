#include "platform/geometry/TerrainScale.h"

#include "platform/geometry/SpatialReference.h"
#include "platform/win/ComPtr.h"

#include <cmath>

namespace {

// The cell of the given size centred on centre (in from), measured in to: S_FALSE when there is
// nothing to measure, E_FAIL when it comes out as no finite positive size.
HRESULT MeasureCell(const WKSPoint& cell, const WKSPoint& centre, ISpatialReference* from, ISpatialReference* to,
                    WKSPoint* size)
{
    WKSEnvelope bounds{centre.X - cell.X / 2, centre.Y - cell.Y / 2, centre.X + cell.X / 2, centre.Y + cell.Y / 2};
    // A cell is a measure of the scale where it lies: cutting it would shrink it.
    const HRESULT hr = ProjectBounds(from, to, &bounds, false);
    if (hr == S_FALSE)
        return S_FALSE;
    const double width = bounds.XMax - bounds.XMin, height = bounds.YMax - bounds.YMin;
    if (FAILED(hr) || !(width > 0) || !(height > 0))
        return E_FAIL;
    *size = WKSPoint{width, height};
    return S_OK;
}

// Whether the measure of half a cell is about half that of the whole: between two and three fifths.
bool AboutHalf(double half, double whole)
{
    return half >= 0.4 * whole && half <= 0.6 * whole;
}

struct CellMeasure {
    HRESULT answer = E_FAIL;
    WKSPoint size{};
    // The size stands for the scale at its centre.
    bool local = false;

    // Measured, or tried and failed, without standing for the scale at its centre.
    bool Singular() const { return answer != S_FALSE && !local; }
};

// The cell measured at centre. Where the transformation is smooth, a cell half as big measures
// about half as much. Over a singular point (a pole, where every meridian meets; a seam, where
// the coordinates jump) the measure does not shrink with the cell, or comes out as none: a cell
// at the pole of a polar projection spans every longitude, whatever its size.
CellMeasure MeasureAt(const WKSPoint& cell, const WKSPoint& centre, ISpatialReference* from, ISpatialReference* to)
{
    CellMeasure measure;
    measure.answer = MeasureCell(cell, centre, from, to, &measure.size);
    WKSPoint half{};
    measure.local = measure.answer == S_OK &&
                    MeasureCell(WKSPoint{cell.X / 2, cell.Y / 2}, centre, from, to, &half) == S_OK &&
                    AboutHalf(half.X, measure.size.X) && AboutHalf(half.Y, measure.size.Y);
    return measure;
}

WKSPoint CentreOf(const WKSEnvelope& bounds)
{
    return WKSPoint{(bounds.XMin + bounds.XMax) / 2, (bounds.YMin + bounds.YMax) / 2};
}

// In place of a measure at a singular point: the cell measured at the centre of the first of the
// left, right, lower and upper halves of bounds where it stands for the scale, the places nearest
// the centre that the singular point leaves undistorted; measure itself when there is none.
CellMeasure MeasureBeside(const CellMeasure& measure, const WKSPoint& cell, const WKSEnvelope& bounds,
                          ISpatialReference* from, ISpatialReference* to)
{
    const WKSPoint centre = CentreOf(bounds);
    const WKSPoint halves[] = {CentreOf(WKSEnvelope{bounds.XMin, bounds.YMin, centre.X, bounds.YMax}),
                               CentreOf(WKSEnvelope{centre.X, bounds.YMin, bounds.XMax, bounds.YMax}),
                               CentreOf(WKSEnvelope{bounds.XMin, bounds.YMin, bounds.XMax, centre.Y}),
                               CentreOf(WKSEnvelope{bounds.XMin, centre.Y, bounds.XMax, bounds.YMax})};
    for (const WKSPoint& nearby : halves) {
        const CellMeasure there = MeasureAt(cell, nearby, from, to);
        if (there.local)
            return there;
    }
    return measure;
}

HRESULT Take(const CellMeasure& measure, double& cellX, double& cellY)
{
    if (measure.answer == S_FALSE)
        return S_OK;
    if (measure.answer != S_OK)
        return E_FAIL;
    cellX = measure.size.X;
    cellY = measure.size.Y;
    return S_OK;
}

}  // namespace

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        const WKSEnvelope& extent)
{
    // The cell is measured amid the places the target holds, where its scale means something.
    WKSEnvelope bounds = extent;
    HeldBounds(from, to, &bounds);
    const WKSPoint cell{cellX, cellY};
    CellMeasure measure = MeasureAt(cell, CentreOf(bounds), from, to);
    if (measure.Singular())
        measure = MeasureBeside(measure, cell, bounds, from, to);
    return Take(measure, cellX, cellY);
}

HRESULT ProjectCellSize(double& cellX, double& cellY, ISpatialReference* from, ISpatialReference* to,
                        IEnvelope* extent)
{
    WKSEnvelope bounds{};
    if (extent && SUCCEEDED(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax)))
        return ProjectCellSize(cellX, cellY, from, to, bounds);
    const WKSPoint cell{cellX, cellY};
    CellMeasure measure = MeasureAt(cell, WKSPoint{0.0, 0.0}, from, to);
    // Without an extent, the places beside the origin are those of the source's horizon.
    ComPtr<IEnvelope> horizon;
    if (measure.Singular() && GetHorizon(from, horizon.Put()) == S_OK &&
        SUCCEEDED(horizon->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax)))
        measure = MeasureBeside(measure, cell, bounds, from, to);
    return Take(measure, cellX, cellY);
}

HRESULT MercatorUtil::LookupScaleFactor(double y, double* factor)
{
    if (!factor)
        return E_POINTER;
    constexpr double sphereRadius = 6378137.0;
    *factor = std::cosh(y / sphereRadius);
    return S_OK;
}
