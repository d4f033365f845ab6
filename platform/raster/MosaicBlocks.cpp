/*
 * Combines raster blocks pixel by pixel under validity masks, snaps extents to a cell grid, and
 * merges the statistics and histograms of two parts. A call with an operator code turns the pixel
 * type into a tag, MosaicByCode picks the combining functor, and CombineRows runs it over each row
 * of the overlap; a call with an operator object passes the whole block on after the argument
 * checks. AggregateHistogramStatistics reads both parts and checks that their bins agree before it
 * builds anything. Its helpers report failures by throwing, so they have to run inside
 * GuardedCall.
 */
#include "platform/raster/MosaicBlocks.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/MosaicOperatorLoop.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"
#include "platform/win/oleauto.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace platform {
namespace {

// Zero sizes pass: the overlap is then empty and the row walk ends before it touches a pixel.
bool BadWindow(const MosaicWindow& w)
{
    return w.sourceWidth < 0 || w.sourceHeight < 0 || w.targetWidth < 0 || w.targetHeight < 0;
}

// How a valid source value s meets the target value t; targetValid says whether t holds one.
// Each is a type of its own, so that the pixel loop inlines it.
struct First {
    template <class T>
    void operator()(T& t, T s, bool targetValid) const
    {
        if (!targetValid)
            t = s;
    }
};
struct Last {
    template <class T>
    void operator()(T& t, T s, bool) const
    {
        t = s;
    }
};
struct Minimum {
    template <class T>
    void operator()(T& t, T s, bool targetValid) const
    {
        // The value under an invalid target pixel is left out of the comparison, as it could
        // otherwise win over the source.
        t = targetValid ? std::min(t, s) : s;
    }
};
struct Maximum {
    template <class T>
    void operator()(T& t, T s, bool targetValid) const
    {
        t = targetValid ? std::max(t, s) : s;
    }
};
template <class Tag>
struct Sum {
    using T = typename Tag::Value;
    void operator()(T& t, T s, bool targetValid) const
    {
        // Integer sums are formed in double and brought back by StorePixel, so they saturate
        // instead of wrapping: 200 + 100 in an unsigned byte gives 255. Floating-point sums stay
        // in their own type.
        if constexpr (Tag::isInteger)
            t = targetValid ? StorePixel<Tag>(static_cast<double>(t) + static_cast<double>(s)) : s;
        else
            t = targetValid ? static_cast<T>(t + s) : s;
    }
};

// Runs combine over every valid source pixel of the overlap, a row at a time: every pixel of a
// row is combined and the result kept where the source is valid, a select without a branch.
template <class T, class Combine>
TOVI_KERNEL_TARGETS void CombineRows(const MosaicWindow& w, const T* source, const BYTE* sourceMask, T* target,
                                     BYTE* targetMask, Combine combine)
{
    ForEachOverlapRow(w.column, w.row, w.sourceWidth, w.sourceHeight, w.targetWidth, w.targetHeight, sourceMask,
                      targetMask,
                      [&](size_t s, size_t t, size_t count, const BYTE* sourceCells, BYTE* targetCells)
                          TOVI_KERNEL_LAMBDA {
                              // The __restrict qualifiers promise the compiler that source and
                              // target pixels do not overlap; a caller that passes overlapping
                              // blocks breaks that promise.
                              const T* __restrict in = source + s;
                              T* __restrict out = target + t;
                              for (size_t i = 0; i < count; ++i) {
                                  T value = out[i];
                                  // Runs for invalid source pixels too, on the local copy, so a
                                  // functor may change nothing but its first argument.
                                  combine(value, in[i], targetCells[i] != 0);
                                  // Writes the old value back where the source is invalid, which
                                  // keeps the loop free of branches.
                                  out[i] = sourceCells[i] ? value : out[i];
                                  // The cells are 0xFF or 0, so OR adds the source's validity and
                                  // never clears the target's. ForEachOverlapRow packs the result
                                  // back into the target mask.
                                  targetCells[i] |= sourceCells[i];
                              }
                          });
}

template <class Tag>
HRESULT MosaicByCode(const MosaicWindow& w, LONG code, const void* sourcePixels, const BYTE* sourceMask,
                     void* targetPixels, BYTE* targetMask)
{
    using T = typename Tag::Value;
    const auto* source = static_cast<const T*>(sourcePixels);
    auto* target = static_cast<T*>(targetPixels);
    switch (code) {
    case MT_FIRST: CombineRows(w, source, sourceMask, target, targetMask, First{}); return S_OK;
    case MT_LAST: CombineRows(w, source, sourceMask, target, targetMask, Last{}); return S_OK;
    case MT_MIN: CombineRows(w, source, sourceMask, target, targetMask, Minimum{}); return S_OK;
    case MT_MAX: CombineRows(w, source, sourceMask, target, targetMask, Maximum{}); return S_OK;
    case MT_SUM: CombineRows(w, source, sourceMask, target, targetMask, Sum<Tag>{}); return S_OK;
    // Reached before any pixel is visited, so target and mask are unchanged.
    default: return S_FALSE;
    }
}

// Statistics of one part, with the weight it carries.
struct Part {
    ComPtr<IRasterStatistics> statistics;
    ComPtr<IRasterHistogram> histogram;
    // The minimum, maximum, mean and deviation below mean something only when this is set;
    // otherwise they stay at zero.
    bool valid = false;
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    std::vector<double> counts;
    // Sum of counts, used as the weight of this part; zero when there is no usable histogram.
    double total = 0;
};

// An empty result stands for a missing histogram, a failed call, or counts that are not an array
// of doubles. The callers use it as their test for having no histogram.
std::vector<double> CountsOf(IRasterHistogram* histogram)
{
    std::vector<double> counts;
    VARIANT value;
    VariantInit(&value);
    if (histogram && SUCCEEDED(histogram->get_Counts(&value)) && value.vt == (VT_ARRAY | VT_R8) && value.parray) {
        const auto* data = static_cast<const double*>(value.parray->pvData);
        counts.assign(data, data + value.parray->rgsabound[0].cElements);
    }
    VariantClear(&value);
    return counts;
}

HRESULT ReadPart(IRasterStatisticsArray* statistics, IRasterHistogramArray* histograms, LONG index, Part* part)
{
    // A failing call throws, while an element that is null is accepted and leaves the part without
    // valid statistics.
    ThrowIfFailed(statistics->get_Element(index, part->statistics.Put()));
    ThrowIfFailed(histograms->get_Element(index, part->histogram.Put()));
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (part->statistics && SUCCEEDED(part->statistics->get_IsValid(&valid)) && valid) {
        part->valid = true;
        part->statistics->get_Minimum(&part->minimum);
        part->statistics->get_Maximum(&part->maximum);
        part->statistics->get_Mean(&part->mean);
        part->statistics->get_StandardDeviation(&part->deviation);
    }
    part->counts = CountsOf(part->histogram.Get());
    for (double c : part->counts)
        part->total += c;
    return S_OK;
}

// Bin count and both limits must match exactly, without a tolerance. A histogram that does not
// offer IRasterHistogramImpl counts as different, which AddedHistograms relies on.
bool SameBins(IRasterHistogram* a, IRasterHistogram* b)
{
    auto ia = QueryTo<IRasterHistogramImpl>(a), ib = QueryTo<IRasterHistogramImpl>(b);
    LONG na = 0, nb = 0;
    double lowA = 0, highA = 0, lowB = 0, highB = 0;
    return ia && ib && SUCCEEDED(ia->QueryBinInfo(&na, &lowA, &highA)) &&
           SUCCEEDED(ib->QueryBinInfo(&nb, &lowB, &highB)) && na == nb && lowA == lowB && highA == highB;
}

ComPtr<IRasterStatistics> Combined(const Part& a, const Part& b)
{
    // When neither part is valid, this returns the first part's statistics as they are, which may
    // be null.
    if (!b.valid)
        return a.statistics;
    if (!a.valid)
        return b.statistics;
    // Histogram totals serve as weights only when both parts have one; a total set against a plain
    // 1.0 would let one part swamp the other.
    const double wa = a.total > 0 && b.total > 0 ? a.total : 1.0;
    const double wb = a.total > 0 && b.total > 0 ? b.total : 1.0;
    const double mean = (wa * a.mean + wb * b.mean) / (wa + wb);
    // Averages the mean squares, from which the squared mean is taken off below. With totals 100
    // and 300, means 10 and 20 and deviations of 2, the mean is 17.5 and the mean square (100 *
    // 104 + 300 * 404) / 400 = 329, so the deviation is sqrt(329 - 306.25), about 4.77. Averaging
    // the deviations would miss the distance between the means.
    const double square = (wa * (a.deviation * a.deviation + a.mean * a.mean) +
                           wb * (b.deviation * b.deviation + b.mean * b.mean)) /
                          (wa + wb);
    auto out = CreateObject<IRasterStatistics>(CLSID_RasterStatistics);
    ThrowIfFailed(out->put_Minimum(std::min(a.minimum, b.minimum)));
    ThrowIfFailed(out->put_Maximum(std::max(a.maximum, b.maximum)));
    ThrowIfFailed(out->put_Mean(mean));
    // Rounding can push the difference slightly below zero for nearly constant data; the clamp
    // keeps the root from becoming NaN.
    ThrowIfFailed(out->put_StandardDeviation(std::sqrt(std::max(0.0, square - mean * mean))));
    return out;
}

// Expects counts of equal length and equal bins when both parts have counts:
// AggregateHistogramStatistics checks this first, and the loop indexes both by the first one's
// size.
ComPtr<IRasterHistogram> AddedHistograms(const Part& a, const Part& b)
{
    if (b.counts.empty())
        return a.histogram;
    if (a.counts.empty())
        return b.histogram;
    LONG bins = 0;
    double low = 0, high = 0;
    // The interface is there, since SameBins has already obtained it from this histogram.
    ThrowIfFailed(QueryTo<IRasterHistogramImpl>(a.histogram.Get())->QueryBinInfo(&bins, &low, &high));
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(a.counts.size()));
    if (!array)
        throw E_OUTOFMEMORY;
    auto* sum = static_cast<double*>(array->pvData);
    for (size_t i = 0; i < a.counts.size(); ++i)
        sum[i] = a.counts[i] + b.counts[i];
    VARIANT counts;
    counts.vt = VT_ARRAY | VT_R8;
    counts.parray = array;
    auto out = CreateObject<IRasterHistogram>(CLSID_RasterHistogram);
    // The result is kept until VariantClear has freed the array, so that a failure does not leak
    // it.
    const HRESULT hr = QueryTo<IRasterHistogramImpl>(out.Get())->Init(bins, low, high, 0, counts);
    VariantClear(&counts);
    ThrowIfFailed(hr);
    return out;
}

}  // namespace

