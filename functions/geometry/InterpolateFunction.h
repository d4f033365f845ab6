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
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/win/ComPtr.h"

#include <functional>
#include <vector>

class InterpolateFunction {
public:
    // The work block of the point methods on its frame: plane 0 the values, plane 1 the squared
    // distance of the point chosen so far (Nearest) or the sum of the weights, and plane 0's
    // validity.
    struct ScatterPlanes {
        double* value;
        double* aux;
        BYTE* mask;
        double xMin, yMax, cellX, cellY;
        LONG width, height;
    };

    InterpolateFunction() = default;
    InterpolateFunction(const InterpolateFunction&) = delete;
    InterpolateFunction& operator=(const InterpolateFunction&) = delete;

    // Radius when positive, else the larger cell side (twice it for every method but Nearest).
    double ComputeRadius(double cellX, double cellY) const;
    // NULL or empty, or (with a positive cell size) of an area below five cells.
    static bool IsEmpty(IGeometry* geometry, double cellX, double cellY);
    // Whether outer contains inner by its own relational test: always for an empty inner, never
    // for a NULL outer or one without the test.
    static bool Contain(IGeometry* outer, IGeometry* inner, double cellX, double cellY);
    // A block of planes planes of width x height 64-bit float pixels.
    static HRESULT CreatePixelBlock(LONG width, LONG height, LONG planes, ComPtr<IPixelBlock>* block);
    // Replaces the surface by one built from points over extent; S_OK with no surface when the
    // points give no triangle. The points are handed over (points is left empty): the surface
    // keeps its own copy, and a second one would stay alive beside it.
    HRESULT CreateTIN(IEnvelope* extent, std::vector<WKSPointZ>&& points);
    // The same with the points handed to the surface by feed, in batches as they come, so that
    // they are never gathered twice; feed's failure ends the building and is returned.
    HRESULT CreateTIN(IEnvelope* extent, const std::function<HRESULT(ITinEditInternal* surface)>& feed);
    // The work block's plane 0 (divided by plane 1 for InverseDistance) into target's plane 0,
    // with its validity. E_NOTIMPL for a source other than 64-bit float or a target outside the
    // 8- to 64-bit real types, and for a target of another pixel count: the source's pixels
    // would otherwise be written past the end of a smaller target.
    HRESULT Convert(IPixelBlock* source, IPixelBlock* target) const;
    // One pixel type of that conversion: each valid value (divided by its weight when there are
    // weights) rounded half up and held to the type's range.
    template <class Tag>
    static void Convert(const double* values, const double* weights, BYTE* valid, typename Tag::Value* out,
                        size_t count);
    // Lays one point onto the pixels whose centres lie closer than radius: Nearest keeps the
    // closer point (the earlier on a tie); every other method adds z / d^2 and 1 / d^2, and a
    // point on a pixel centre sets that pixel for good.
    static void ScatterPoint(const WKSPointZ& point, double radius, bool nearest, const ScatterPlanes& planes);
    // The surface's natural-neighbour queries when the method reads them, else none. A surface
    // without them gets the query's debug line and E_POINTER: its linear values would pass for
    // another method's.
    HRESULT NaturalNeighborQueries(ComPtr<ISurfaceInternal>* natural) const;
    // Row row of a block on its frame (top-left corner, cell size) takes the surface's values at
    // the pixel centres (natural neighbour through natural when given, linear otherwise); pixels
    // where the surface has none stay as they are.
    void SampleSurface(ISurfaceInternal* natural, double xMin, double yMax, double cellX, double cellY, LONG row,
                       const PlaneView& values) const;
    // Forgets the surface and the area it was prepared for.
    void Clear()
    {
        m_surface.Reset();
        m_preparedArea.Reset();
    }

protected:
    ComPtr<ITinAdvanced2> m_surface;
    ComPtr<IGeometry> m_preparedArea;
    ComPtr<IEnvelope> m_dataExtent;
    LONG m_method = toviInterpolateNearest;
    double m_radius = 0.0;
};
