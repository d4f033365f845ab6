#include "functions/mosaic/MergeRastersFunction.h"

#include "functions/mosaic/EnvelopeCoords.h"
#include "functions/mosaic/SpatialReferencePrecision.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/CompressBuffer.h"
#include "platform/framework/Variant.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/MosaicBlocks.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterFootprint.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/AFClone.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr LONG c_memoizerCapacity = 10;
constexpr const wchar_t* c_bindSource = L"MergeRastersFunction.Bind";
constexpr const wchar_t* c_MosaicOperator = L"MosaicOperator";

// A value as a list: an IArray as it is, anything else as the one element of a new array.
ComPtr<IArray> AsList(IUnknown* value)
{
    if (ComPtr<IArray> list = QueryTo<IArray>(value))
        return list;
    auto list = CreateObject<IArray>(CLSID_Array);
    ThrowIfFailed(list->Add(value));
    return list;
}

bool Disjoint(const WKSEnvelope& a, const WKSEnvelope& b)
{
    return a.XMax < b.XMin || b.XMax < a.XMin || a.YMax < b.YMin || b.YMax < a.YMin;
}

ComPtr<IEnvelope> NewEnvelope(const WKSEnvelope& coords, ISpatialReference* reference)
{
    auto envelope = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(envelope->PutCoords(coords.XMin, coords.YMin, coords.XMax, coords.YMax));
    ThrowIfFailed(envelope->putref_SpatialReference(reference));
    return envelope;
}

ComPtr<IPnt> NewPoint(double x, double y)
{
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return point;
}

// A single-band input with a colormap, as three unsigned 8-bit bands; S_FALSE for any other.
HRESULT ColormapAsRGB(IRaster* raster, ComPtr<IRaster>* rgb)
{
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(raster);
    LONG count = 0;
    ComPtr<IRasterBand> band;
    VARIANT_BOOL hasColormap = VARIANT_FALSE;
    if (!bands || FAILED(bands->get_Count(&count)) || count != 1 || FAILED(bands->Item(0, band.Put())) || !band ||
        FAILED(band->HasColormap(&hasColormap)) || !hasColormap)
        return S_FALSE;
    auto dataset = CreateObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    auto function = CreateObject<IRasterFunction>(CLSID_ColormapToRGBFunction);
    HRESULT hr = dataset->Init(function.Get(), raster);
    if (SUCCEEDED(hr))
        hr = QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(rgb->Put());
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

MergeRastersFunction::MergeRastersFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion5, TextsOfRow{})
{
    m_memoizer = CreateObject<IObjectMemoizer>(CLSID_ObjectMemoizer);
    ThrowIfFailed(m_memoizer->put_Capacity(c_memoizerCapacity));
}

void MergeRastersFunction::ForgetDescription()
{
    m_info.Reset();
    m_envelopes.clear();
    m_describedRasters.Reset();
}

void MergeRastersFunction::Cleanup()
{
    m_rasters.Reset();
    m_footprints.Reset();
}

HRESULT MergeRastersFunction::BindOwn(IUnknown* arguments)
{
    ComPtr<IMergeRastersFunctionArguments> merge = QueryArguments<IMergeRastersFunctionArguments>(arguments);
    ComPtr<IRasterFunctionArguments> values = merge ? QueryArguments<IRasterFunctionArguments>(arguments) : nullptr;
    if (!merge || !values)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IUnknown> rasters, footprints;
        ThrowIfFailed(merge->get_Rasters(rasters.Put()));
        if (!rasters)
            return E_INVALIDARG;
        ComPtr<IArray> list = AsList(rasters.Get());
        LONG count = 0;
        ThrowIfFailed(list->get_Count(&count));
        if (count < 1)
            return E_INVALIDARG;
        ThrowIfFailed(merge->get_Footprints(footprints.Put()));
        Variant code;
        values->GetValue(c_MosaicOperator, &code);
        LONG mosaicOperator = m_operator;
        if (code.IsInteger()) {
            if (FAILED(VariantChangeType(&code, &code, 0, VT_I4)))
                return E_INVALIDARG;
            mosaicOperator = code.lVal;
        }

        Cleanup();
        m_rasters = list;
        if (footprints)
            m_footprints = AsList(footprints.Get());
        m_operator = mosaicOperator;
        // Inputs are memoized by position: those of another list must not be read in their place.
        ThrowIfFailed(m_memoizer->Clear());
        // A description made for another list would read blocks from the extents of rasters no
        // longer merged: only one made for this list (or loaded for as many inputs) is kept.
        const bool described =
            m_info && (m_describedRasters ? m_describedRasters == rasters
                                          : static_cast<size_t>(count) == m_envelopes.size());
        if (!described) {
            ForgetDescription();
            // Init fails by throwing as well as by answering: either way the description it
            // started must not outlive the failed Bind.
            const HRESULT hr = GuardedCall([&] { return Init(); });
            if (FAILED(hr)) {
                ForgetDescription();
                return hr;
            }
            m_describedRasters = rasters;
        }
        ThrowIfFailed(m_info->put_SupportBandSelection(VARIANT_TRUE));
        m_outputExtent.Reset();
        m_outputSpatialReference.Reset();
        ThrowIfFailed(m_info->get_Extent(m_outputExtent.Put()));
        ThrowIfFailed(m_info->get_SpatialReference(m_outputSpatialReference.Put()));
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
}