HRESULT Mosaic(const MosaicWindow& window, rstPixelType type, LONG code, const void* sourcePixels,
               const BYTE* sourceMask, void* targetPixels, BYTE* targetMask)
{
    if (!sourcePixels || !sourceMask || !targetPixels || !targetMask || BadWindow(window))
        return E_INVALIDARG;
    // Turns the run-time pixel type into a compile-time tag, so that each type gets its own
    // instance of the loops.
    return VisitRealPixelType(type, [&](auto tag) {
        return MosaicByCode<decltype(tag)>(window, code, sourcePixels, sourceMask, targetPixels, targetMask);
    });
}

HRESULT Mosaic(const MosaicWindow& window, rstPixelType type, IMosaicOperator* mosaicOperator,
               const void* sourcePixels, const BYTE* sourceMask, void* targetPixels, BYTE* targetMask)
{
    if (!mosaicOperator)
        return E_POINTER;
    if (!sourcePixels || !sourceMask || !targetPixels || !targetMask || BadWindow(window))
        return E_INVALIDARG;
    return mosaicOperator->Combine(window.column, window.row, window.sourceWidth, window.sourceHeight,
                                   window.targetWidth, window.targetHeight, type, sourcePixels, sourceMask,
                                   targetPixels, targetMask);
}

