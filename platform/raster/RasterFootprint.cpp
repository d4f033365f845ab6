/*
 * Builds the outline of a raster, or carries a geometry through a geodata transformation, and
 * returns the result as a new geometry the caller owns. The overload for an arguments object finds
 * the input: a function raster dataset goes to ChainFootprint, anything else is opened as a raster
 * and handed to the raster overload. That one takes its points from MapOutline and its polygon
 * from PolygonOf. The overload for a transformation works through OGR instead, with
 * XformTransformation as the bridge. Helpers throw failures as HRESULTs, so the entry points call
 * them inside GuardedCall.
 */
#include "platform/raster/RasterFootprint.h"

#include "interfaces/system.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/GeodataXform.h"
#include "platform/geometry/OgrGeometry.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/FunctionArgumentUtil.h"

#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Points along each edge of the native extent: curved edges of a polynomial or sensor model
// stay within a small share of a cell of the outline.
constexpr int c_pointsPerEdge = 64;

// The argument that holds the one input of most functions.
constexpr const wchar_t* c_inputArgument = L"Raster";

WKSEnvelope BoundsOf(IEnvelope* envelope)
{
    WKSEnvelope b{};
    ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
    return b;
}

// The outline in map space: the native extent through the transformation, or the extent itself.
std::vector<WKSPoint> MapOutline(IRaster* raster)
{
    // A raster without IRaster2 leaves xform null and takes the branch for the plain extent, so
    // raster2 is known to be set after that branch.
    ComPtr<IRaster2> raster2 = QueryTo<IRaster2>(raster);
    ComPtr<IGeodataXform> xform;
    if (raster2)
        ThrowIfFailed(raster2->get_GeodataXform(xform.Put()));
    if (!xform || QueryTo<IIdentityXform>(xform.Get())) {
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
        ComPtr<IEnvelope> extent;
        if (!props)
            throw E_INVALIDARG;
        ThrowIfFailed(props->get_Extent(extent.Put()));
        return OutlineOf(BoundsOf(extent.Get()), 1);
    }
    ComPtr<IRasterDataset> dataset;
    ThrowIfFailed(raster2->get_RasterDataset(dataset.Put()));
    // The forward direction starts in native space, so the points have to come from the dataset's
    // native extent; the raster's own extent already lies in map space.
    ComPtr<IGeoDataset2> native = QueryTo<IGeoDataset2>(dataset.Get());
    ComPtr<IEnvelope> extent;
    if (!native || FAILED(native->get_NativeExtent(extent.Put())) || !extent)
        throw E_FAIL;
    std::vector<WKSPoint> outline = OutlineOf(BoundsOf(extent.Get()), c_pointsPerEdge);
    ThrowIfFailed(xform->Transform(toviTransformForward, static_cast<LONG>(outline.size()), outline.data()));
    // Points without finite coordinates are dropped and the outline runs straight across the gap.
    // Fewer than three remaining points cannot bound an area.
    std::erase_if(outline, [](const WKSPoint& p) { return !std::isfinite(p.X) || !std::isfinite(p.Y); });
    if (outline.size() < 3)
        throw E_FAIL;
    return outline;
}

// A new polygon of the outline, in reference.
ComPtr<IGeometry> PolygonOf(const std::vector<WKSPoint>& outline, ISpatialReference* reference)
{
    auto polygon = CreateObject<IPointCollection>(CLSID_Polygon);
    ThrowIfFailed(polygon->AddWKSPoints(static_cast<LONG>(outline.size()), outline.data()));
    auto geometry = QueryTo<IGeometry>(polygon.Get());
    ThrowIfFailed(geometry->putref_SpatialReference(reference));
    return geometry;
}

// The chain of a function raster dataset in its function's space: the function's own footprint,
// or else the outline of the function's output, the dataset's native extent.
HRESULT ChainFootprint(IFunctionRasterDataset* dataset, LONG index, IGeometry** footprint)
{
    ComPtr<IRasterFunction> function;
    ThrowIfFailed(dataset->get_Function(function.Put()));
    if (!function)
        return E_PENDING;
    // Only S_OK together with a geometry counts. A function that fails, answers S_FALSE or leaves
    // NULL falls through to the native extent and does not fail the call.
    if (ComPtr<IRasterFunction2> own = QueryTo<IRasterFunction2>(function.Get());
        own && own->ComputeFootprint(index, footprint) == S_OK && *footprint)
        return S_OK;
    ComPtr<IGeoDataset2> native = QueryTo<IGeoDataset2>(dataset);
    ComPtr<IEnvelope> extent;
    ComPtr<ISpatialReference> reference;
    if (!native || FAILED(native->get_NativeExtent(extent.Put())) || !extent)
        return E_FAIL;
    ThrowIfFailed(native->get_NativeSpatialReference(reference.Put()));
    *footprint = PolygonOf(OutlineOf(BoundsOf(extent.Get()), 1), reference.Get()).Detach();
    return S_OK;
}

// A geodata transformation as OGR moves the points of its geometries.
class XformTransformation final : public OGRCoordinateTransformation {
public:
    // Holds its own reference to xform, so copies made by Clone and GetInverse stay usable after
    // this object is gone.
    XformTransformation(IGeodataXform* xform, toviTransformDirection direction)
        : m_xform(xform), m_direction(direction)
    {
    }