HRESULT MergeRastersFunction::Init()
{
    LONG count = 0;
    ThrowIfFailed(m_rasters->get_Count(&count));
    ComPtr<ISpatialReference> reference;
    ComPtr<IEnvelope> extentUnion;
    LONG bandCount = 0;
    VARIANT_BOOL resampling = VARIANT_FALSE;
    std::vector<WKSEnvelope> envelopes;
    for (LONG i = 0; i < count; ++i) {
        // Binding only learns what each input is: its names may put off what they can.
        ComPtr<IUnknown> element;
        ThrowIfFailed(m_rasters->get_Element(i, element.Put()));
        AutoQuickOpenEnabler quickly(QueryTo<IName>(element.Get()).Get());
        ComPtr<IRaster> raster;
        const HRESULT hr = OpenRaster(i, false, &raster);
        if (FAILED(hr))
            return hr;
        // Our rasters hand out no description of their own, so one is built from the raster; a
        // raster that cannot describe itself leaves the input without raster info.
        auto info = CreateObject<IRasterInfo2>(CLSID_RasterInfo);
        if (FAILED(info->Init(raster.Get())))
            return E_FAIL;
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        if (!extent)
            return E_FAIL;
        LONG bands = 0;
        ThrowIfFailed(info->get_BandCount(&bands));
        if (i == 0) {
            // The output is described by a copy: the first input's description shares the
            // input's own spatial reference, which is set up for precision below and must not
            // change under the caller.
            ComPtr<IUnknown> copy;
            if (FAILED(DeepClone(info.Get(), copy.Put())) || !(m_info = QueryTo<IRasterInfo2>(copy.Get())))
                return E_INVALIDARG;
            // A description built from a raster carries no transformation yet, so its spatial
            // reference is the raster's own, held as the native one.
            m_info->get_SpatialReference(reference.Put());
            if (!reference)
                m_info->get_NativeSpatialReference(reference.Put());
            // A raster without a coordinate system of its own reports the unknown one, a frame of
            // its own: inputs in it merge in pixel space.
            if (!reference)
                return RasterUtil::ChainError(RASTER_E_NO_SPATIAL_REFERENCE, IID_IRasterFunction, c_bindSource);
            PrepareXYPrecision(reference.Get());
            bandCount = bands;
            extentUnion = NewEnvelope(CoordsOf(extent.Get()), reference.Get());
        } else {
            if (bands != bandCount)
                return RasterUtil::ChainError(RASTER_E_BAND_COUNT_MISMATCH, IID_IRasterFunction, c_bindSource);
            extent->Project(reference.Get());
            ThrowIfFailed(AggregateHistogramStatistics(info.Get(), bandCount));
            ThrowIfFailed(extentUnion->Union(extent.Get()));
        }
        if (!resampling) {
            info->get_Resampling(&resampling);
            ComPtr<IGeodataXform> xform;
            if (!resampling && SUCCEEDED(info->get_GeodataXform(xform.Put())) && xform) {
                ComPtr<ISpatialReference> xformReference;
                xform->get_SpatialReference(xformReference.Put());
                if (!QueryTo<IIdentityXform>(xform.Get()) || !IsSameSpatialReference(xformReference.Get(), reference.Get()))
                    resampling = VARIANT_TRUE;
            }
        }
        envelopes.push_back(CoordsOf(extent.Get()));
    }
    ComPtr<IPnt> cell;
    ThrowIfFailed(m_info->get_CellSize(cell.Put()));
    double cellX = 0, cellY = 0;
    ThrowIfFailed(cell->QueryCoords(&cellX, &cellY));
    ThrowIfFailed(platform::SnapToCellSize(extentUnion.Get(), cellX, cellY, nullptr));
    // The description's spatial reference is the one of its transformation.
    auto identity = CreateObject<IGeodataXform>(CLSID_IdentityXform);
    ThrowIfFailed(identity->putref_SpatialReference(reference.Get()));
    ThrowIfFailed(m_info->put_NativeExtent(extentUnion.Get()));
    ThrowIfFailed(m_info->put_Extent(extentUnion.Get()));
    ThrowIfFailed(m_info->putref_GeodataXform(identity.Get()));
    ThrowIfFailed(m_info->put_Resampling(resampling));
    m_envelopes = std::move(envelopes);
    return m_memoizer->Clear();
}