HRESULT Mosaic8(const MosaicWindow& window, LONG, const BYTE* sourcePixels, const BYTE* sourceMask,
                BYTE* targetPixels, BYTE* targetMask)
{
    return Mosaic(window, PT_UCHAR, MT_FIRST, sourcePixels, sourceMask, targetPixels, targetMask);
}

HRESULT SnapToCellSize(IEnvelope* extent, double cellX, double cellY, IPnt* origin)
{
    // Written as negated comparisons so that NaN is refused as well.
    if (!extent || !(cellX > 0.0) || !(cellY > 0.0) || !std::isfinite(cellX) || !std::isfinite(cellY))
        return E_INVALIDARG;
    return GuardedCall([&] {
        VARIANT_BOOL empty = VARIANT_TRUE;
        ThrowIfFailed(extent->get_IsEmpty(&empty));
        if (empty)
            return E_INVALIDARG;
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
        // Without an origin the grid passes through the upper-left corner, so the left and top
        // edges stay put and only the right and bottom edges can move.
        double ox = xMin, oy = yMax;
        if (origin)
            ThrowIfFailed(origin->QueryCoords(&ox, &oy));
        constexpr double tolerance = 1e-6;
        // With origin 0 and cell 10, an edge at 29 goes down to 20, but one at 29.9999999 goes to
        // 30, because the tolerance lifts 2.99999999 past 3. Without it, rounding noise would add
        // a whole cell.
        const auto down = [](double value, double o, double cell) {
            return o + std::floor((value - o) / cell + tolerance) * cell;
        };
        // The mirror image for the right and top edges: 31 goes up to 40, while 30.0000001 stays
        // at 30.
        const auto up = [](double value, double o, double cell) {
            return o + std::ceil((value - o) / cell - tolerance) * cell;
        };
        return extent->PutCoords(down(xMin, ox, cellX), down(yMin, oy, cellY), up(xMax, ox, cellX),
                                 up(yMax, oy, cellY));
    });
}

