#include "functions/local/ThresholdFunction.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr LONG c_referenceProperties = 12;
// The side of the estimation's sample, in cells.
constexpr LONG c_sampleSide = 1000;

LONG CountOf(IDoubleArray* array)
{
    LONG count = 0;
    return array && SUCCEEDED(array->get_Count(&count)) ? count : 0;
}

LONG CountOf(IArray* array)
{
    LONG count = 0;
    return array && SUCCEEDED(array->get_Count(&count)) ? count : 0;
}

bool IsThresholdType(rstPixelType type) { return type >= PT_U1 && type <= PT_DOUBLE && type != PT_CHAR; }

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void Threshold(const TIn* __restrict in, TOut* __restrict out, size_t count, double threshold)
{
    for (size_t n = 0; n < count; ++n)
        out[n] = static_cast<TOut>(threshold <= static_cast<double>(in[n]) ? 1 : 0);
}

// Otsu's threshold of a histogram: the centre of the last bin of the lower class of the split with
// the greatest between-class variance, the lowest such split on ties. 0.0 when no split has a
// variance above 0 (no bins, no counts, every count in one bin).
double OtsuThreshold(IRasterHistogram* histogram, IBinFunction* bins)
{
    Variant counts;
    ThrowIfFailed(histogram->get_Counts(&counts));
    const std::vector<double> count = VectorFromVariant<double>(counts, {VT_R8});
    std::vector<double> centre(count.size());
    double total = 0, sum = 0;
    for (size_t k = 0; k < count.size(); ++k) {
        double low = 0, high = 0;
        ThrowIfFailed(bins->GetBin(static_cast<LONG>(k), &low, &high));
        centre[k] = (low + high) * 0.5;
        total += count[k];
        sum += count[k] * centre[k];
    }
    double best = 0, chosen = 0, lowerCount = 0, lowerSum = 0;
    for (size_t k = 0; k < count.size(); ++k) {
        lowerCount += count[k];
        if (lowerCount <= 0)
            continue;
        const double upperCount = total - lowerCount;
        if (upperCount <= 0)
            break;
        lowerSum += count[k] * centre[k];
        const double gap = lowerSum / lowerCount - (sum - lowerSum) / upperCount;
        const double variance = lowerCount * upperCount * gap * gap;
        if (variance > best) {
            best = variance;
            chosen = centre[k];
        }
    }
    return chosen;
}

// A raster on the frame the estimation samples: at most c_sampleSide cells a side, a centred
// window of the input's cells, or (with pyramid levels) the whole extent at a coarser cell size.
HRESULT SampleOf(IRaster* input, LONG pyramidLevels, ComPtr<IRaster>* sample)
{
    ComPtr<IClone> clone;
    ComPtr<IClone> made;
    ThrowIfFailed(RequireInterface(input, &clone));
    ThrowIfFailed(clone->Clone(made.Put()));
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(made.Get(), &props));
    ThrowIfFailed(RequireInterface(made.Get(), sample));
    double cell = 0;
    ComPtr<IRasterDataset> dataset;
    ComPtr<IRaster2> located = QueryTo<IRaster2>(input);
    if (located && SUCCEEDED(located->get_RasterDataset(dataset.Put())))
        if (ComPtr<IMultiresolutionRasterDataset> levels = QueryTo<IMultiresolutionRasterDataset>(dataset.Get())) {
            double finest = 0;
            levels->QueryCellSizes(&finest, &cell);
        }
    LONG width = 0, height = 0;
    ThrowIfFailed(props->get_Width(&width));
    ThrowIfFailed(props->get_Height(&height));
    if (cell == 0 && pyramidLevels >= 1) {
        const double f = std::max(1.0, std::min(width / double{c_sampleSide}, height / double{c_sampleSide}));
        ThrowIfFailed(props->put_Width(static_cast<LONG>(width / f + 0.5)));
        return props->put_Height(static_cast<LONG>(height / f + 0.5));
    }
    if (width <= c_sampleSide && height <= c_sampleSide)
        return S_OK;
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    const double cellX = cell == 0 ? (xMax - xMin) / width : cell, cellY = cell == 0 ? (yMax - yMin) / height : cell;
    const LONG w = std::min(width, c_sampleSide), h = std::min(height, c_sampleSide);
    const double xCentre = (xMin + xMax) / 2, yCentre = (yMin + yMax) / 2;
    ThrowIfFailed(extent->PutCoords(xCentre - w * cellX / 2, yCentre - h * cellY / 2, xCentre + w * cellX / 2,
                                    yCentre + h * cellY / 2));
    ThrowIfFailed(props->put_Width(w));
    ThrowIfFailed(props->put_Height(h));
    return props->put_Extent(extent.Get());
}

}  // namespace

// ---- ThresholdFunction --------------------------------------------------------------------------

