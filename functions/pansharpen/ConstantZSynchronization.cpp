#include "functions/pansharpen/ConstantZSynchronization.h"

#include "platform/geometry/GeodataXformChain.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>

namespace {

ComPtr<IGeodataXform> XformOf(IRaster* raster)
{
    ComPtr<IGeodataXform> xform;
    if (auto raster2 = QueryTo<IRaster2>(raster))
        raster2->get_GeodataXform(xform.Put());
    return xform;
}

// The arguments of a function raster dataset or of its name; NULL for anything else.
ComPtr<IUnknown> LinkArguments(IUnknown* object)
{
    ComPtr<IUnknown> arguments;
    if (auto dataset = QueryTo<IFunctionRasterDataset>(object))
        dataset->get_Arguments(arguments.Put());
    else if (auto name = QueryTo<IFunctionRasterDatasetName>(object))
        name->get_Arguments(arguments.Put());
    return arguments;
}

// The dataset behind a raster when it is not a georeferenced one; NULL otherwise.
ComPtr<IRasterDataset> UngeoreferencedDataset(IRaster* raster)
{
    ComPtr<IRasterDataset> dataset;
    if (auto raster2 = QueryTo<IRaster2>(raster))
        raster2->get_RasterDataset(dataset.Put());
    auto impl = QueryTo<IRasterDatasetImpl>(dataset.Get());
    VARIANT_BOOL georeferenced = VARIANT_TRUE;
    if (!impl || FAILED(impl->get_IsGeoreferenced(&georeferenced)) || georeferenced)
        return nullptr;
    return dataset;
}

ComPtr<IEnvelope> NativeExtentOf(IRasterDataset* dataset)
{
    ComPtr<IEnvelope> extent;
    if (auto geo = QueryTo<IGeoDataset2>(dataset))
        geo->get_NativeExtent(extent.Put());
    return extent;
}

HRESULT CopyXformSteps(IRaster* source, IRaster* target)
{
    const ComPtr<IGeodataXform> sourceXform = XformOf(source);
    if (!SensorModelOf(sourceXform.Get()) || SensorModelOf(XformOf(target).Get()))
        return S_OK;
    const auto sourceDataset = UngeoreferencedDataset(source), targetDataset = UngeoreferencedDataset(target);
    if (!sourceDataset || !targetDataset)
        return S_OK;

    // The stand-in's affine transformation is itself a geodata transformation: it serves as the
    // geometric step of the chain.
    ComPtr<IAffineTransformation2D> affine;
    ThrowIfFailed(CreateObject(CLSID_AffineTransformation2D, &affine));
    ThrowIfFailed(affine->DefineFromEnvelopes(NativeExtentOf(targetDataset.Get()).Get(),
                                              NativeExtentOf(sourceDataset.Get()).Get()));
    auto geometric = affine.As<IGeodataXform>();

    ComPtr<IGeodataXform> chain;
    ThrowIfFailed(PrefixXform(geometric.Get(), sourceXform.Get(), chain.Put()));
    ComPtr<IRaster2> placed;
    ThrowIfFailed(RequireInterface(target, &placed));
    return placed->putref_GeodataXform(chain.Get());
}

}  // namespace

// The copy of a sensor model below unwraps approximations and extends composites, so such
// wrappers must count as sensor transformations when they carry one; the platform's wrappers do
// not answer ISensorXform themselves. Asked only for that interface, a wrapped sensor model would
// never be copied nor have its constant Z found or set, and a raster that had already been given
// one would be given it again.
ComPtr<ISensorXform> SensorModelOf(IGeodataXform* t)
{
    if (auto sensor = QueryTo<ISensorXform>(t))
        return sensor;
    if (auto approximation = QueryTo<IApproximationXform>(t)) {
        ComPtr<IGeodataXform> inner;
        approximation->get_GeodataXform(inner.Put());
        return SensorModelOf(inner.Get());
    }
    auto composite = QueryTo<ICompositeXform>(t);
    LONG count = 0;
    if (!composite || FAILED(composite->get_Count(&count)))
        return nullptr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IGeodataXform> element;
        if (SUCCEEDED(composite->get_Element(i, element.Put())))
            if (auto sensor = SensorModelOf(element.Get()))
                return sensor;
    }
    return nullptr;
}

// ---- SynchronizeConstantZOperator -----------------------------------------------------------------

