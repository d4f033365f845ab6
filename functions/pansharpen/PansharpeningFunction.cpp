#include "functions/pansharpen/PansharpeningFunction.h"

#include "functions/pansharpen/ConstantZSynchronization.h"
#include "functions/pansharpen/ImageKeyProperties.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/NumericArrayVariant.h"
#include "runtime/NumericConstants.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The value of an argument the typed interface has no member for; S_FALSE when the arguments
// object keeps no named values (one made outside the library may not).
HRESULT NamedValue(IUnknown* arguments, LPCWSTR name, VARIANT* value)
{
    auto named = QueryTo<IRasterFunctionArguments>(arguments);
    return named ? named->GetValue(BString(name), value) : S_FALSE;
}

constexpr const wchar_t* c_EnforceGlobal = L"EnforceGlobal";

constexpr double c_defaultWeights[] = {0.166, 0.167, 0.167, 0.5};
constexpr double c_processingCost = 2.0;
// Mean changes below this share of the pan's range leave the statistics as they are.
constexpr double c_negligibleMeanChange = 0.02;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,        RasterDB::c_name_RadianceGain,    RasterDB::c_name_RadianceBias,
    RasterDB::c_name_SolarIrradiance, RasterDB::c_name_ReflectanceGain, RasterDB::c_name_ReflectanceBias,
};

ComPtr<IDoubleArray> DefaultWeights()
{
    ComPtr<IDoubleArray> weights;
    if (FAILED(CreateRunningObject(CLSID_DoubleArray, IID_IDoubleArray, weights.PutVoid())) || !weights)
        return nullptr;
    for (double w : c_defaultWeights)
        weights->Add(w);
    return weights;
}

LONG BandCountOf(IRaster* raster)
{
    LONG count = 0;
    auto bands = QueryTo<IRasterBandCollection>(raster);
    return bands && SUCCEEDED(bands->get_Count(&count)) ? count : 0;
}

bool IsKnown(ISpatialReference* reference)
{
    return reference && !QueryTo<IUnknownCoordinateSystem>(reference);
}

// The first four bands of a raster of more, as a clone; NULL for a raster of four or fewer (or
// one that cannot be cloned, which is then used as it is).
ComPtr<IRaster> RecreateRaster(IRaster* raster)
{
    const LONG count = BandCountOf(raster);
    auto clonable = QueryTo<IClone>(raster);
    ComPtr<IClone> copy;
    if (count <= 4 || !clonable || FAILED(clonable->Clone(copy.Put())))
        return nullptr;
    auto reduced = copy.As<IRaster>();
    auto bands = reduced.As<IRasterBandCollection>();
    if (!bands)
        return nullptr;
    for (LONG b = count - 1; b >= 4; --b)
        bands->Remove(b);
    return reduced;
}

// A band's histogram moved by delta: the counts at the shifted bin centres (those below 0
// dropped), binned again over [max(0, lo + delta), hi + delta] in as many bins, and the
// statistics of those values. The platform's histograms offer no builder that takes a range and
// counted values, so the binning is done here as such a builder would do it.
struct MovedHistogram {
    ComPtr<IRasterHistogram> histogram;
    ComPtr<IRasterStatistics> statistics;
};

