#include "functions/extent/ClipFunction.h"

#include "interfaces/json.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A side snaps outward to the grid unless it lies closer than this (in cells) to the next line in.
constexpr double c_snapTolerance = 1e-8;
// A geometry of fewer vertices is densified before it is projected, so that its edges follow the
// projection's curvature.
constexpr LONG c_densifyBelowPoints = 32;
constexpr double c_densifyFraction = 0.03125;

bool IsKnown(ISpatialReference* reference)
{
    return reference && !QueryTo<IUnknownCoordinateSystem>(reference);
}

ComPtr<ISpatialReference> ReferenceOf(IGeometry* geometry)
{
    ComPtr<ISpatialReference> reference;
    if (geometry)
        geometry->get_SpatialReference(reference.Put());
    return reference;
}

template <class I>
ComPtr<I> CopyOf(IUnknown* object)
{
    ComPtr<IClone> source;
    ComPtr<IClone> copy;
    ThrowIfFailed(RequireInterface(object, &source));
    ThrowIfFailed(source->Clone(copy.Put()));
    ComPtr<I> typed;
    ThrowIfFailed(RequireInterface(copy.Get(), &typed));
    return typed;
}

// The end of the run of mask bytes from k on that all equal bits, looked at a word at a time.
size_t EndOfRun(const BYTE* mask, size_t k, size_t whole, BYTE bits)
{
    const std::uint64_t word = bits ? ~std::uint64_t{0} : 0;
    for (std::uint64_t eight = 0; k + 8 <= whole; k += 8) {
        std::memcpy(&eight, mask + k, sizeof(eight));
        if (eight != word)
            break;
    }
    while (k < whole && mask[k] == bits)
        ++k;
    return k;
}

// Sets every pixel whose mask bit is clear to 0, eight pixels per mask byte: runs of valid bytes
// are passed over and runs of invalid ones cleared in one go, without a per-pixel test.
template <class T>
void ZeroInvalid(T* values, const BYTE* mask, size_t count)
{
    const size_t whole = count / 8;
    for (size_t k = 0; k < whole;) {
        const BYTE bits = mask[k];
        if (bits == 0xFF) {
            k = EndOfRun(mask, k, whole, bits);
            continue;
        }
        if (bits == 0) {
            const size_t end = EndOfRun(mask, k, whole, bits);
            std::fill(values + k * 8, values + end * 8, T{});
            k = end;
            continue;
        }
        T* eight = values + k * 8;
        for (int j = 0; j < 8; ++j)
            eight[j] = (bits & (0x80u >> j)) ? eight[j] : T{};
        ++k;
    }
    for (size_t n = whole * 8; n < count; ++n)
        if (!(mask[n >> 3] & (0x80u >> (n & 7))))
            values[n] = T{};
}

// Clears the mask bit of every pixel that is zero (clearZero) or not zero (NaN included).
template <class T>
void ClearByClippingValue(const T* values, BYTE* mask, size_t count, bool clearZero)
{
    for (size_t n = 0; n < count; ++n)
        if ((values[n] == 0) == clearZero)
            mask[n >> 3] &= static_cast<BYTE>(~(0x80u >> (n & 7)));
}

// True when some pixel's mask bit is clear.
bool AnyInvalid(const BYTE* mask, size_t count)
{
    const size_t whole = count / 8;
    if (EndOfRun(mask, 0, whole, 0xFF) < whole)
        return true;
    for (size_t n = whole * 8; n < count; ++n)
        if (!(mask[n >> 3] & (0x80u >> (n & 7))))
            return true;
    return false;
}

// A plane without invalid pixels is left alone, so that values a reader shared with the block
// stay shared instead of being copied to be written. Each plane is zeroed in its own type: the
// helper fills a caller's block of mixed plane types plane by plane, and a narrower plane zeroed
// in the first plane's type would be written past its end.
void ZeroInvalidPixels(IPixelBlock3* block)
{
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(block, &shape));
    for (LONG plane = 0; plane < shape.planes; ++plane) {
        BYTE* mask = nullptr;
        size_t count = 0;
        ThrowIfFailed(GetPlaneMask(block, plane, &mask, &count));
        if (!AnyInvalid(mask, count))
            continue;
        PlaneView view;
        ThrowIfFailed(GetPlaneView(block, plane, &view));
        VisitRealPixelType(view.type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            ZeroInvalid(static_cast<T*>(view.pixels), view.mask, view.PixelCount());
            return S_OK;
        });
    }
}

