#include "platform/raster/RasterFootprint.h"

#include "platform/framework/Variant.h"
#include "platform/geometry/GeodataXform.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/FunctionArgumentUtil.h"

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
    ComPtr<IGeoDataset2> native = QueryTo<IGeoDataset2>(dataset.Get());
    ComPtr<IEnvelope> extent;
    if (!native || FAILED(native->get_NativeExtent(extent.Put())) || !extent)
        throw E_FAIL;
    std::vector<WKSPoint> outline = OutlineOf(BoundsOf(extent.Get()), c_pointsPerEdge);
    ThrowIfFailed(xform->Transform(toviTransformForward, static_cast<LONG>(outline.size()), outline.data()));
    std::erase_if(outline, [](const WKSPoint& p) { return !std::isfinite(p.X) || !std::isfinite(p.Y); });
    if (outline.size() < 3)
        throw E_FAIL;
    return outline;
}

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
        auto polygon = CreateObject<IPointCollection>(CLSID_Polygon);
        ThrowIfFailed(polygon->AddWKSPoints(static_cast<LONG>(outline.size()), outline.data()));
        ComPtr<ISpatialReference> reference;
        if (ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster))
            ThrowIfFailed(props->get_SpatialReference(reference.Put()));
        auto geometry = QueryTo<IGeometry>(polygon.Get());
        ThrowIfFailed(geometry->putref_SpatialReference(reference.Get()));
        *footprint = geometry.Detach();
        return S_OK;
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
        ComPtr<IUnknown> input(arguments);
        if (ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(arguments)) {
            Variant value;
            if (values->GetValue(c_inputArgument, &value) != S_OK || value.vt != VT_UNKNOWN || !value.punkVal)
                return E_INVALIDARG;
            input = ComPtr<IUnknown>(value.punkVal);
        }
        ComPtr<IRaster> raster;
        ThrowIfFailed(BasicFunction::Open(input.Get(), raster.Put()));
        return ComputeFootprint(raster.Get(), index, footprint);
    });
}