MovedHistogram MoveHistogram(IRasterHistogram* histogram, double delta)
{
    ComPtr<IRasterHistogramImpl> impl;
    ThrowIfFailed(RequireInterface(histogram, &impl));
    LONG bins = 0;
    double lo = 0, hi = 0;
    if (FAILED(impl->QueryBinInfo(&bins, &lo, &hi)) || bins < 1)
        ThrowIfFailed(E_FAIL);
    Variant counts;
    ThrowIfFailed(histogram->get_Counts(&counts));
    const std::vector<double> old = VectorFromVariant<double>(counts, {VT_R8});
    const double width = (hi - lo) / bins, low = std::max(0.0, lo + delta), high = hi + delta;
    std::vector<double> moved(static_cast<size_t>(bins), 0.0);
    double n = 0, sum = 0, squares = 0, minimum = HUGE_VAL, maximum = -HUGE_VAL;
    for (LONG j = 0; j < bins && j < static_cast<LONG>(old.size()); ++j) {
        const double v = (j + 0.5) * width + lo + delta;
        // A whole number of pixels in 32 bits: a negative count (from a stored histogram) would
        // take pixels away and could leave no pixel to divide the mean by.
        const double count = std::trunc(std::clamp(old[j], 0.0, 2147483647.0));
        if (!(v >= 0.0) || count == 0.0)
            continue;
        const double at = high > low ? std::floor((v - low) / (high - low) * bins) : 0.0;
        moved[static_cast<size_t>(std::clamp(at, 0.0, bins - 1.0))] += count;
        n += count;
        sum += count * v;
        squares += count * v * v;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
    MovedHistogram result;
    ThrowIfFailed(CreateRunningObject(CLSID_RasterHistogram, IID_IRasterHistogram, result.histogram.PutVoid()));
    Variant movedCounts;
    VariantFromVector(moved, VT_R8, &movedCounts);
    ThrowIfFailed(result.histogram.As<IRasterHistogramImpl>()->Init(bins, low, high, 0, movedCounts));
    ThrowIfFailed(CreateRunningObject(CLSID_RasterStatistics, IID_IRasterStatistics, result.statistics.PutVoid()));
    if (n > 0) {
        const double mean = sum / n;
        result.statistics->put_Minimum(minimum);
        result.statistics->put_Maximum(maximum);
        result.statistics->put_Mean(mean);
        result.statistics->put_StandardDeviation(std::sqrt(std::max(0.0, squares / n - mean * mean)));
    }
    return result;
}

}  // namespace

// ---- PansharpeningFunction ----------------------------------------------------------------------

PansharpeningFunction::PansharpeningFunction(IUnknown* outer) : KeyPassingFunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT PansharpeningFunction::get_ProcessingCost(double* cost)
{
    return GetOut(c_processingCost, cost);
}

HRESULT PansharpeningFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IPansharpeningFunctionArguments2>(
        arguments, [&](IPansharpeningFunctionArguments2* typed) { return BindSteps(typed); });
}

HRESULT PansharpeningFunction::BindGramSchmidt(IPansharpeningFunctionArguments2* arguments, const VARIANT& quickOpen)
{
    if (!m_gramSchmidt &&
        FAILED(CreateRunningObject(CLSID_PanSharpenGramSchmidtFunction, IID_IRasterFunction, m_gramSchmidt.PutVoid())))
        return E_OUTOFMEMORY;
    if (!m_gramSchmidt)
        return E_OUTOFMEMORY;
    auto gsArguments =
        CreateObject<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
    auto generic = QueryTo<IRasterFunctionArguments>(gsArguments.Get());
    generic->PutValue(BString(c_AllowQuickOpen), quickOpen);
    ComPtr<IUnknown> pan, ms;
    ComPtr<IDoubleArray> weights;
    arguments->get_PanImage(pan.Put());
    gsArguments->putref_PanImage(pan.Get());
    arguments->get_MSImage(ms.Put());
    gsArguments->putref_MSImage(ms.Get());
    if (SUCCEEDED(arguments->get_Weights(weights.Put())) && weights)
        gsArguments->putref_Weights(weights.Get());
    Variant enforce;
    enforce.vt = VT_BOOL;
    enforce.boolVal = VARIANT_FALSE;
    if (NamedValue(arguments, c_EnforceGlobal, &enforce) == S_OK)
        generic->PutValue(BString(c_EnforceGlobal), enforce);
    return m_gramSchmidt->Bind(gsArguments.Get());
}

// The images of a binding, opened, and the pan's grid, which the sharpened bands take.
struct PansharpeningFunction::Images {
    ComPtr<IRaster> pan;
    ComPtr<IRaster> infrared;
    ComPtr<IRaster> ms;
    ComPtr<IEnvelope> panExtent;
    LONG panWidth = 0;
    LONG panHeight = 0;
};