// Snaps the sides of clip outward to the grid of the raster info's extent, width and height.
WKSEnvelope SnappedToGrid(const WKSEnvelope& grid, LONG width, LONG height, const WKSEnvelope& clip)
{
    const double cx = (grid.XMax - grid.XMin) / width;
    const double cy = (grid.YMax - grid.YMin) / height;
    auto cells = [](double distance, double cell) { return std::trunc(distance / cell + c_snapTolerance); };
    return WKSEnvelope{grid.XMin + cx * cells(clip.XMin - grid.XMin, cx),
                       grid.YMin + cy * cells(clip.YMin - grid.YMin, cy),
                       grid.XMax - cx * cells(grid.XMax - clip.XMax, cx),
                       grid.YMax - cy * cells(grid.YMax - clip.YMax, cy)};
}

}  // namespace

HRESULT AttachClipFilter(IRasterFunctionHelper2* helper, IGeometry* geometry, LONG clippingType)
{
    return GuardedCall([&] {
        ComPtr<IClipFilter2> filter;
        ComPtr<IRaster> raster;
        ComPtr<IPixelOperation> operation;
        ThrowIfFailed(CreateObject(CLSID_ClipFilter, &filter));
        ThrowIfFailed(filter->Add(geometry));
        ThrowIfFailed(filter->put_ClippingType(clippingType));
        ThrowIfFailed(helper->get_Raster(raster.Put()));
        ThrowIfFailed(RequireInterface(raster.Get(), &operation));
        return operation->putref_PixelFilter(filter.As<IPixelFilter>().Get());
    });
}

// ---- ClipFunction ---------------------------------------------------------------------------------

ClipFunction::ClipFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.push_back(String(RasterDB::c_name_CloudCover));
}

HRESULT ClipFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IClipFunctionArguments2>(arguments, [&](IClipFunctionArguments2* typed) {
        ComPtr<IRaster> raster;
        if (FAILED(OpenRasterOf(typed, &raster)))
            return E_INVALIDARG;

        // The clip is taken only once it is whole: a refused Bind that had dropped the clipping
        // raster of the binding it keeps would read that binding's input unclipped.
        ComPtr<IUnknown> clippingValue;
        ComPtr<IRaster> clippingRaster;
        ComPtr<IGeometry> clippingGeometry;
        typed->get_ClippingRaster(clippingValue.Put());
        if (clippingValue)
            BasicFunction::Open(clippingValue.Get(), clippingRaster.Put());
        typed->get_ClippingGeometry(clippingGeometry.Put());
        if (!clippingRaster && !clippingGeometry)
            return E_INVALIDARG;
        m_clippingRaster = clippingRaster;
        m_clippingGeometry = clippingGeometry;
        toviRasterClippingType type = toviRasterClippingOutside;
        typed->get_ClippingType(&type);
        m_clippingType = type;

        PutResampling(VARIANT_TRUE);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        m_inputClipped = false;
        HRESULT hr = m_helper->Bind(raster.Get());
        if (FAILED(hr))
            return hr;
        ComPtr<IEnvelope> extent;
        if (typed->get_Extent(extent.Put()) == S_OK && extent)
            ThrowIfFailed(ShrinkExtent(extent.Get()));
        // A filter that cannot be attached fails the binding: bound without it, the function would
        // deliver the input unclipped as if it were clipped.
        if (!m_clippingRaster && FAILED(hr = InitializeFilter(nullptr)))
            return hr;
        ThrowIfFailed(DefineFootprint());
        m_inputClipped = true;
        return S_OK;
    });
}