HRESULT MergeRastersFunction::AggregateHistogramStatistics(IRasterInfo* input, LONG bandCount)
{
    ComPtr<IRasterInfo2> inputInfo = QueryTo<IRasterInfo2>(input);
    if (!inputInfo)
        return S_OK;
    for (LONG b = 0; b < bandCount; ++b) {
        auto statistics = CreateObject<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
        auto histograms = CreateObject<IRasterHistogramArray>(CLSID_RasterHistogramArray);
        for (IRasterInfo2* info : {m_info.Get(), inputInfo.Get()}) {
            ComPtr<IRasterStatistics> bandStatistics;
            ComPtr<IRasterHistogram> bandHistogram;
            info->get_Statistics(b, bandStatistics.Put());
            info->get_Histogram(b, bandHistogram.Put());
            ThrowIfFailed(statistics->Add(bandStatistics ? bandStatistics.Get()
                                                         : CreateObject<IRasterStatistics>(CLSID_RasterStatistics).Get()));
            ThrowIfFailed(histograms->Add(bandHistogram ? bandHistogram.Get()
                                                        : CreateObject<IRasterHistogram>(CLSID_RasterHistogram).Get()));
        }
        ComPtr<IRasterStatistics> aggregate;
        ComPtr<IRasterHistogram> added;
        if (platform::AggregateHistogramStatistics(statistics.Get(), histograms.Get(), aggregate.Put(), added.Put()) ==
            S_OK) {
            m_info->putref_Statistics(b, aggregate.Get());
            m_info->putref_Histogram(b, added.Get());
        }
    }
    return S_OK;
}

HRESULT MergeRastersFunction::OpenRaster(LONG index, bool memoize, ComPtr<IRaster>* raster)
{
    Variant key(index, VT_I4);
    ComPtr<IUnknown> held;
    if (m_memoizer->Lookup(key, held.Put()) == S_OK)
        if (ComPtr<IRaster> memoized = QueryTo<IRaster>(held.Get())) {
            // Back on its own frame, NoData and resampling, without the last read's pixel filter.
            if (ComPtr<IRasterDefaultProps> defaults = QueryTo<IRasterDefaultProps>(memoized.Get()))
                defaults->Reset();
            *raster = memoized;
            return S_OK;
        }
    ComPtr<IUnknown> element;
    HRESULT hr = m_rasters->get_Element(index, element.Put());
    if (FAILED(hr))
        return hr;
    // A caller's raster is read through a copy: reads reshape the raster they read.
    ComPtr<IClone> copy;
    if (QueryTo<IRaster>(element.Get()))
        if (ComPtr<IClone> original = QueryTo<IClone>(element.Get()); original && SUCCEEDED(original->Clone(copy.Put())))
            element = ComPtr<IUnknown>(copy.Get());
    ComPtr<IRaster> opened;
    hr = BasicFunction::Open(element.Get(), opened.Put());
    if (!opened)
        return FAILED(hr) ? hr : E_INVALIDARG;
    ComPtr<IRaster> rgb;
    hr = ColormapAsRGB(opened.Get(), &rgb);
    if (FAILED(hr))
        return hr;
    if (rgb)
        opened = rgb;
    if (memoize)
        ThrowIfFailed(m_memoizer->Store(key, opened.Get()));
    *raster = opened;
    return S_OK;
}

HRESULT MergeRastersFunction::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = ComPtr<IRasterInfo>(m_info.Get()).Detach();
    return S_OK;
}