HRESULT PansharpeningFunction::BindSteps(IPansharpeningFunctionArguments2* arguments)
{
    Variant quickOpen;
    NamedValue(arguments, c_AllowQuickOpen, &quickOpen);
    HRESULT hr = BindType(arguments, quickOpen);
    if (SUCCEEDED(hr))
        hr = TakeWeights(arguments);
    if (FAILED(hr))
        return hr;
    const ComPtr<IPansharpeningFilter2> filter = MakeFilter(arguments);
    Images images;
    ComPtr<IRaster> toBind;
    if (FAILED(hr = OpenImages(arguments, !IsQuickOpen(quickOpen), filter.Get(), &images)) ||
        FAILED(hr = RasterOnPanGrid(images, filter.Get(), &toBind)))
        return hr;
    ResampleWhenGeoreferenced(images);
    if (FAILED(hr = BindHelper(arguments, toBind.Get(), filter.Get())))
        return hr;
    m_msRaster = images.ms;
    m_panRaster = images.pan;
    return S_OK;
}

HRESULT PansharpeningFunction::BindType(IPansharpeningFunctionArguments2* arguments, const VARIANT& quickOpen)
{
    // A type that names no method (or is stored as no number) is refused: the filter has no method
    // for it and would hand out the MS bands unsharpened, as if they were sharpened.
    toviPansharpeningType type = toviPansharpeningWeightedBrovey;
    if (FAILED(arguments->get_PansharpeningType(&type)) || type < toviPansharpeningIHS ||
        type > toviPansharpeningGramSchmidt)
        return E_INVALIDARG;
    m_type = type;
    m_bindingReplaced = true;
    if (m_type == toviPansharpeningGramSchmidt)
        return BindGramSchmidt(arguments, quickOpen);
    m_gramSchmidt.Reset();
    return S_OK;
}

HRESULT PansharpeningFunction::TakeWeights(IPansharpeningFunctionArguments2* arguments)
{
    ComPtr<IDoubleArray> weights;
    arguments->get_Weights(weights.Put());
    if (!weights)
        return E_INVALIDARG;
    LONG count = 0;
    ThrowIfFailed(weights->get_Count(&count));
    if (count < 4)
        return S_OK;
    std::array<double, 4> w{};
    for (LONG i = 0; i < 4; ++i)
        ThrowIfFailed(weights->get_Element(i, &w[i]));
    // Weights that cannot be normalised (a NaN, a negative one, all zero) leave the previous ones,
    // all four: storing the zero sum as the fourth weight first would leave weights that no
    // longer sum to 1.
    if (!std::all_of(w.begin(), w.end(), [](double v) { return v >= 0.0; }))
        return S_OK;
    const double sum = ((w[0] + w[1]) + w[2]) + w[3];
    // An infinite weight (or a sum too large for a double) would reach the filter normalised to
    // NaN or to zeros.
    if (!std::isfinite(sum))
        return E_INVALIDARG;
    if (sum > 0.0)
        for (size_t i = 0; i < 4; ++i)
            m_weights[i] = w[i] / sum;
    return S_OK;
}

ComPtr<IPansharpeningFilter2> PansharpeningFunction::MakeFilter(IPansharpeningFunctionArguments2* arguments) const
{
    auto filter = CreateObject<IPansharpeningFilter2>(CLSID_PansharpeningFilter);
    filter->put_PansharpeningType(m_type);
    filter->PutWeights(m_weights[0], m_weights[1], m_weights[2], m_weights[3]);
    double maximumCellSize = 0.0;
    arguments->get_MaximumPansharpeningCellsize(&maximumCellSize);
    filter->put_MaximumPansharpeningCellsize(maximumCellSize);
    return filter;
}