// A binding that keeps the outside has no footprint: one that an earlier binding of this function
// defined would describe the area this one leaves out. A footprint set by a caller stays.
HRESULT ClipFunction::DefineFootprint()
{
    if (m_clippingType == toviRasterClippingOutside) {
        m_footprintDefined = true;
        return DefineRasterKeyProperty(RasterDB::c_name_Footprint, Variant(m_clippingGeometry.Get()));
    }
    if (!std::exchange(m_footprintDefined, false))
        return S_OK;
    const HRESULT hr = RemoveProperty(RasterDB::c_name_Footprint);
    return FAILED(hr) ? hr : S_OK;
}

FailedBind ClipFunction::FailedBindPolicy() const
{
    return m_inputClipped ? FailedBind::KeepsBinding : FailedBind::Unbinds;
}

HRESULT ClipFunction::ShrinkExtent(IEnvelope* extent)
{
    return GuardedCall([&] {
        ComPtr<IRasterInfo> info;
        ComPtr<ISpatialReference> reference;
        ComPtr<IEnvelope> gridExtent;
        LONG width = 0, height = 0;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->get_SpatialReference(reference.Put()));
        ThrowIfFailed(info->get_Extent(gridExtent.Put()));
        if (FAILED(info->get_Width(&width)) || FAILED(info->get_Height(&height)) || width < 1 || height < 1 ||
            !gridExtent)
            return S_FALSE;
        ComPtr<IEnvelope> clip = CopyOf<IEnvelope>(extent);
        if (IsKnown(reference.Get()))
            ThrowIfFailed(clip->Project(reference.Get()));
        ThrowIfFailed(clip->Intersect(gridExtent.Get()));

        WKSEnvelope grid{}, clipped{};
        ThrowIfFailed(gridExtent->QueryCoords(&grid.XMin, &grid.YMin, &grid.XMax, &grid.YMax));
        ThrowIfFailed(clip->QueryCoords(&clipped.XMin, &clipped.YMin, &clipped.XMax, &clipped.YMax));
        VARIANT_BOOL empty = VARIANT_FALSE;
        ThrowIfFailed(clip->get_IsEmpty(&empty));
        // An extent that misses the input leaves no cell: the output's corner is the input's
        // upper-left one.
        const WKSEnvelope snapped =
            empty ? WKSEnvelope{grid.XMin, grid.YMax, grid.XMin, grid.YMax} : SnappedToGrid(grid, width, height, clipped);
        ThrowIfFailed(clip->PutCoords(snapped.XMin, snapped.YMin, snapped.XMax, snapped.YMax));
        return info->put_Extent(clip.Get());
    });
}

HRESULT InitializeClipFilter(IRasterFunctionHelper2* helper, IGeometry* clippingGeometry, LONG clippingType,
                             ISpatialReference* target, ComPtr<ISpatialReference>* filterReference)
{
    if (!clippingGeometry)
        return S_FALSE;
    return GuardedCall([&] {
        ComPtr<IGeometry> geometry(clippingGeometry);
        ComPtr<ISpatialReference> reference = ReferenceOf(geometry.Get());
        if (target) {
            geometry = CopyOf<IGeometry>(clippingGeometry);
            LONG points = 0;
            ComPtr<IPointCollection> collection = QueryTo<IPointCollection>(geometry.Get());
            ComPtr<IPolycurve> curve = QueryTo<IPolycurve>(geometry.Get());
            double length = 0;
            if (collection && curve && SUCCEEDED(collection->get_PointCount(&points)) &&
                points < c_densifyBelowPoints && SUCCEEDED(curve->get_Length(&length)))
                ThrowIfFailed(curve->Densify(length * c_densifyFraction, 0.0));
            ThrowIfFailed(geometry->Project(target));
            reference = ComPtr<ISpatialReference>(target);
        }
        const HRESULT hr = AttachClipFilter(helper, geometry.Get(), clippingType);
        if (FAILED(hr))
            return hr;
        // Set before a failed attach, it would leave the old filter taken for one in this reference.
        *filterReference = reference;
        return S_OK;
    });
}

HRESULT ClipFunction::InitializeFilter(ISpatialReference* target)
{
    return InitializeClipFilter(m_helper.Get(), m_clippingGeometry.Get(), m_clippingType, target, &m_filterReference);
}