    OGRSpatialReference* GetSourceCS() override { return nullptr; }
    OGRSpatialReference* GetTargetCS() override { return nullptr; }
    // Moves x and y in place and leaves z and time as they are. A point counts as moved when the
    // call succeeded and both coordinates are finite: if the second of three comes back infinite,
    // success is {1, 0, 1} and the result is still true. success may be NULL.
    int Transform(int count, double* x, double* y, double*, double*, int* success) override
    {
        std::vector<WKSPoint> points(static_cast<size_t>(std::max(count, 0)));
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = {x[i], y[i]};
        const bool moved = SUCCEEDED(m_xform->Transform(m_direction, count, points.data()));
        bool any = false;
        for (size_t i = 0; i < points.size(); ++i) {
            const bool finite = moved && std::isfinite(points[i].X) && std::isfinite(points[i].Y);
            x[i] = points[i].X;
            y[i] = points[i].Y;
            if (success)
                success[i] = finite;
            any = any || finite;
        }
        return any;
    }
    OGRCoordinateTransformation* Clone() const override { return new XformTransformation(*this); }
    OGRCoordinateTransformation* GetInverse() const override
    {
        return new XformTransformation(m_xform.Get(), m_direction == toviTransformForward ? toviTransformReverse
                                                                                        : toviTransformForward);
    }

private:
    ComPtr<IGeodataXform> m_xform;
    toviTransformDirection m_direction;
};

}  // namespace

HRESULT ComputeFootprint(IRaster* raster, LONG, IGeometry** footprint)
{
    if (!footprint)
        return E_POINTER;
    *footprint = nullptr;
    if (!raster)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::vector<WKSPoint> outline = MapOutline(raster);
        // A raster without IRasterProps gets this far only through a transformation, since
        // MapOutline throws for it otherwise; reference then stays null.
        ComPtr<ISpatialReference> reference;
        if (ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster))
            ThrowIfFailed(props->get_SpatialReference(reference.Put()));
        *footprint = PolygonOf(outline, reference.Get()).Detach();
        return S_OK;
    });
}

HRESULT ComputeFootprint(IGeodataXform* xform, toviTransformDirection direction, IGeometry* geometry, LONG,
                         IGeometry** footprint)
{
    if (!footprint)
        return E_POINTER;
    *footprint = nullptr;
    if (!geometry)
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (!xform || QueryTo<IIdentityXform>(xform)) {
            // The caller must get a geometry of its own even when nothing moves, so the input is
            // cloned and not returned with another reference.
            ComPtr<IClone> original = QueryTo<IClone>(geometry);
            ComPtr<IClone> copy;
            if (!original)
                return E_NOINTERFACE;
            ThrowIfFailed(original->Clone(copy.Put()));
            return copy->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(footprint));
        }
        const std::unique_ptr<OGRGeometry> moved = ogr_geometry::OgrOf(geometry);
        // OGR gives 0 for points, 1 for lines and 2 for areas; the same number later selects the
        // dimension of the result.
        const int dimension = moved->getDimension();
        if (dimension < 1)
            return E_INVALIDARG;
        OGREnvelope bounds;
        moved->getEnvelope(&bounds);
        // Vertices are added before the move, because a straight edge may become a curve and later
        // points would only lie on its chord. The longer side sets the step: bounds of 6400 x 1000
        // give segments of at most 100. Bounds without any size would give a step of zero, so they
        // are left alone.
        if (const double side = std::max(bounds.MaxX - bounds.MinX, bounds.MaxY - bounds.MinY); side > 0.0)
            moved->segmentize(side / c_pointsPerEdge);
        XformTransformation transformation(xform, direction);
        if (moved->transform(&transformation) != OGRERR_NONE)
            return E_FAIL;
        ComPtr<ISpatialReference> reference;
        // The transformation's spatial reference describes its forward side. In reverse the result
        // lies in the source space, and reference stays null.
        if (direction == toviTransformForward)
            ThrowIfFailed(xform->get_SpatialReference(reference.Put()));
        return ogr_geometry::PlatformGeometryOf(*moved, dimension == 2 ? toviGeometry2Dimension : toviGeometry1Dimension,
                                                reference.Get(), footprint);
    });
}

HRESULT ComputeFootprint(IUnknown* arguments, LONG index, IGeometry** footprint)
{
    if (!footprint)
        return E_POINTER;
    *footprint = nullptr;
    if (!arguments)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // This test has to come first: opening the dataset as a raster would bring in its own
        // transformation, while a chain's footprint stays in the function's space.
        if (ComPtr<IFunctionRasterDataset> chain = QueryTo<IFunctionRasterDataset>(arguments))
            return ChainFootprint(chain.Get(), index, footprint);
        ComPtr<IUnknown> input(arguments);
        if (ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(arguments)) {
            Variant value;
            if (values->GetValue(c_inputArgument, &value) != S_OK || value.vt != VT_UNKNOWN || !value.punkVal)
                return E_INVALIDARG;
            // input takes its own reference here, because value gives up the object at the end of
            // this block.
            input = ComPtr<IUnknown>(value.punkVal);
        }
        ComPtr<IRaster> raster;
        ThrowIfFailed(BasicFunction::Open(input.Get(), raster.Put()));
        return ComputeFootprint(raster.Get(), index, footprint);
    });
}
