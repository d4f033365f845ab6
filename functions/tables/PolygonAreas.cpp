/*
 * Turns a geometry into rasterizer input by sorting it by the interfaces it answers. Segment
 * collections reach the rasterizer directly, while envelopes and collections are first reduced to
 * such shapes and sent back through the same dispatch. Curved shapes make one extra pass as a
 * densified copy. The rasterizer is the only state shared along the way, and it gathers the areas
 * of successive calls.
 */
#include "functions/tables/PolygonAreas.h"

#include "interfaces/system.h"
#include "platform/framework/ComCall.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

namespace polygon_areas {

namespace {

// Densify is the setting for a geometry's first pass; AsTheyAre marks a copy already densified, so
// the recursion ends after one round.
enum class Curves { Densify, AsTheyAre };

HRESULT AddArea(IGeometry* geometry, LONG value, PolygonRasterizer& rasterizer, Curves curves);

// Densify changes the shape in place, so it works on a clone and the caller's geometry keeps its
// curves.
HRESULT AddDensifiedCopy(IGeometry* geometry, LONG value, PolygonRasterizer& rasterizer)
{
    ComPtr<IClone> original;
    ComPtr<IClone> copy;
    ComPtr<IPolycurve> straightened;
    if (FAILED(require_interface::QueryCode(geometry, &original, false)) || FAILED(original->Clone(copy.Put())) ||
        FAILED(require_interface::QueryCode(copy.Get(), &straightened, false)))
        return E_INVALIDARG;
    const HRESULT hr = straightened->Densify(0.0, 0.0);
    if (FAILED(hr))
        return hr;
    // A copy that still reports curves after densifying would be densified again without end.
    return AddArea(QueryTo<IGeometry>(copy.Get()).Get(), value, rasterizer, Curves::AsTheyAre);
}

HRESULT AddSegments(IGeometry* geometry, ISegmentCollection* segments, LONG value, PolygonRasterizer& rasterizer,
                    Curves curves)
{
    ComPtr<ICurve> curve;
    if (FAILED(require_interface::QueryCode(geometry, &curve, false)))
        return E_INVALIDARG;
    VARIANT_BOOL closed = VARIANT_FALSE;
    if (FAILED(curve->get_IsClosed(&closed)) || closed != VARIANT_TRUE)
        return E_INVALIDARG;
    // Only S_OK means curves: S_FALSE or a failure code sends the geometry on as it is.
    if (curves == Curves::Densify && segments->HasNonLinearSegments() == S_OK)
        return AddDensifiedCopy(geometry, value, rasterizer);
    // The rasterizer answers a refusal as a positive number, which handed on would read as a
    // success.
    return rasterizer.Add(geometry, value) == 0 ? S_OK : E_INVALIDARG;
}

// The rectangle becomes a polygon so that it passes the same closed check as other shapes.
HRESULT AddRectangle(IEnvelope* envelope, LONG value, PolygonRasterizer& rasterizer)
{
    ComPtr<IPolygon> polygon;
    HRESULT hr = CreateObject(CLSID_Polygon, &polygon);
    if (FAILED(hr))
        return hr;
    ComPtr<ISegmentCollection> rectangle;
    hr = RequireInterface(polygon.Get(), &rectangle);
    if (SUCCEEDED(hr))
        hr = rectangle->SetRectangle(envelope);
    if (FAILED(hr))
        return hr;
    return AddArea(QueryTo<IGeometry>(polygon.Get()).Get(), value, rasterizer, Curves::Densify);
}

HRESULT AddParts(IGeometryCollection* collection, LONG value, PolygonRasterizer& rasterizer)
{
    LONG count = 0;
    const HRESULT hr = collection->get_GeometryCount(&count);
    if (FAILED(hr))
        return hr;
    for (LONG k = 0; k < count; ++k) {
        ComPtr<IGeometry> part;
        // The result is dropped on purpose: a refused part does not stop the later ones, so a
        // collection with every part refused still answers S_OK.
        if (SUCCEEDED(collection->get_Geometry(k, part.Put())))
            AddArea(part.Get(), value, rasterizer, Curves::Densify);
    }
    return S_OK;
}

HRESULT AddArea(IGeometry* geometry, LONG value, PolygonRasterizer& rasterizer, Curves curves)
{
    if (!geometry)
        return E_INVALIDARG;
    // Each recursion has its own guard, so an exception in one part of a collection becomes that
    // part's result and the loop goes on.
    return GuardedCall([&] {
        // Segments are asked for first because a polyline also answers IGeometryCollection, and
        // would otherwise be split into its paths.
        if (const ComPtr<ISegmentCollection> segments = QueryTo<ISegmentCollection>(geometry))
            return AddSegments(geometry, segments.Get(), value, rasterizer, curves);
        if (const ComPtr<IEnvelope> envelope = QueryTo<IEnvelope>(geometry))
            return AddRectangle(envelope.Get(), value, rasterizer);
        if (const ComPtr<IGeometryCollection> collection = QueryTo<IGeometryCollection>(geometry))
            return AddParts(collection.Get(), value, rasterizer);
        return E_INVALIDARG;
    });
}

}  // namespace

HRESULT Add(IGeometry* geometry, LONG value, PolygonRasterizer& rasterizer)
{
    return AddArea(geometry, value, rasterizer, Curves::Densify);
}

}  // namespace polygon_areas