void ClipFunction::FollowSpatialReference(IRaster* raster)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(raster, &props));
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(props->get_SpatialReference(reference.Put()));
    if (IsKnown(reference.Get())) {
        if (!IsSameSpatialReference(reference.Get(), m_filterReference.Get()))
            InitializeFilter(reference.Get());
        return;
    }
    if (!IsKnown(m_filterReference.Get()))
        return;
    // The geometry cannot be placed on this raster. Forgetting the filter's spatial reference
    // makes the next read in a known one attach the filter again, so that it stays off only for
    // as long as the output has no spatial reference.
    ComPtr<IRaster> input;
    ComPtr<IPixelOperation> operation;
    ThrowIfFailed(m_helper->get_Raster(input.Put()));
    ThrowIfFailed(RequireInterface(input.Get(), &operation));
    ThrowIfFailed(operation->putref_PixelFilter(nullptr));
    m_filterReference.Reset();
}

HRESULT ClipFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_valid, {}, [&] {
        // Without an output raster the block is read from the bound input, in its own reference.
        if (m_clippingGeometry && !m_clippingRaster && raster)
            FollowSpatialReference(raster);
        ComPtr<IRaster> input;
        ComPtr<IRaster> toRead;
        ThrowIfFailed(m_helper->get_Raster(input.Put()));
        ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, toRead.Put()));
        if (toRead && !IsSameObject(toRead.Get(), input.Get())) {
            // A raster of some of the input's bands is clipped as the input is: without the
            // input's filter its block would escape the clip geometry.
            ComPtr<IPixelOperation> from = QueryTo<IPixelOperation>(input.Get());
            ComPtr<IPixelOperation> to = QueryTo<IPixelOperation>(toRead.Get());
            ComPtr<IPixelFilter> filter;
            if (from && to && SUCCEEDED(from->get_PixelFilter(filter.Put())))
                ThrowIfFailed(to->putref_PixelFilter(filter.Get()));
        }
        HRESULT hr = m_helper->Read(topLeft, toRead.Get(), raster, block);
        if (FAILED(hr))
            return hr;
        ComPtr<IPixelBlock3> planes;
        ThrowIfFailed(RequireInterface(block, &planes));
        // Nothing read: the block still holds what it held before, none of it the input's, and
        // answered S_OK it would go out valid.
        if (hr == S_FALSE) {
            ThrowIfFailed(ClearValidity(planes.Get()));
            ZeroInvalidPixels(planes.Get());
            return S_OK;
        }
        if (m_clippingRaster && FAILED(hr = ApplyClippingRaster(topLeft, raster, planes.Get())))
            return hr;
        ZeroInvalidPixels(planes.Get());
        return S_OK;
    });
}

HRESULT ClipFunction::ApplyClippingRaster(IPnt* topLeft, IRaster* raster, IPixelBlock3* block)
{
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(block, &shape));
    ComPtr<IRasterImpl> impl;
    ThrowIfFailed(RequireInterface(m_clippingRaster.Get(), &impl));
    LONG bands = 0;
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(impl->get_BandCount(&bands));
    ThrowIfFailed(impl->get_PixelType(&type));
    ComPtr<IRaster> source = m_clippingRaster;
    if (bands > 1)
        ThrowIfFailed(impl->CreateBandRaster(0, source.Put()));

    ComPtr<IPixelBlockImpl> clipBlock;
    ThrowIfFailed(CreateObject(CLSID_PixelBlock, &clipBlock));
    ThrowIfFailed(clipBlock->Init(1, shape.width, shape.height, type));
    const HRESULT hr = Read(topLeft, source.Get(), raster, clipBlock.As<IPixelBlock>().Get());
    if (FAILED(hr))
        return hr;
    PlaneView clip;
    ThrowIfFailed(GetPlaneView(clipBlock.As<IPixelBlock3>().Get(), 0, &clip));
    if (m_clippingType == toviRasterClippingOutside || m_clippingType == toviRasterClippingInside) {
        VisitRealPixelType(type, [&](auto tag) {
            using T = typename decltype(tag)::Value;
            ClearByClippingValue(static_cast<const T*>(clip.pixels), clip.mask, clip.PixelCount(),
                                 m_clippingType == toviRasterClippingOutside);
            return S_OK;
        });
    }
    for (LONG plane = 0; plane < shape.planes; ++plane) {
        BYTE* mask = nullptr;
        size_t count = 0;
        ThrowIfFailed(GetPlaneMask(block, plane, &mask, &count));
        BasicFunction::IntersectMask(mask, clip.mask, static_cast<LONG>(std::min((count + 7) / 8, clip.MaskBytes())));
    }
    return S_OK;
}