// The height found in the pan image's chain is imposed on the infrared and MS images' chains
// before each is opened.
HRESULT PansharpeningFunction::OpenImages(IPansharpeningFunctionArguments2* arguments, bool synchronize,
                                          IPansharpeningFilter2* filter, Images* images)
{
    double constantZ = NumericConstants::TheNaN;
    ComPtr<IUnknown> panImage, infraredImage, msImage;
    HRESULT hr = S_OK;
    arguments->get_PanImage(panImage.Put());
    if (panImage && synchronize)
        SynchronizeConstantZ(panImage.Get(), constantZ);
    if (FAILED(hr = BasicFunction::Open(panImage.Get(), images->pan.Put())) || !images->pan)
        return FAILED(hr) ? hr : E_INVALIDARG;
    filter->putref_PanImage(images->pan.Get());
    ComPtr<IRasterProps> panProps;
    if (FAILED(hr = RequireInterface(images->pan.Get(), &panProps)))
        return hr;
    ThrowIfFailed(panProps->get_Extent(images->panExtent.Put()));
    ThrowIfFailed(panProps->get_Width(&images->panWidth));
    ThrowIfFailed(panProps->get_Height(&images->panHeight));

    arguments->get_InfraredImage(infraredImage.Put());
    if (synchronize && !std::isnan(constantZ))
        SynchronizeConstantZ(infraredImage.Get(), constantZ);
    if (infraredImage && BasicFunction::Open(infraredImage.Get(), images->infrared.Put()) == S_OK && images->infrared)
        filter->putref_InfraredImage(images->infrared.Get());
    else
        images->infrared.Reset();

    arguments->get_MSImage(msImage.Put());
    if (!std::isnan(constantZ))
        SynchronizeConstantZ(msImage.Get(), constantZ);
    if (FAILED(hr = BasicFunction::Open(msImage.Get(), images->ms.Put())) || !images->ms)
        return FAILED(hr) ? hr : E_INVALIDARG;
    if (ComPtr<IRaster> reduced = RecreateRaster(images->ms.Get()))
        images->ms = reduced;
    if (!images->infrared)
        CopyXform(images->pan.Get(), images->ms.Get());
    return S_OK;
}

// The raster the helper is bound to: the MS raster on the pan's grid, with the filter attached;
// for Gram-Schmidt a copy of it, which the Gram-Schmidt function's reads stand in for.
HRESULT PansharpeningFunction::RasterOnPanGrid(const Images& images, IPansharpeningFilter2* filter,
                                               ComPtr<IRaster>* toBind) const
{
    const bool gramSchmidt = m_type == toviPansharpeningGramSchmidt;
    *toBind = images.ms;
    HRESULT hr = S_OK;
    if (gramSchmidt) {
        ComPtr<IClone> clonable, copy;
        if (FAILED(hr = RequireInterface(images.ms.Get(), &clonable)))
            return hr;
        ThrowIfFailed(clonable->Clone(copy.Put()));
        ComPtr<IRaster> cloned;
        if (FAILED(hr = RequireInterface(copy.Get(), &cloned)))
            return hr;
        *toBind = cloned;
        CopyXform(images.pan.Get(), toBind->Get());
    }
    ComPtr<IRasterProps> props;
    ComPtr<IPixelOperation> operation;
    if (FAILED(hr = RequireInterface(toBind->Get(), &props)) ||
        (!gramSchmidt && FAILED(hr = RequireInterface(toBind->Get(), &operation))))
        return hr;
    ThrowIfFailed(props->put_Width(images.panWidth));
    ThrowIfFailed(props->put_Height(images.panHeight));
    ThrowIfFailed(props->put_Extent(images.panExtent.Get()));
    // A filter replaces the one attached before; it is never chained onto it.
    if (!gramSchmidt)
        ThrowIfFailed(operation->putref_PixelFilter(QueryTo<IPixelFilter>(filter).Get()));
    return S_OK;
}

// The helper resamples when any image is georeferenced; their heights are then the pan's.
void PansharpeningFunction::ResampleWhenGeoreferenced(const Images& images)
{
    bool georeferenced = false;
    IRaster* infrared = images.infrared ? images.infrared.Get() : images.ms.Get();
    for (IRaster* raster : {images.pan.Get(), images.ms.Get(), infrared}) {
        ComPtr<ISpatialReference> reference;
        if (auto rasterProps = QueryTo<IRasterProps>(raster))
            rasterProps->get_SpatialReference(reference.Put());
        ComPtr<IGeodataXform> xform;
        if (auto raster2 = QueryTo<IRaster2>(raster))
            raster2->get_GeodataXform(xform.Put());
        georeferenced = georeferenced || IsKnown(reference.Get()) || (xform && !QueryTo<IIdentityXform>(xform.Get()));
    }
    m_helper->put_Resampling(georeferenced ? VARIANT_TRUE : VARIANT_FALSE);
    if (georeferenced) {
        CopyConstantZ(images.pan.Get(), images.ms.Get());
        if (images.infrared)
            CopyConstantZ(images.pan.Get(), images.infrared.Get());
    }
}