HRESULT MergeRastersFunction::SelectRasters(const WKSEnvelope& envelope, ISpatialReference* sr,
                                            std::vector<LONG>* selected)
{
    WKSEnvelope area = envelope;
    if (!IsSameSpatialReference(sr, m_outputSpatialReference.Get())) {
        ComPtr<IEnvelope> projected = NewEnvelope(envelope, sr);
        const HRESULT hr = projected->Project(m_outputSpatialReference.Get());
        if (FAILED(hr))
            return hr;
        area = CoordsOf(projected.Get());
    }
    if (Disjoint(area, CoordsOf(m_outputExtent.Get())))
        return S_FALSE;
    for (size_t i = 0; i < m_envelopes.size(); ++i)
        if (!Disjoint(area, m_envelopes[i]))
            selected->push_back(static_cast<LONG>(i));
    return selected->empty() ? S_FALSE : S_OK;
}

HRESULT MergeRastersFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool bound = m_valid && m_rasters && m_outputSpatialReference && m_outputExtent;
    if (const HRESULT hr = StartRead(topLeft, raster, block, bound); hr != S_OK)
        return hr;
    ComPtr<IRasterProps> props;
    if (!raster || FAILED(RequireInterface(raster, &props)))
        return E_INVALIDARG;
    ComPtr<IPixelBlock3> target;
    if (const HRESULT hr = RequireInterface(block, &target); FAILED(hr))
        return hr;
    return GuardedCall([&] {
        rstPixelType type = PT_UNKNOWN;
        ThrowIfFailed(props->get_PixelType(&type));
        if (type > PT_DOUBLE)
            return E_INVALIDARG;
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(target.Get(), &shape));
        RasterGrid cells;
        if (FAILED(ReadBlockGrid(props.Get(), topLeft, shape.width, shape.height, &cells)))
            return E_INVALIDARG;
        // Asked of every requested raster, whether or not the inputs of this block take its setting.
        ComPtr<IRasterResamplingControl> control;
        if (const HRESULT hr = RequireInterface(raster, &control); FAILED(hr))
            return hr;
        ComPtr<ISpatialReference> reference;
        props->get_SpatialReference(reference.Put());
        const WKSEnvelope area = cells.extent;

        // Whatever the block held before is no part of this read: left in place where no input
        // writes, a reused block's old pixels would come out as valid pixels of this one.
        ThrowIfFailed(Clear(target.Get(), Variant()));
        std::vector<LONG> selected;
        HRESULT hr = SelectRasters(area, reference.Get(), &selected);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        // The core routines keep no count of the values that reached a pixel, so by its code
        // alone a mean would combine nothing: the platform's mean operator keeps the counts.
        ComPtr<IMosaicOperator> mean;
        if (m_operator == MT_MEAN) {
            mean = CreateObject<IMosaicOperator>(CLSID_MeanMosaicker);
            ThrowIfFailed(mean->Init(shape.planes, shape.width, shape.height));
        }
        for (size_t k = 0; k < selected.size(); ++k) {
            hr = MergeInput(selected[k], static_cast<LONG>(k), raster, control.Get(), area, target.Get(), mean.Get());
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}

HRESULT MergeRastersFunction::MergeInput(LONG index, LONG order, IRaster* requested,
                                         IRasterResamplingControl* requestedControl, const WKSEnvelope& area,
                                         IPixelBlock3* target, IMosaicOperator* mean)
{
    ComPtr<IRaster> input;
    if (FAILED(OpenRaster(index, true, &input)))
        return S_FALSE;
    ComPtr<IRaster> raster;
    HRESULT hr = m_helper->CreateRaster(input.Get(), requested, nullptr, raster.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterProps> props;
    if (FAILED(hr = RequireInterface(raster.Get(), &props)))
        return hr;
    ComPtr<IRasterProps> requestedProps = QueryTo<IRasterProps>(requested);
    ComPtr<ISpatialReference> reference;
    requestedProps->get_SpatialReference(reference.Put());

    ComPtr<IUnknown> element;
    ComPtr<IClone> footprint;
    if (m_footprints && m_footprints->get_Element(index, element.Put()) == S_OK)
        footprint = QueryTo<IClone>(element.Get());
    ComPtr<IClone> copy;
    if (footprint && SUCCEEDED(footprint->Clone(copy.Put())))
        if (ComPtr<IGeometry> clip = QueryTo<IGeometry>(copy.Get())) {
            clip->Project(reference.Get());
            auto filter = CreateObject<IClipFilter2>(CLSID_ClipFilter);
            ThrowIfFailed(filter->Add(clip.Get()));
            ThrowIfFailed(filter->put_ClippingType(1));
            ComPtr<IPixelOperation> operation;
            if (FAILED(hr = RequireInterface(raster.Get(), &operation)))
                return hr;
            ThrowIfFailed(operation->putref_PixelFilter(QueryTo<IPixelFilter>(filter.Get()).Get()));
        }

    // The input's own extent taken into the requested spatial reference, which the raster then
    // reads in.
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    ThrowIfFailed(extent->Project(reference.Get()));
    ThrowIfFailed(props->put_SpatialReference(reference.Get()));
    const WKSEnvelope r = CoordsOf(extent.Get());
    const double ix0 = std::max(r.XMin, area.XMin), iy0 = std::max(r.YMin, area.YMin);
    const double ix1 = std::min(r.XMax, area.XMax), iy1 = std::min(r.YMax, area.YMax);
    if (!(ix0 < area.XMax && area.XMin < ix1 && iy0 < area.YMax && area.YMin < iy1))
        return S_FALSE;

    RasterGrid requestedGrid;
    ThrowIfFailed(ReadRasterGrid(requestedProps.Get(), &requestedGrid));
    const double cellX = requestedGrid.cellX, cellY = requestedGrid.cellY;
    // The window starts at the block cell the input's edge rounds down to unless it lies 0.6 of a
    // cell or more past it, and counts a partial last cell from 0.4 of a cell on.
    const auto column0 = static_cast<LONG>(std::floor((ix0 - area.XMin) / cellX + 0.4));
    const auto row0 = static_cast<LONG>(std::floor((area.YMax - iy1) / cellY + 0.4));
    const double left = area.XMin + column0 * cellX, top = area.YMax - row0 * cellY;
    const auto width = static_cast<LONG>((ix1 - left) / cellX + 0.6);
    const auto height = static_cast<LONG>((top - iy0) / cellY + 0.6);
    if (width <= 0 || height <= 0)
        return S_FALSE;

    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(requestedProps->get_PixelType(&type));
    ThrowIfFailed(props->put_Width(width));
    ThrowIfFailed(props->put_Height(height));
    ThrowIfFailed(props->put_Extent(
        NewEnvelope(WKSEnvelope{left, top - height * cellY, left + width * cellX, top}, reference.Get()).Get()));
    ThrowIfFailed(props->put_PixelType(type));
    VARIANT_BOOL resampling = VARIANT_FALSE;
    m_info->get_Resampling(&resampling);
    if (resampling) {
        rstResamplingTypes method = RSP_NearestNeighbor;
        requested->get_ResampleMethod(&method);
        raster->put_ResampleMethod(method);
        ComPtr<IRasterResamplingControl> to;
        if (FAILED(hr = RequireInterface(raster.Get(), &to)))
            return hr;
        LONG hint = 0;
        if (SUCCEEDED(requestedControl->get_ResamplingHint(&hint)))
            to->put_ResamplingHint(hint);
    }
    ComPtr<IPixelBlock> source;
    hr = raster->CreatePixelBlock(NewPoint(width, height).Get(), source.Put());
    if (SUCCEEDED(hr))
        hr = raster->Read(NewPoint(0, 0).Get(), source.Get());
    if (FAILED(hr))
        return hr;
    return CombineBlock(column0, row0, QueryTo<IPixelBlock3>(source.Get()).Get(), target, order, mean);
}

HRESULT MergeRastersFunction::CombineBlock(LONG column, LONG row, IPixelBlock3* source, IPixelBlock3* target,
                                           LONG order, IMosaicOperator* mean)
{
    BlockShape from, to;
    ThrowIfFailed(GetBlockShape(source, &from));
    ThrowIfFailed(GetBlockShape(target, &to));
    // Bands are combined each as its own type, and only between blocks of as many bands of the
    // same types: otherwise the routines would read past the end of an array.
    if (from.planes != to.planes)
        return E_INVALIDARG;
    const platform::MosaicWindow window{column, row, from.width, from.height, to.width, to.height};
    for (LONG b = 0; b < to.planes; ++b) {
        PlaneView s, t;
        ThrowIfFailed(GetPlaneView(source, b, &s));
        ThrowIfFailed(GetPlaneView(target, b, &t));
        if (s.type != t.type)
            return E_INVALIDARG;
        if (mean) {
            ThrowIfFailed(mean->put_Band(b));
            ThrowIfFailed(platform::Mosaic(window, t.type, mean, s.pixels, s.mask, t.pixels, t.mask));
        } else if (t.type <= PT_CHAR && m_operator == MT_FIRST) {
            platform::Mosaic8(window, order, static_cast<const BYTE*>(s.pixels), s.mask, static_cast<BYTE*>(t.pixels),
                              t.mask);
        } else {
            platform::Mosaic(window, t.type, m_operator, s.pixels, s.mask, t.pixels, t.mask);
        }
    }
    return S_OK;
}

HRESULT MergeRastersFunction::ComputeFootprint(LONG type, IGeometry** footprint)
{
    if (!footprint)
        return E_POINTER;
    if (!m_rasters || !m_outputSpatialReference)
        return E_PENDING;
    *footprint = nullptr;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed(m_rasters->get_Count(&count));
        ComPtr<IGeometry> result;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IRaster> raster;
            ComPtr<IGeometry> part;
            if (OpenRaster(i, true, &raster) != S_OK || ::ComputeFootprint(raster.Get(), type, part.Put()) != S_OK ||
                !part || part->Project(m_outputSpatialReference.Get()) != S_OK)
                continue;
            if (!result) {
                result = part;
                continue;
            }
            ComPtr<IGeometry> united;
            ComPtr<ITopologicalOperator> operation;
            if (SUCCEEDED(RequireInterface(result.Get(), &operation)) &&
                operation->Union(part.Get(), united.Put()) == S_OK && united)
                result = united;
        }
        *footprint = result.Detach();
        return *footprint ? S_OK : S_FALSE;
    });
}