HRESULT ClipFunction::Read(IPnt* topLeft, IRaster* source, IRaster* reference, IPixelBlock* block)
{
    if (!topLeft || !source || !reference || !block)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterProps> frame;
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterface(reference, &frame));
        ThrowIfFailed(RequireInterface(source, &props));
        struct Frame {
            ComPtr<ISpatialReference> reference;
            ComPtr<IEnvelope> extent;
            LONG width = 0;
            LONG height = 0;
        };
        auto frameOf = [](IRasterProps* p) {
            Frame f;
            ThrowIfFailed(p->get_SpatialReference(f.reference.Put()));
            ThrowIfFailed(p->get_Extent(f.extent.Put()));
            ThrowIfFailed(p->get_Width(&f.width));
            ThrowIfFailed(p->get_Height(&f.height));
            return f;
        };
        auto impose = [](IRasterProps* p, const Frame& f) {
            p->put_SpatialReference(f.reference.Get());
            p->put_Width(f.width);
            p->put_Height(f.height);
            p->put_Extent(f.extent.Get());
        };
        const Frame wanted = frameOf(frame.Get());
        if (wanted.width < 1 || wanted.height < 1)
            return S_FALSE;
        const Frame own = frameOf(props.Get());
        impose(props.Get(), wanted);
        const HRESULT hr = source->Read(topLeft, block);
        impose(props.Get(), own);
        return hr;
    });
}

// ---- ClipFunctionArguments ------------------------------------------------------------------------

HRESULT ClipFunctionArguments::get_ClippingGeometry(IGeometry** geometry)
{
    if (!geometry)
        return E_POINTER;
    *geometry = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_clippingGeometry, stored.Put());
    if (!stored)
        return S_FALSE;
    return stored->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(geometry));
}

HRESULT ClipFunctionArguments::get_ClippingType(toviRasterClippingType* type)
{
    return GetNumberOr(c_clippingType.name, toviRasterClippingOutside, type);
}

HRESULT ClipFunctionArguments::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    ComPtr<IEnvelope> stored;
    if (GetObject(c_extent, stored.Put()) == S_OK && stored) {
        *extent = stored.Detach();
        return S_OK;
    }
    short compute = 0;
    BasicFunctionArguments::GetValue(c_computeExtent.name, &compute, 0);
    ComPtr<IGeometry> geometry;
    if (compute && get_ClippingGeometry(geometry.Put()) == S_OK && geometry)
        return geometry->get_Envelope(extent);
    return S_FALSE;
}