ThresholdFunction::ThresholdFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT ThresholdFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IThresholdFunctionArguments>(arguments, [&](IThresholdFunctionArguments* typed) -> HRESULT {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input;
        BasicFunction::Open(value.Get(), input.Put());
        if (!input)
            return E_INVALIDARG;
        toviRasterThresholdType type = toviThresholdOtsu;
        typed->get_ThresholdType(&type);
        ComPtr<IDoubleArray> thresholds;
        ComPtr<IArray> histograms;
        typed->get_Thresholds(thresholds.Put());
        typed->get_Histograms(histograms.Put());
        if (CountOf(thresholds.Get()) == 0)
            thresholds = m_thresholds;
        if (CountOf(histograms.Get()) == 0)
            histograms = m_histograms;

        ComPtr<IRasterInfo> info;
        const HRESULT hr = BindInput(input.Get(), c_referenceProperties, true, &info, &m_inputType);
        if (FAILED(hr))
            return hr;
        // From here on the new type, thresholds and histograms are held, also by a binding that
        // is then refused.
        m_thresholdType = type;
        m_thresholds = thresholds;
        m_histograms = histograms;
        if (type == toviThresholdGiven && CountOf(thresholds.Get()) == 0)
            return E_INVALIDARG;
        if (type != toviThresholdGiven && CountOf(histograms.Get()) == 0) {
            // The input's own histograms, when every band has one.
            LONG bands = 0;
            ThrowIfFailed(info->get_BandCount(&bands));
            auto own = CreateObject<IArray>(CLSID_Array);
            ComPtr<IRasterInfo2> described;
            ThrowIfFailed(RequireInterface(info.Get(), &described));
            bool complete = bands > 0;
            for (LONG b = 0; complete && b < bands; ++b) {
                ComPtr<IRasterHistogram> histogram;
                described->get_Histogram(b, histogram.Put());
                complete = complete && histogram;
                ThrowIfFailed(own->Add(histogram.Get()));
            }
            if (complete)
                m_histograms = own;
        }
        ThrowIfFailed(info->put_PixelType(PT_UCHAR));
        ThrowIfFailed(BasicFunction::PutMinimumMaximum(info.Get(), 0.0, 1.0));
        m_bound = true;
        return S_OK;
    });
}

HRESULT ThresholdFunction::Update()
{
    m_thresholds.Reset();
    m_histograms.Reset();
    m_estimationFailed = false;
    return BasicFunction::Update();
}

HRESULT ThresholdFunction::EstimateHistograms()
{
    if (m_estimationFailed)
        return E_FAIL;
    if (CountOf(m_histograms.Get()) > 0)
        return S_OK;
    m_estimationFailed = true;
    ComPtr<IRaster> input;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(m_helper->get_Raster(input.Put()));
    ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
    LONG levels = 0, bands = 0;
    ThrowIfFailed(info->get_MaximumPyramidLevel(&levels));
    ThrowIfFailed(info->get_BandCount(&bands));
    ComPtr<IRaster> sample;
    ThrowIfFailed(SampleOf(input.Get(), levels, &sample));
    auto results = CreateObject<IArray>(CLSID_Array);
    for (LONG b = 0; b < bands; ++b)
        ThrowIfFailed(results->Add(CreateObject<IUnknown>(CLSID_StatsHistogram).Get()));
    auto calculator = CreateObject<IRasterCalcStatsHistogram2>(CLSID_RasterCalcStatsHistogram);
    ThrowIfFailed(calculator->Compute(sample.Get(), results.Get()));
    // Every band the pass left incomplete gets a further pass over the whole array.
    for (LONG b = 0; b < bands; ++b) {
        ComPtr<IUnknown> element;
        ComPtr<IStatsHistogram3> result;
        ThrowIfFailed(results->get_Element(b, element.Put()));
        ThrowIfFailed(RequireInterface(element.Get(), &result));
        VARIANT_BOOL complete = VARIANT_TRUE;
        result->get_IsComplete(&complete);
        if (!complete)
            ThrowIfFailed(calculator->Compute(sample.Get(), results.Get()));
    }
    auto histograms = CreateObject<IArray>(CLSID_Array);
    for (LONG b = 0; b < bands; ++b) {
        ComPtr<IUnknown> element;
        ComPtr<IStatsHistogram> result;
        ComPtr<IRasterHistogram> histogram;
        ThrowIfFailed(results->get_Element(b, element.Put()));
        ThrowIfFailed(RequireInterface(element.Get(), &result));
        result->get_Histogram(histogram.Put());
        if (!histogram)
            return E_FAIL;
        ThrowIfFailed(histograms->Add(histogram.Get()));
    }
    m_histograms = histograms;
    m_estimationFailed = false;
    return S_OK;
}