HRESULT SynchronizeConstantZOperator::Operate(IUnknown* object)
{
    if (!object)
        return S_OK;
    // A link met again (shared by two branches, or a chain that leads back to itself) is taken
    // once: entering it again would refresh its dataset twice, or never end.
    ComPtr<IUnknown> identity = QueryTo<IUnknown>(object);
    for (const ComPtr<IUnknown>& entered : m_entered)
        if (entered == identity)
            return S_OK;
    m_entered.push_back(identity);
    // The walk does not enter chain links; they are entered here, what they hold first.
    if (HRESULT hr = EnterLink(object); FAILED(hr))
        return hr;

    ComPtr<IUnknown> arguments = LinkArguments(object);
    if (!arguments)
        return S_OK;
    bool modified = false;
    const HRESULT hr = OperateOnArguments(arguments.Get(), modified);
    if (modified && QueryTo<IFunctionRasterDataset>(object))
        if (auto dataset = QueryTo<IRasterDataset3>(object))
            dataset->Refresh();
    return hr;
}

HRESULT SynchronizeConstantZOperator::EnterLink(IUnknown* object)
{
    ComPtr<IUnknown> held = LinkArguments(object);
    if (!held) {
        ComPtr<IRasterDataset> dataset;
        if (auto raster = QueryTo<IRaster2>(object); raster && !QueryTo<IRasterDataset>(object))
            raster->get_RasterDataset(dataset.Put());
        held = dataset.As<IUnknown>();
    }
    if (!held)
        return S_OK;
    // Each link is walked inside the walk that met it: a chain built in memory, however deep,
    // would otherwise take the stack with it. It is cut off where the platform cuts off names.
    if (m_depth >= c_maximumNameDepth)
        return E_FAIL;
    ++m_depth;
    const HRESULT hr = ForeachDatasetName(held.Get(), this);
    --m_depth;
    return hr;
}

HRESULT SynchronizeConstantZOperator::OperateOnArguments(IUnknown* arguments, bool& modified)
{
    if (auto geometric = QueryTo<IGeometricFunctionArguments>(arguments)) {
        if (!std::isnan(m_constantZ)) {
            modified = true;
            return geometric->put_ConstantZ(m_constantZ);
        }
        double z = 0.0;
        if (geometric->get_ConstantZ(&z) == S_OK)
            m_constantZ = z;
        return S_OK;
    }
    if (auto rasterInfo = QueryTo<IRasterInfoFunctionArguments>(arguments))
        return OperateOnSensorModel(rasterInfo.Get(), modified);
    return S_OK;
}

HRESULT SynchronizeConstantZOperator::OperateOnSensorModel(IRasterInfoFunctionArguments* arguments, bool& modified)
{
    ComPtr<IGeodataXform> t;
    ComPtr<IRasterInfo> info;
    if (SUCCEEDED(arguments->get_RasterInfo(info.Put())) && info)
        info->get_GeodataXform(t.Put());
    ComPtr<ISensorXform> sensor = SensorModelOf(t.Get());
    if (!sensor && m_canOpen) {
        ComPtr<IUnknown> value;
        ComPtr<IRaster> raster;
        arguments->get_Raster(value.Put());
        if (value && SUCCEEDED(BasicFunction::Open(value.Get(), raster.Put())))
            sensor = SensorModelOf(XformOf(raster.Get()).Get());
    }
    if (!sensor)
        return S_OK;
    if (std::isnan(m_constantZ))
        return sensor->get_ConstantZ(&m_constantZ);
    modified = true;
    return sensor->put_ConstantZ(m_constantZ);
}

// ---- The two operations ----------------------------------------------------------------------------

HRESULT SynchronizeConstantZ(IUnknown* image, double& constantZ, bool canOpen)
{
    SynchronizeConstantZOperator op(constantZ, canOpen);
    ForeachDatasetName(image, &op);
    if (std::isnan(constantZ))
        constantZ = op.ConstantZ();
    return S_OK;
}

bool IsQuickOpen(const Variant& allowQuickOpen)
{
    if (allowQuickOpen.vt == VT_I4)
        return allowQuickOpen.lVal != 0;
    if (!allowQuickOpen.IsNumeric())
        return false;
    Variant converted;
    return SUCCEEDED(VariantChangeType(&converted, &allowQuickOpen, 0, VT_I4)) && converted.lVal != 0;
}

void CopyConstantZ(IRaster* from, IRaster* to)
{
    const auto source = SensorModelOf(XformOf(from).Get()), target = SensorModelOf(XformOf(to).Get());
    double z = 0.0;
    if (source && target && SUCCEEDED(source->get_ConstantZ(&z)))
        target->put_ConstantZ(z);
}

HRESULT CopyXform(IRaster* source, IRaster* target)
{
    if (!source || !target)
        return S_OK;
    // A transformation that cannot be made leaves the target as it was.
    GuardedCall([&] { return CopyXformSteps(source, target); });
    return S_OK;
}