HRESULT PansharpeningFunction::BindHelper(IPansharpeningFunctionArguments2* arguments, IRaster* toBind,
                                          IPansharpeningFilter2* filter)
{
    const HRESULT hr = m_helper->Bind(toBind);
    if (FAILED(hr) || m_type == toviPansharpeningGramSchmidt)
        return hr;
    // The helper reads a clone of what it was bound to, and a clone does not take over a
    // raster's filter: the clone gets the filter too.
    ComPtr<IRaster> bound;
    ThrowIfFailed(m_helper->get_Raster(bound.Put()));
    if (auto boundOperation = QueryTo<IPixelOperation>(bound.Get()))
        ThrowIfFailed(boundOperation->putref_PixelFilter(QueryTo<IPixelFilter>(filter).Get()));
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
    VARIANT_BOOL keep = VARIANT_TRUE;
    arguments->get_KeepStatsHistogram(&keep);
    if (keep)
        RecomputeStatsHistogram(filter, info.Get());
    else
        RemoveColormapStatsHistograms(info.Get());
    return S_OK;
}

HRESULT PansharpeningFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_valid != 0, {.unbound = E_INVALIDARG}, [&] {
        return m_gramSchmidt ? m_gramSchmidt->Read(topLeft, raster, block)
                             : BasicFunction::Read(topLeft, raster, block);
    });
}

HRESULT PansharpeningFunction::RecomputeStatsHistogram(IPansharpeningFilter2* filter, IRasterInfo* info)
{
    if (!filter || !info)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IRaster> pan;
        filter->get_PanImage(pan.Put());
        auto panBands = QueryTo<IRasterBandCollection>(pan.Get());
        if (!panBands)
            return S_OK;
        // Bind goes on whatever this answers: a missing piece is reported by its debug line alone
        // and leaves the description as the helper built it.
        ComPtr<IRasterBand> first;
        const HRESULT item = panBands->Item(0, first.Put());
        if (FAILED(item) || !first) {
            DebugQueryInterfaceFailed(IID_IRasterBand, FAILED(item) ? item : E_POINTER);
            return S_OK;
        }
        ComPtr<IRasterInfo2> info2;
        if (FAILED(RequireInterface(info, &info2)))
            return S_OK;
        ComPtr<IRasterStatistics> panStatistics;
        VARIANT_BOOL has = VARIANT_FALSE;
        if (FAILED(first->HasStatistics(&has)) || !has || FAILED(first->get_Statistics(panStatistics.Put())) ||
            !panStatistics)
            return RemoveColormapStatsHistograms(info);
        double panMinimum = 0, panMaximum = 0, panMean = 0;
        panStatistics->get_Minimum(&panMinimum);
        panStatistics->get_Maximum(&panMaximum);
        panStatistics->get_Mean(&panMean);

        LONG n = 0;
        ThrowIfFailed(info->get_BandCount(&n));
        // The filter transforms the means of the first four bands and always writes the first
        // three places: the others keep their means, a change of 0, and are rebuilt all the same.
        std::vector<double> means(static_cast<size_t>(std::max<LONG>(n, 3)), 0.0);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRasterStatistics> statistics;
            if (FAILED(info2->get_Statistics(i, statistics.Put())) || !statistics)
                return RemoveColormapStatsHistograms(info);
            statistics->get_Mean(&means[i]);
        }
        const std::vector<double> old = means;
        filter->TransformBandMeans(panMean, &means[0], &means[1], &means[2], n >= 4 ? &means[3] : nullptr);
        double change = 0.0;
        for (LONG i = 0; i < n; ++i) {
            means[i] -= old[i];
            change += std::fabs(means[i]);
        }
        // A mean change that is no number (a stored mean that is NaN or infinite) gives no place
        // to move a histogram to: moved by it, every bin would drop out and the band be described
        // by an empty histogram over a NaN range. Such statistics are dropped, as missing ones are.
        if (!std::isfinite(change))
            return RemoveColormapStatsHistograms(info);
        if (c_negligibleMeanChange > std::fabs(change / n) / (panMaximum - panMinimum))
            return S_OK;
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRasterHistogram> histogram;
            if (FAILED(info2->get_Histogram(i, histogram.Put())) || !histogram)
                return RemoveColormapStatsHistograms(info);
            const MovedHistogram moved = MoveHistogram(histogram.Get(), means[i]);
            ThrowIfFailed(info2->putref_Statistics(i, moved.statistics.Get()));
            ThrowIfFailed(info2->putref_Histogram(i, moved.histogram.Get()));
        }
        return S_OK;
    });
}