HRESULT ThresholdFunction::ComputeThresholds()
{
    if (CountOf(m_thresholds.Get()) > 0)
        return S_OK;
    const LONG count = CountOf(m_histograms.Get());
    if (count == 0)
        return E_PENDING;
    // The thresholds are held only once every histogram gave one: a list cut short by a histogram
    // that cannot be split would serve the next Read, which would then succeed and threshold the
    // bands from that histogram on with another band's threshold.
    auto thresholds = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IRasterHistogram> histogram;
        ComPtr<IBinFunction> bins;
        ThrowIfFailed(m_histograms->get_Element(i, element.Put()));
        ThrowIfFailed(RequireInterface(element.Get(), &histogram));
        ThrowIfFailed(RequireInterface(element.Get(), &bins));
        ThrowIfFailed(thresholds->Add(OtsuThreshold(histogram.Get(), bins.Get())));
    }
    m_thresholds = thresholds;
    return S_OK;
}

std::vector<double> ThresholdFunction::Thresholds() const
{
    std::vector<double> values(static_cast<size_t>(CountOf(m_thresholds.Get())));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
        ThrowIfFailed(m_thresholds->get_Element(i, &values[i]));
    return values;
}

HRESULT ThresholdFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    std::vector<double> thresholds;
    auto accepts = [&](IPixelBlock3*, const BlockShape&) {
        // Histograms are wanted only to compute thresholds: estimating them beside held thresholds
        // would sample the input for nothing, and a failed estimation would then fail every read
        // although the thresholds it needs are there.
        HRESULT hr = CountOf(m_thresholds.Get()) > 0 ? S_OK : EstimateHistograms();
        if (SUCCEEDED(hr))
            hr = ComputeThresholds();
        if (FAILED(hr))
            return hr;
        thresholds = Thresholds();
        return S_OK;
    };
    return ReadBandForBand(topLeft, raster, block, m_bound, {}, {.inputType = m_inputType, .selectionRequired = false},
                           accepts, [&](const PlaneView& out, const InputPlane& in, LONG band) {
                               // A band beyond the held thresholds takes the last one, whichever bands
                               // are read with it (ComputeThresholds holds at least one); carrying the
                               // threshold of the band read before would give such a band, read alone,
                               // the threshold 0.
                               const LONG last = static_cast<LONG>(thresholds.size()) - 1;
                               const double threshold = thresholds[static_cast<size_t>(std::clamp<LONG>(band, 0, last))];
                               // A pixel type the kernel lacks is answered band by band, once the band has
                               // taken the input's validity.
                               if (!IsThresholdType(out.type) || !IsThresholdType(m_inputType))
                                   return E_NOTIMPL;
                               return VisitRealPixelTypes(out.type, m_inputType, [&](auto outTag, auto inTag) {
                                   Threshold(static_cast<const typename decltype(inTag)::Value*>(in.pixels),
                                             static_cast<typename decltype(outTag)::Value*>(out.pixels),
                                             out.PixelCount(), threshold);
                                   return S_OK;
                               });
                           });
}

HRESULT ThresholdFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    const HRESULT hr = SaveObject(m_thresholds.Get(), stream, clearDirty);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ThresholdFunction::LoadOwn(IStream* stream, short)
{
    ComPtr<IUnknown> loaded;
    const HRESULT hr = LoadObject(loaded.PutVoid(), IID_IUnknown, stream);
    if (FAILED(hr))
        return hr;
    // An object that is no double array leaves no thresholds; the load goes on.
    m_thresholds.Reset();
    if (loaded)
        RequireInterfaceQuietRefusal(loaded.Get(), &m_thresholds);
    return S_OK;
}

// ---- ThresholdFunctionArguments -----------------------------------------------------------------

HRESULT ThresholdFunctionArguments::get_Histograms(IArray** histograms)
{
    if (!histograms)
        return E_POINTER;
    *histograms = nullptr;
    return GuardedCall([&] {
        ComPtr<IUnknown> stored;
        GetObject(c_histograms, stored.Put());
        if (!stored)
            return S_FALSE;
        if (QueryTo<IRasterHistogram>(stored.Get()) || QueryTo<IVariantArray>(stored.Get())) {
            auto array = CreateObject<IArray>(CLSID_Array);
            if (ComPtr<IVariantArray> variants = QueryTo<IVariantArray>(stored.Get())) {
                LONG count = 0;
                ThrowIfFailed(variants->get_Count(&count));
                for (LONG i = 0; i < count; ++i) {
                    Variant element;
                    ThrowIfFailed(variants->get_Element(i, &element));
                    ThrowIfFailed(array->Add(element.vt == VT_UNKNOWN ? element.punkVal : nullptr));
                }
            } else {
                ThrowIfFailed(array->Add(stored.Get()));
            }
            *histograms = array.Detach();
            return S_OK;
        }
        return stored->QueryInterface(IID_IArray, reinterpret_cast<void**>(histograms));
    });
}

