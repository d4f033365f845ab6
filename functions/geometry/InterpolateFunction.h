// What the functions that compute pixels from scattered points share: the interpolation method
// and search radius, the triangulated surface built from the points with the area it was
// prepared for, the extent of the point data, and the operations on them: the search radius for
// a cell size, whether an area is negligible or already covered, the 64-bit float work block,
// building the surface, and converting the work block into the caller's pixel type (rounded half
// up and clamped for integers; inverse-distance sums divided by their weights).
//
// A function class takes it as a further base beside its function base: it holds state and
// ordinary members only, no COM identity.
#pragma once

#include "interfaces/resampling.h"
#include "platform/win/ComPtr.h"

#include <vector>

class InterpolateFunction {
public:
    InterpolateFunction() = default;
    InterpolateFunction(const InterpolateFunction&) = delete;
    InterpolateFunction& operator=(const InterpolateFunction&) = delete;

    // Radius when positive, else the larger cell side (twice it for every method but Nearest).
    double ComputeRadius(double cellX, double cellY) const;
    // NULL or empty, or (with a positive cell size) of an area below five cells.
    static bool IsEmpty(IGeometry* geometry, double cellX, double cellY);
    // Whether outer (an envelope) already covers inner: always for an empty inner.
    static bool Contain(IGeometry* outer, IGeometry* inner, double cellX, double cellY);
    // A block of planes planes of width x height 64-bit float pixels.
    static HRESULT CreatePixelBlock(LONG width, LONG height, LONG planes, ComPtr<IPixelBlock>* block);
    // Replaces the surface by one built from points over extent; S_OK with no surface when the
    // points give no triangle.
    HRESULT CreateTIN(IEnvelope* extent, const std::vector<WKSPointZ>& points);
    // The work block's plane 0 (divided by plane 1 for InverseDistance) into target's plane 0,
    // with its validity. E_NOTIMPL for a source other than 64-bit float or a target outside the
    // 8- to 64-bit real types.
    HRESULT Convert(IPixelBlock* source, IPixelBlock* target) const;

protected:
    ComPtr<ITinAdvanced2> m_surface;
    ComPtr<IGeometry> m_preparedArea;
    ComPtr<IEnvelope> m_dataExtent;
    LONG m_method = toviInterpolateNearest;
    double m_radius = 0.0;
};