HRESULT AggregateHistogramStatistics(IRasterStatisticsArray* statistics, IRasterHistogramArray* histograms,
                                     IRasterStatistics** aggregateStatistics, IRasterHistogram** aggregateHistogram)
{
    if (!aggregateStatistics || !aggregateHistogram)
        return E_POINTER;
    *aggregateStatistics = nullptr;
    *aggregateHistogram = nullptr;
    if (!statistics || !histograms)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG statisticsCount = 0, histogramCount = 0;
        ThrowIfFailed(statistics->get_Count(&statisticsCount));
        ThrowIfFailed(histograms->get_Count(&histogramCount));
        if (statisticsCount != 2 || histogramCount != 2)
            return S_FALSE;
        Part a, b;
        ReadPart(statistics, histograms, 0, &a);
        ReadPart(statistics, histograms, 1, &b);
        // A histogram missing on one side is no mismatch; AddedHistograms then hands out the other
        // one.
        if (!a.counts.empty() && !b.counts.empty() &&
            (a.counts.size() != b.counts.size() || !SameBins(a.histogram.Get(), b.histogram.Get())))
            return S_FALSE;
        // Both results are finished before either out-pointer is set, so a throw on the way leaves
        // both null.
        ComPtr<IRasterStatistics> combined = Combined(a, b);
        ComPtr<IRasterHistogram> added = AddedHistograms(a, b);
        *aggregateStatistics = combined.Detach();
        *aggregateHistogram = added.Detach();
        return S_OK;
    });
}

}  // namespace platform