HRESULT ClipFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    ClipFunctionArgumentsBase::Resolve(row, properties);
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeGeometry(this, c_extent.name, row, properties, 1);

        ComPtr<IUnknown> raster;
        get_Raster(raster.Put());
        if (!raster)
            return S_FALSE;
        ComPtr<IEnvelope> extent;
        ComPtr<IGeometry> geometry;
        get_Extent(extent.Put());
        get_ClippingGeometry(geometry.Put());
        ComPtr<ISpatialReference> extentReference = ReferenceOf(extent.Get());
        ComPtr<ISpatialReference> geometryReference = ReferenceOf(geometry.Get());
        if (extent && geometry && IsKnown(extentReference.Get()) && IsKnown(geometryReference.Get()))
            return S_OK;

        ComPtr<IRasterFunctionHelper> helper;
        if (FAILED(CreateObject(CLSID_RasterFunctionHelper, &helper)))
            return E_OUTOFMEMORY;
        HRESULT hr = helper->Bind(raster.Get());
        if (hr != S_OK)
            return hr;
        ComPtr<IRasterInfo> info;
        if ((hr = helper->get_RasterInfo(info.Put())) != S_OK)
            return hr;
        ComPtr<ISpatialReference> rasterReference;
        info->get_SpatialReference(rasterReference.Put());
        const bool rasterKnown = IsKnown(rasterReference.Get());
        // What has no spatial reference of its own is taken to be in the raster's.
        auto adopt = [&](IGeometry* g) {
            ThrowIfFailed(g->putref_SpatialReference(rasterReference.Get()));
            ThrowIfFailed(g->Project(rasterReference.Get()));
        };
        if (!extent) {
            ThrowIfFailed(info->get_Extent(extent.Put()));
            ThrowIfFailed(putref_Extent(extent.Get()));
        } else if (!IsKnown(extentReference.Get()) && rasterKnown) {
            adopt(extent.Get());
        }
        if (!geometry && extent) {
            ThrowIfFailed(putref_ClippingGeometry(extent.As<IGeometry>().Get()));
        } else if (geometry && !IsKnown(geometryReference.Get()) && rasterKnown) {
            adopt(geometry.Get());
        }
        return S_OK;
    });
}

HRESULT ClipFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return FromJSONAfterRaster(
        json, mapper, c_raster.name,
        [&] {
            ReadGeometries(json);
            ThrowIfFailed(ReadMembersFromJSON(json, mapper, std::span(&c_clippingType, 1)));
        },
        c_rasterRequired);
}

void ClipFunctionArguments::ReadGeometries(IJSONObject* json)
{
    ComPtr<IJSONConverterGeometry> converter;
    ThrowIfFailed(CreateObject(CLSID_JSONConverterGeometry, &converter));
    auto readGeometry = [&](LPCWSTR name, std::initializer_list<toviGeometryType> types) {
        ComPtr<IJSONObject> member;
        VARIANT_BOOL found = VARIANT_FALSE;
        ComPtr<IGeometry> geometry;
        if (FAILED(json->GetObject(name, member.Put(), &found)) || !found || !member)
            return geometry;
        for (toviGeometryType type : types)
            if (SUCCEEDED(converter->ReadGeometry(member.Get(), type, 0, 0, geometry.Put())) && geometry)
                break;
        return geometry;
    };
    if (ComPtr<IGeometry> geometry = readGeometry(c_clippingGeometry.name, {toviGeometryPolygon, toviGeometryEnvelope}))
        ThrowIfFailed(putref_ClippingGeometry(geometry.Get()));
    if (ComPtr<IEnvelope> extent = QueryTo<IEnvelope>(readGeometry(c_extent.name, {toviGeometryEnvelope}).Get()))
        ThrowIfFailed(putref_Extent(extent.Get()));
}

HRESULT ClipFunctionArguments::SerializeJSONObject(IJSONObjectEx* json)
{
    HRESULT hr = ClipFunctionArgumentsBase::SerializeJSONObject(json);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        ComPtr<IJSONConverterGeometry> converter;
        ThrowIfFailed(CreateObject(CLSID_JSONConverterGeometry, &converter));
        for (const ArgumentRow* row : {&c_clippingGeometry, &c_extent}) {
            ComPtr<IGeometry> geometry;
            if (GetObject(*row, geometry.Put()) != S_OK || !geometry)
                continue;
            ComPtr<IJSONObject> member;
            ThrowIfFailed(CreateObject(CLSID_JSONObject, &member));
            ThrowIfFailed(converter->WriteGeometry(geometry.Get(), 0, member.Get()));
            ThrowIfFailed(json->AddObject(row->name, member.Get()));
        }
        return S_OK;
    });
}

HRESULT ClipFunctionArguments::DeserializeJSONObject(IJSONObjectEx* json)
{
    HRESULT hr = ClipFunctionArgumentsBase::DeserializeJSONObject(json);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        ReadGeometries(json);
        return S_OK;
    });
}