HRESULT MergeRastersFunction::Update()
{
    m_memoizer->Clear();
    ForgetDescription();
    return FunctionClass::Update();
}

HRESULT MergeRastersFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    return GuardedCall([&] {
        auto blob = CreateObject<IMemoryBlobStream>(CLSID_MemoryBlobStream);
        auto objects = CreateObject<IObjectStream>(CLSID_ObjectStream);
        ThrowIfFailed(objects->putref_Stream(blob.Get()));
        ThrowIfFailed(objects->put_DocumentVersion(AfStreamGetDocumentVersion(stream)));
        ThrowIfFailed(SaveObject(m_info.Get(), objects.Get(), clearDirty));
        ThrowIfFailed(AfStreamWriteValue(objects.Get(), static_cast<LONG>(m_envelopes.size())));
        for (const WKSEnvelope& envelope : m_envelopes)
            for (double value : {envelope.XMin, envelope.YMin, envelope.XMax, envelope.YMax})
                ThrowIfFailed(AfStreamWriteValue(objects.Get(), value));
        Variant compressed;
        ThrowIfFailed(CompressBuffer(blob.Get(), nullptr, &compressed));
        ThrowIfFailed(compressed.Write(stream, false));
        return S_OK;
    });
}

HRESULT MergeRastersFunction::LoadOwn(IStream* stream, short version)
{
    if (version < 2)
        return S_OK;
    return GuardedCall([&] {
        Variant compressed;
        ThrowIfFailed(compressed.Read(stream, false));
        ComPtr<IMemoryBlobStream> blob;
        ThrowIfFailed(UncompressBuffer(compressed, nullptr, blob.Put()));
        auto objects = CreateObject<IObjectStream>(CLSID_ObjectStream);
        ThrowIfFailed(objects->putref_Stream(blob.Get()));
        ComPtr<IRasterInfo2> info;
        ThrowIfFailed(LoadObject(info.PutVoid(), IID_IRasterInfo2, objects.Get()));
        LONG count = 0;
        ThrowIfFailed(AfStreamReadValue(objects.Get(), &count));
        ULONGLONG remaining = 0;
        ThrowIfFailed(AfStreamRemaining(objects.Get(), &remaining));
        // A count of 0 or less holds no envelope; a count the bytes left cannot hold is refused
        // before anything is allocated.
        if (count > 0 && static_cast<ULONGLONG>(count) * sizeof(WKSEnvelope) > remaining)
            return E_FAIL;
        std::vector<WKSEnvelope> envelopes(static_cast<size_t>(std::max<LONG>(count, 0)));
        for (WKSEnvelope& envelope : envelopes)
            for (double* value : {&envelope.XMin, &envelope.YMin, &envelope.XMax, &envelope.YMax})
                ThrowIfFailed(AfStreamReadValue(objects.Get(), value));
        // Taken together once the whole state is read: a description without the envelopes of
        // its inputs, or with another one's, would select the wrong inputs for a block.
        m_info = info;
        m_envelopes = std::move(envelopes);
        m_describedRasters.Reset();
        return S_OK;
    });
}