// ---- Key properties: the dataset's from the pan side, the bands' from the MS side ----

HRESULT PansharpeningFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    return GuardedCall([&] { return PassedProperty(PanKeyProperties().Get(), name, value); });
}

HRESULT PansharpeningFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] { return PassedProperties(PanKeyProperties().Get(), names, values); });
}

HRESULT PansharpeningFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return GuardedCall([&] { return PassedBandProperty(MSKeyProperties().Get(), name, band, value, true); });
}

HRESULT PansharpeningFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return GuardedCall([&] { return PassedBandProperties(MSKeyProperties().Get(), band, names, values); });
}

ComPtr<IRasterKeyProperties> PansharpeningFunction::PanKeyProperties()
{
    return ImageKeyProperties(m_panRaster.Get(), m_arguments.Get(), &IPansharpeningFunctionArguments::get_PanImage);
}

ComPtr<IRasterKeyProperties> PansharpeningFunction::MSKeyProperties()
{
    return ImageKeyProperties(m_msRaster.Get(), m_arguments.Get(), &IPansharpeningFunctionArguments::get_MSImage);
}

// ---- PansharpeningFunctionArguments ----------------------------------------------------------------

PansharpeningFunctionArguments::PansharpeningFunctionArguments(IUnknown* outer)
    : PansharpeningFunctionArgumentsBase(outer, toviGravonVersion4)
{
    if (ComPtr<IDoubleArray> weights = DefaultWeights())
        PutObject(c_weights, weights.Get());
    PutNumber(c_type, toviPansharpeningWeightedBrovey);
}
HRESULT PansharpeningFunctionArguments::get_PansharpeningType(toviPansharpeningType* type)
{
    return GetNumberIfRead(c_type, type);
}

HRESULT PansharpeningFunctionArguments::putref_Weights(IDoubleArray* weights)
{
    return weights ? PutObject(c_weights, weights) : E_INVALIDARG;
}

HRESULT PansharpeningFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    toviPansharpeningType type = toviPansharpeningWeightedBrovey;
    get_PansharpeningType(&type);
    if (!stream || AfStreamGetDocumentVersion(stream) != toviGravonVersion4 || type != toviPansharpeningGramSchmidt)
        return BasicFunctionArguments::Save(stream, clearDirty);
    // The values written are swapped in for the save alone; afterwards the object holds exactly
    // what it held before, no weights included: a save must not change what it saves, and left
    // with the default weights an object that had none would bind where before it was refused.
    Variant weights;
    const bool hadWeights = BasicFunctionArguments::GetValue(BString(c_weights.name), &weights) == S_OK;
    if (ComPtr<IDoubleArray> defaults = DefaultWeights())
        PutObject(c_weights, defaults.Get());
    PutNumber(c_type, toviPansharpeningWeightedBrovey);
    const HRESULT hr = BasicFunctionArguments::Save(stream, clearDirty);
    if (hadWeights)
        PutValue(c_weights.name, weights);
    else
        Remove(c_weights.name);
    PutNumber(c_type, toviPansharpeningGramSchmidt);
    return hr;
}
