#include "functions/enhance/StretchFunction.h"

#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/LutFilter.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterPropertyHelper.h"
#include "platform/raster/RasterStatistics.h"
#include "runtime/QueryOptional.h"

#include <algorithm>
#include <cmath>

namespace {

// Read first by get_NumberOfStandardDeviations, never written by the arguments themselves.
constexpr const wchar_t* c_NumberOfStandardDeviations = L"NumberOfStandardDeviations";
constexpr ArgumentRow c_histograms{.name = L"Histograms", .kind = ArgumentKind::Object, .resolves = false};

constexpr LONG c_referenceProperties = 12;
// The longest side of the window an estimate reads, and the shorter side of a resampled read.
constexpr LONG c_estimateCells = 1000;
constexpr HRESULT c_blockStatisticsFailed = static_cast<HRESULT>(0x80041013);
constexpr HRESULT c_blockHistogramsFailed = static_cast<HRESULT>(0x80041014);

// The value ranges of the integer pixel types 0 .. 8, by which the output type is chosen.
constexpr double s_Min[] = {0, 0, 0, 0, -128, 0, -32768, 0, -2147483648.0};
constexpr double s_Max[] = {1, 3, 15, 255, 127, 65535, 32767, 4294967295.0, 2147483647};

LONG CountOf(IArray* array)
{
    LONG count = 0;
    if (array)
        array->get_Count(&count);
    return count;
}

ComPtr<IUnknown> ElementOf(IArray* array, LONG index)
{
    ComPtr<IUnknown> element;
    if (array && index >= 0 && index < CountOf(array))
        array->get_Element(index, element.Put());
    return element;
}

// The statistics an element stands for: itself, or the object value of a variable holding them.
// A variable is followed one step: one whose value is another variable stands for none.
ComPtr<IRasterStatistics> StatisticsOf(IUnknown* element)
{
    if (auto own = QueryOptional<IRasterStatistics>(element))
        return own;
    auto variable = QueryOptional<IRasterFunctionVariable>(element);
    Variant value;
    if (!variable || FAILED(variable->get_Value(&value)) || value.vt != VT_UNKNOWN)
        return nullptr;
    return QueryOptional<IRasterStatistics>(value.punkVal);
}

bool IsValid(IRasterStatistics* statistics)
{
    VARIANT_BOOL valid = VARIANT_FALSE;
    return statistics && SUCCEEDED(statistics->get_IsValid(&valid)) && valid;
}

ComPtr<IArray> NewArray() { return CreateObject<IArray>(CLSID_Array); }

// A new array of n new per-band statistics results.
ComPtr<IArray> NewResults(LONG n)
{
    auto results = NewArray();
    for (LONG i = 0; i < n; ++i)
        ThrowIfFailed(results->Add(CreateObject<IUnknown>(CLSID_StatsHistogram).Get()));
    return results;
}

bool HoldsStatistics(IUnknown* result, bool needHistogram)
{
    auto statsHistogram = QueryTo<IStatsHistogram>(result);
    if (!statsHistogram)
        return false;
    ComPtr<IRasterStatistics> statistics;
    ComPtr<IRasterHistogram> histogram;
    statsHistogram->get_Statistics(statistics.Put());
    if (needHistogram)
        statsHistogram->get_Histogram(histogram.Put());
    return statistics && (!needHistogram || histogram);
}

// Appends the statistics (and, when asked, the histogram) of every result to the arrays.
void Publish(IArray* results, IArray* statistics, IArray* histograms)
{
    for (LONG i = 0, n = CountOf(results); i < n; ++i) {
        auto result = QueryTo<IStatsHistogram>(ElementOf(results, i).Get());
        ComPtr<IRasterStatistics> bandStatistics;
        ComPtr<IRasterHistogram> bandHistogram;
        if (result) {
            result->get_Statistics(bandStatistics.Put());
            result->get_Histogram(bandHistogram.Put());
        }
        ThrowIfFailed(statistics->Add(bandStatistics.Get()));
        if (histograms)
            ThrowIfFailed(histograms->Add(bandHistogram.Get()));
    }
}

// The type a block of type block is read and filtered in: the block's own when it holds every
// input value, the input's when that holds every value of the block. When neither holds the
// other, the input's type would cut the stretched values at its own range (a signed 8-bit input
// stretched to 0 .. 255 would top out at 127), so the block is filtered in the smallest type that
// holds both.
rstPixelType WorkType(rstPixelType block, rstPixelType input)
{
    if (HoldsEveryValue(block, input))
        return block;
    if (HoldsEveryValue(input, block))
        return input;
    for (rstPixelType wider : {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_DOUBLE})
        if (HoldsEveryValue(wider, block) && HoldsEveryValue(wider, input))
            return wider;
    return input;
}

}  // namespace

RasterGrid stretch::EstimateFrame(const RasterGrid& full, LONG pyramidLevel, double cell)
{
    if (pyramidLevel >= 1) {
        const double factor = std::max(1.0, std::min(static_cast<double>(full.width) / c_estimateCells,
                                                     static_cast<double>(full.height) / c_estimateCells));
        return RasterGrid::Over(full.extent, static_cast<LONG>(full.width / factor + 0.5),
                                static_cast<LONG>(full.height / factor + 0.5));
    }
    if (full.width <= c_estimateCells && full.height <= c_estimateCells)
        return full;
    const double cellX = cell != 0.0 ? cell : full.cellX;
    const double cellY = cell != 0.0 ? cell : full.cellY;
    const LONG width = std::min(full.width, c_estimateCells), height = std::min(full.height, c_estimateCells);
    const WKSEnvelope& e = full.extent;
    const double midX = (e.XMin + e.XMax) * 0.5, midY = (e.YMin + e.YMax) * 0.5;
    return RasterGrid::Over({midX - width * cellX / 2, midY - height * cellY / 2, midX + width * cellX / 2,
                             midY + height * cellY / 2},
                            width, height);
}

// ---- StretchFunction ----------------------------------------------------------------------------

StretchFunction::StretchFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, TextsOfRow{}) {}

bool StretchFunction::IsGammaValid(IDoubleArray* gamma) const
{
    LONG count = 0;
    if (!gamma || !m_useGamma || FAILED(gamma->get_Count(&count)) || count < 1)
        return false;
    for (LONG i = 0; i < count; ++i) {
        double value = 1.0;
        gamma->get_Element(i, &value);
        if (value == 1.0)
            return false;
    }
    return true;
}

HRESULT StretchFunction::get_IsActive(VARIANT_BOOL* active)
{
    if (!active)
        return E_INVALIDARG;
    const bool idle = m_stretchType == 0 && !m_useGamma && !m_estimate && m_outputType == PT_UNKNOWN;
    *active = idle ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT StretchFunction::Update()
{
    m_estimated.Reset();
    return BasicFunction::Update();
}

HRESULT StretchFunction::BindOwn(IUnknown* arguments)
{
    auto typed = QueryArguments<IStretchFunctionArguments2>(arguments);
    if (!typed)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input;
        BasicFunction::Open(value.Get(), input.Put());
        if (!input)
            return E_INVALIDARG;
        // The binding is replaced step by step from here on: a refusal leaves none, or reads
        // would stretch the new input with what is left of the binding before (or pass it on
        // unstretched) and answer S_OK.
        const HRESULT hr = BindArguments(typed.Get(), input.Get());
        m_valid = SUCCEEDED(hr) ? 1 : 0;
        if (FAILED(hr))
            m_arguments.Reset();
        return hr;
    });
}

HRESULT StretchFunction::BindArguments(IStretchFunctionArguments2* arguments, IRaster* input)
{
    // A type the function does not tell apart stretches by the bands' minimum and maximum.
    LONG type = toviRasterStretchNone;
    arguments->get_StretchType(&type);
    ReadRangeAndFlags(arguments);
    const LONG bandCount = TakeNoDataInRangeAsData(input);

    ComPtr<IRasterInfo> info;
    HRESULT hr = BindInput(input, c_referenceProperties, true, &info, &m_inputType);
    if (FAILED(hr))
        return hr;
    ReadStretchParameters(arguments, type);
    ReadSigmoidStrength(arguments);

    ThrowIfFailed(info->put_PixelType(m_inputType));
    rstPixelType chosen = m_inputType;
    bool estimatedUsed = false;
    if (m_stretchType != toviRasterStretchNone)
        estimatedUsed = DescribeStretchedOutput(info.Get(), input, bandCount, &chosen);
    m_gammaValid = IsGammaValid(m_gamma.Get());
    m_arguments = ComPtr<IUnknown>(arguments);
    // A filter of an earlier binding would have get_IsActive tell a function that now stretches
    // nothing as active.
    m_filter.Reset();
    m_outputType = PT_UNKNOWN;
    if (m_stretchType == toviRasterStretchNone && !m_useGamma)
        return S_OK;
    if (!m_dra && FAILED(hr = PrepareFilter(chosen, estimatedUsed, bandCount)))
        return hr;
    ThrowIfFailed(BasicFunction::PutMinimumMaximum(info.Get(), m_minimum, m_maximum));
    return S_OK;
}

void StretchFunction::ReadRangeAndFlags(IStretchFunctionArguments2* arguments)
{
    VARIANT_BOOL dra = VARIANT_FALSE, estimate = VARIANT_FALSE, computeGamma = VARIANT_FALSE;
    arguments->get_Min(&m_minimum);
    arguments->get_Max(&m_maximum);
    arguments->get_DRA(&dra);
    arguments->get_EstimateStatsHistogram(&estimate);
    arguments->get_ComputeGamma(&computeGamma);
    m_dra = dra != 0;
    m_estimate = estimate != 0;
    m_computeGamma = computeGamma != 0;
}

// A NoData value inside the output range would be indistinguishable from stretched data, so the
// input's NoData pixels are then taken as data. Answers the input's band count.
LONG StretchFunction::TakeNoDataInRangeAsData(IRaster* input)
{
    ComPtr<IRasterImpl> impl;
    ThrowIfFailed(RequireInterface(input, &impl));
    LONG bandCount = 0;
    Variant noData;
    ThrowIfFailed(impl->get_BandCount(&bandCount));
    impl->get_NoData(&noData);
    for (LONG b = 0; noData.vt != VT_EMPTY && b < bandCount; ++b) {
        Variant band;
        if (GetNoDataElement(noData, b, &band) != S_OK || FAILED(VariantChangeType(&band, &band, 0, VT_R8)))
            continue;
        if (m_minimum <= band.dblVal && band.dblVal <= m_maximum) {
            ThrowIfFailed(impl->put_NoData(Variant()));
            break;
        }
    }
    return bandCount;
}

void StretchFunction::ReadStretchParameters(IStretchFunctionArguments2* arguments, LONG type)
{
    m_statistics.Reset();
    m_histograms.Reset();
    if (arguments->get_Statistics(m_statistics.Put()) != S_OK || !m_statistics)
        m_statistics = NewArray();
    if (arguments->get_Histograms(m_histograms.Put()) != S_OK || !m_histograms)
        m_histograms = NewArray();
    m_stretchType = type;
    if (m_stretchType == toviRasterStretchPercentMinimumMaximum)
        m_stretchType = toviRasterStretchPercentClip;
    m_gamma.Reset();
    arguments->get_Gamma(m_gamma.Put());
    VARIANT_BOOL useGamma = VARIANT_FALSE;
    arguments->get_UseGamma(&useGamma);
    m_useGamma = useGamma != 0;
    arguments->get_NumberOfStandardDeviations(&m_standardDeviations);
    arguments->get_MinPercent(&m_minimumPercent);
    arguments->get_MaxPercent(&m_maximumPercent);
}

// The sigmoid strength level, given as a value or through a variable.
void StretchFunction::ReadSigmoidStrength(IStretchFunctionArguments2* arguments)
{
    Variant stored, strength;
    const LPCWSTR name = StretchFunctionArguments::c_sigmoidStrengthLevel.name;
    // A caller's arguments object need not answer the generic interface; it then has no level.
    const auto generic = QueryTo<IRasterFunctionArguments>(arguments);
    if (!generic || generic->GetValue(name, &stored) != S_OK ||
        FAILED(BasicFunction::FollowVariables(stored, &strength)))
        return;
    if (SUCCEEDED(VariantChangeType(&strength, &strength, 0, VT_I4)))
        m_sigmoidStrength = strength.lVal;
}

// The narrowest integer type from the input's that holds the output range (*chosen, also put in
// info), and the statistics the stretch works from: the given ones, else the bands', else the
// estimated ones. Whether the estimated ones were taken.
bool StretchFunction::DescribeStretchedOutput(IRasterInfo* info, IRaster* input, LONG bandCount,
                                              rstPixelType* chosen)
{
    for (LONG t = m_inputType; t >= PT_U1 && t <= PT_LONG; ++t)
        if (s_Min[t] <= m_minimum && m_maximum <= s_Max[t]) {
            *chosen = static_cast<rstPixelType>(t);
            ThrowIfFailed(info->put_PixelType(*chosen));
            break;
        }
    const bool percentClip = m_stretchType == toviRasterStretchPercentClip;
    IArray* counted = percentClip ? m_histograms.Get() : m_statistics.Get();
    // Values given in the arguments count whole, whatever they hold; of those gathered from the
    // input, only the usable ones.
    LONG count = CountOf(counted);
    const bool gathered = count == 0;
    GatherBandValues(info, input, bandCount);
    for (LONG i = 0, n = gathered ? CountOf(counted) : 0; i < n; ++i)
        count += percentClip ? ElementOf(counted, i) != nullptr
                             : IsValid(StatisticsOf(ElementOf(counted, i).Get()).Get());
    if (count != 0 || !m_estimated)
        return false;
    ThrowIfFailed(m_statistics->RemoveAll());
    ThrowIfFailed(m_histograms->RemoveAll());
    Publish(m_estimated.Get(), m_statistics.Get(), percentClip ? m_histograms.Get() : nullptr);
    return true;
}

// The gamma and the filter of a stretch that is not left to the display.
HRESULT StretchFunction::PrepareFilter(rstPixelType chosen, bool estimatedUsed, LONG bandCount)
{
    ComPtr<IRaster> raster;
    ThrowIfFailed(m_helper->get_Raster(raster.Put()));
    ComputeGamma(raster.Get(), estimatedUsed ? m_estimated.Get() : nullptr);
    return CreateFilter(raster.Get(), chosen, nullptr, bandCount);
}

// The statistics (and for the percent clip, the histograms) of every band, when none are given:
// the input's description's, else the band's own; NULL for a band that has none.
void StretchFunction::GatherBandValues(IRasterInfo* info, IRaster* input, LONG bandCount)
{
    ComPtr<IRasterInfo2> info2;
    ComPtr<IRasterBandCollection> bands;
    ThrowIfFailed(RequireInterface(info, &info2));
    ThrowIfFailed(RequireInterface(input, &bands));
    auto bandOf = [&](LONG b) {
        ComPtr<IRasterBand> band;
        bands->Item(b, band.Put());
        return band;
    };
    if (CountOf(m_statistics.Get()) == 0)
        for (LONG b = 0; b < bandCount; ++b) {
            ComPtr<IRasterStatistics> statistics;
            if (info2)
                info2->get_Statistics(b, statistics.Put());
            if (auto band = statistics ? nullptr : bandOf(b))
                band->get_Statistics(statistics.Put());
            ThrowIfFailed(m_statistics->Add(statistics.Get()));
        }
    if (m_stretchType == toviRasterStretchPercentClip && CountOf(m_histograms.Get()) == 0)
        for (LONG b = 0; b < bandCount; ++b) {
            ComPtr<IRasterHistogram> histogram;
            if (info2)
                info2->get_Histogram(b, histogram.Put());
            if (auto band = histogram ? nullptr : bandOf(b))
                band->get_Histogram(histogram.Put());
            ThrowIfFailed(m_histograms->Add(histogram.Get()));
        }
}

void StretchFunction::BandRange(LONG i, double* low, double* high) const
{
    if (m_stretchType == toviRasterStretchPercentClip && i < CountOf(m_histograms.Get())) {
        auto histogram = QueryTo<IRasterHistogramImpl>(ElementOf(m_histograms.Get(), i).Get());
        double clipLow = *low, clipHigh = *high;
        if (histogram && histogram->PercentClip(m_minimumPercent, m_maximumPercent, &clipLow, &clipHigh) == S_OK) {
            *low = clipLow;
            *high = clipHigh;
            return;
        }
    }
    auto statistics = StatisticsOf(ElementOf(m_statistics.Get(), i).Get());
    if (!statistics)
        return;
    statistics->get_Minimum(low);
    statistics->get_Maximum(high);
    if (m_stretchType != toviRasterStretchStandardDeviations)
        return;
    double mean = 0.0, deviation = -1.0;
    statistics->get_Mean(&mean);
    statistics->get_StandardDeviation(&deviation);
    if (*low <= mean && mean <= *high && deviation > 0) {
        *low = std::max(*low, mean - deviation * m_standardDeviations);
        *high = std::min(*high, mean + m_standardDeviations * deviation);
    }
}

void StretchFunction::PadGammaArray(LONG bandCount)
{
    if (!m_gamma)
        m_gamma = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    LONG count = 0;
    ThrowIfFailed(m_gamma->get_Count(&count));
    double fill = 1.0;
    if (count > 0)
        ThrowIfFailed(m_gamma->get_Element(count - 1, &fill));
    for (; count < bandCount; ++count)
        ThrowIfFailed(m_gamma->Add(fill));
}

HRESULT StretchFunction::CreateFilter(IRaster*, rstPixelType outputType, ILongArray* bandIndexes, LONG bandCount)
{
    if (m_stretchType == toviRasterStretchNone && !m_gammaValid)
        return S_OK;
    return GuardedCall([&] {
        PadGammaArray(bandCount);
        auto minimums = CreateObject<IDoubleArray>(CLSID_DoubleArray);
        auto maximums = CreateObject<IDoubleArray>(CLSID_DoubleArray);
        double low = 0, high = 0;
        ThrowIfFailed(QueryMinMax(m_inputType, &low, &high));
        for (LONG j = 0; j < bandCount; ++j) {
            LONG i = j;
            if (bandIndexes)
                ThrowIfFailed(bandIndexes->get_Element(j, &i));
            BandRange(i, &low, &high);
            ThrowIfFailed(minimums->Add(low));
            ThrowIfFailed(maximums->Add(high));
        }
        m_outputType = outputType;
        ComPtr<IPixelFilter> filter;
        if (m_stretchType == toviRasterStretchSigmoid) {
            // The table spans whole values; a range beyond 32-bit integers (or not a number) has
            // no table, where converting it to the table's bounds would be undefined. Both bounds
            // are tested both ways, as their order is checked only by the table.
            const double lo = std::trunc(m_minimum), hi = std::trunc(m_maximum);
            const auto fitsLong = [](double v) { return v >= -2147483648.0 && v <= 2147483647.0; };
            if (!fitsLong(lo) || !fitsLong(hi))
                return E_INVALIDARG;
            ComPtr<ILongArray> table;
            HRESULT hr = ComputeSigmoidLUT(outputType, m_sigmoidStrength, static_cast<LONG>(lo), static_cast<LONG>(hi),
                                           0, table.Put());
            if (hr != S_OK)
                return hr;
            auto lut = CreateObject<ILutFilter>(CLSID_LutFilter);
            LONG count = 0;
            ThrowIfFailed(table->get_Count(&count));
            ThrowIfFailed(lut->put_Size(static_cast<LONG>(hi - lo) + 1));
            for (LONG k = 0; k < count; ++k) {
                LONG entry = 0;
                ThrowIfFailed(table->get_Element(k, &entry));
                ThrowIfFailed(lut->SetEntry(static_cast<LONG>(lo) + k, entry));
            }
            filter = QueryTo<IPixelFilter>(lut.Get());
        } else {
            auto gamma = CreateObject<IGammaFilter>(CLSID_GammaFilter);
            // The filter refuses ranges that are no numbers and, when they are applied, gammas at
            // or below zero, and the refusal fails the Bind: built from them, it would put every
            // pixel at one end of the output range or past it (a gamma of 0 divides by zero), a
            // wrong picture read as good.
            HRESULT hr = gamma->SetBandRanges(minimums.Get(), maximums.Get(), m_gamma.Get());
            if (FAILED(hr) || FAILED(hr = gamma->put_UseGamma(m_useGamma ? 1 : 0)))
                return hr;
            // A 16-bit output range read into 8-bit blocks is scaled into them.
            const double scale = m_inputType == PT_USHORT && outputType == PT_UCHAR && m_maximum > 32767.0
                                     ? 1.0 / 257.0
                                     : 1.0;
            if (FAILED(hr = gamma->SetOutputRange(scale * m_minimum, scale * m_maximum)))
                return hr;
            filter = QueryTo<IPixelFilter>(gamma.Get());
        }
        m_filter = filter;
        return S_OK;
    });
}

HRESULT StretchFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_helper && m_valid && m_inputType != PT_UNKNOWN);
        hr != S_OK)
        return hr;
    if (m_stretchType == toviRasterStretchNone && !m_gammaValid)
        return BasicFunction::Read(topLeft, raster, block);
    return GuardedCall([&] { return FilterBlock(topLeft, raster, block); });
}

HRESULT StretchFunction::FilterBlock(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    ComPtr<IPixelBlock3> output;
    BlockShape shape;
    ThrowIfFailed(RequireInterface(block, &output));
    ThrowIfFailed(GetBlockShape(output.Get(), &shape));
    const rstPixelType type = shape.type;
    // A block that cannot hold every input value is filled through a work block; a wider one is
    // read in its own type. Telling the two apart by the types' numbers would read an unsigned
    // 16-bit input as signed 16-bit and clip its upper half before the stretch.
    const rstPixelType work = WorkType(type, m_inputType);
    const bool throughWork = work != type;
    const bool widened = work != m_inputType;
    IPixelBlock3* fill = throughWork ? KeepInput(shape, {.planes = shape.planes, .type = work}) : output.Get();

    ComPtr<ILongArray> bandIndexes;
    ComPtr<IRaster> input;
    ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), input.Put()));
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(input.Get(), &props));
    if (widened)
        ThrowIfFailed(props->put_PixelType(work));
    struct Restore {
        IRasterProps* props;
        rstPixelType type;
        bool active;
        ~Restore()
        {
            if (active)
                props->put_PixelType(type);
        }
    } restore{props.Get(), m_inputType, widened};

    HRESULT hr = m_helper->Read(topLeft, input.Get(), raster, fill);
    if (FAILED(hr))
        return hr;
    // Nothing read: no pixel of the block is the input's, whatever it held before (the kept work
    // block the read before, the caller's block its own).
    if (hr == S_FALSE) {
        ThrowIfFailed(ClearValidity(output.Get()));
        return S_OK;
    }
    const bool estimated = m_estimate && EstimateStatsHistogram() == S_OK;
    LONG filterBands = shape.planes;
    if (auto gamma = QueryTo<IGammaFilter2>(m_filter.Get()))
        gamma->get_BandCount(&filterBands);
    if (bandIndexes || filterBands != shape.planes || m_outputType != type || m_dra || estimated || !m_filter) {
        if (m_dra) {
            // A block whose statistics cannot be computed fails its read rather than being
            // stretched by the range of the block before.
            ComPtr<IArray> results;
            if (FAILED(hr = ComputeStatsHistogram(fill, results.Put())))
                return hr;
            ComputeGamma(input.Get(), results.Get());
        }
        // A filter that cannot be built leaves the one before in place, or none: the block then
        // passes on as read, and the next read tries again.
        CreateFilter(input.Get(), type, bandIndexes.Get(), shape.planes);
    }
    if (m_filter && FAILED(hr = m_filter->Filter(topLeft, fill)))
        return hr;
    return throughWork ? Convert(fill, output.Get()) : S_OK;
}

HRESULT StretchFunction::EstimateStatsHistogram()
{
    if (m_stretchType == toviRasterStretchNone)
        return S_FALSE;
    const bool percentClip = m_stretchType == toviRasterStretchPercentClip;
    if (m_estimated && HoldsStatistics(ElementOf(m_estimated.Get(), 0).Get(), percentClip))
        return S_FALSE;
    LONG given = 0;
    for (LONG i = 0, n = CountOf(m_statistics.Get()); i < n; ++i)
        given += IsValid(StatisticsOf(ElementOf(m_statistics.Get(), i).Get()).Get());
    if (given > 0 && percentClip) {
        given = 0;
        for (LONG i = 0, n = CountOf(m_histograms.Get()); i < n; ++i)
            given += QueryTo<IRasterHistogram>(ElementOf(m_histograms.Get(), i).Get()) != nullptr;
    }
    if (given > 0)
        return S_FALSE;
    return GuardedCall([&] {
        ComPtr<IRaster> raster;
        ComPtr<IRasterProps> props;
        ThrowIfFailed(m_helper->get_Raster(raster.Put()));
        ThrowIfFailed(RequireInterface(raster.Get(), &props));
        RasterPropertyHelper keep(props.Get(), -1);

        double cell = 0.0;
        ComPtr<IRasterDataset> dataset;
        if (auto raster2 = QueryTo<IRaster2>(raster.Get()); raster2 && raster2->get_RasterDataset(dataset.Put()) == S_OK)
            if (auto levels = QueryTo<IMultiresolutionRasterDataset>(dataset.Get())) {
                double finest = 0.0;
                levels->QueryCellSizes(&finest, &cell);
            }
        ComPtr<IRasterInfo> info;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        LONG pyramidLevel = 0, bandCount = 0;
        if (cell == 0.0)
            info->get_MaximumPyramidLevel(&pyramidLevel);
        ComPtr<IEnvelope> extent;
        WKSEnvelope bounds{};
        LONG width = 0, height = 0;
        ThrowIfFailed(props->get_Width(&width));
        ThrowIfFailed(props->get_Height(&height));
        ThrowIfFailed(props->get_Extent(extent.Put()));
        ThrowIfFailed(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
        const RasterGrid full = RasterGrid::Over(bounds, width, height);
        const RasterGrid reduced = stretch::EstimateFrame(full, pyramidLevel, cell);
        if (reduced.width != full.width || reduced.height != full.height) {
            ThrowIfFailed(props->put_Width(reduced.width));
            ThrowIfFailed(props->put_Height(reduced.height));
        }
        const WKSEnvelope& r = reduced.extent;
        if (r.XMin != bounds.XMin || r.YMin != bounds.YMin || r.XMax != bounds.XMax || r.YMax != bounds.YMax) {
            ThrowIfFailed(extent->PutCoords(r.XMin, r.YMin, r.XMax, r.YMax));
            ThrowIfFailed(props->put_Extent(extent.Get()));
        }

        ThrowIfFailed(info->get_BandCount(&bandCount));
        m_estimated = NewResults(bandCount);
        auto calculator = CreateObject<IRasterCalcStatsHistogram2>(CLSID_RasterCalcStatsHistogram);
        calculator->Compute(raster.Get(), m_estimated.Get());
        ThrowIfFailed(m_statistics->RemoveAll());
        if (percentClip) {
            ThrowIfFailed(m_histograms->RemoveAll());
            for (LONG b = 0; b < bandCount; ++b)
                if (!HoldsStatistics(ElementOf(m_estimated.Get(), b).Get(), true))
                    calculator->Compute(raster.Get(), m_estimated.Get());
        }
        Publish(m_estimated.Get(), m_statistics.Get(), percentClip ? m_histograms.Get() : nullptr);
        return S_OK;
    });
}

HRESULT StretchFunction::ComputeStatsHistogram(IPixelBlock* block, IArray** results)
{
    if (m_stretchType == toviRasterStretchNone)
        return S_OK;
    return GuardedCall([&] {
        LONG planes = 0;
        ThrowIfFailed(block->get_Planes(&planes));
        auto computed = NewResults(planes);
        auto calculator = CreateObject<IRasterCalcStatsHistogram3>(CLSID_RasterCalcStatsHistogram);
        if (FAILED(calculator->ComputeFromPixelBlock(block, computed.Get())))
            return c_blockStatisticsFailed;
        const bool percentClip = m_stretchType == toviRasterStretchPercentClip;
        if (percentClip) {
            for (LONG p = 0; p < planes; ++p)
                if (!HoldsStatistics(ElementOf(computed.Get(), p).Get(), true) &&
                    FAILED(calculator->ComputeFromPixelBlock(block, computed.Get())))
                    return c_blockHistogramsFailed;
            ThrowIfFailed(m_histograms->RemoveAll());
        }
        ThrowIfFailed(m_statistics->RemoveAll());
        Publish(computed.Get(), m_statistics.Get(), percentClip ? m_histograms.Get() : nullptr);
        *results = computed.Detach();
        return S_OK;
    });
}

HRESULT StretchFunction::ComputeGamma(IRaster* raster, IArray* results)
{
    if (!m_computeGamma)
        return S_OK;
    return GuardedCall([&] {
        ComPtr<IDoubleArray> gamma;
        if (results) {
            rstPixelType type = PT_UNKNOWN;
            ComPtr<IRasterProps> props;
            ThrowIfFailed(RequireInterface(raster, &props));
            props->get_PixelType(&type);
            ::ComputeGamma(results, type, gamma.Put());
        } else {
            ::ComputeGamma(QueryTo<IRasterBandCollection>(raster).Get(), gamma.Put());
        }
        if (gamma)
            m_gamma = gamma;
        if (auto arguments = QueryTo<IStretchFunctionArguments>(m_arguments.Get()); arguments && m_gamma)
            arguments->putref_Gamma(m_gamma.Get());
        return S_OK;
    });
}

HRESULT StretchFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    if (SaveVersion(stream, c_supportedVersions) != 2)
        return S_OK;
    return GuardedCall([&] {
        if (m_estimate && EstimateStatsHistogram() == S_OK)
            m_filter.Reset();
        const LONG count = CountOf(m_estimated.Get());
        persist::Write(stream, count);
        for (LONG i = 0; i < count; ++i)
            persist::WriteObject(stream, ElementOf(m_estimated.Get(), i).Get(), clearDirty);
        return S_OK;
    });
}

HRESULT StretchFunction::LoadOwn(IStream* stream, short version)
{
    if (version != 2)
        return S_OK;
    return GuardedCall([&] {
        // Each record takes stream bytes, so a count beyond the stream stops at its end.
        const LONG count = persist::Read<LONG>(stream);
        if (count < 1)
            return S_OK;
        m_estimated = NewArray();
        for (LONG i = 0; i < count; ++i)
            ThrowIfFailed(m_estimated->Add(persist::ReadObject<IUnknown>(stream).Get()));
        return S_OK;
    });
}

// ---- StretchFunctionArguments -------------------------------------------------------------------

HRESULT StretchFunctionArguments::GetObjects(const ArgumentRow& argument, REFIID single, IArray** objects)
{
    if (!objects)
        return E_POINTER;
    *objects = nullptr;
    return GuardedCall([&] {
        ComPtr<IUnknown> held;
        GetObject(argument, held.Put());
        if (!held)
            return S_FALSE;
        ComPtr<IUnknown> one;
        if (SUCCEEDED(held->QueryInterface(single, one.PutVoid()))) {
            auto array = NewArray();
            ThrowIfFailed(array->Add(one.Get()));
            *objects = array.Detach();
            return S_OK;
        }
        // Variant arrays of objects and the typed statistics and histogram arrays become arrays of
        // their elements: statistics read from JSON are held as a typed array, and answering only
        // arrays that are IArray already would lose them to the stretch.
        auto array = NewArray();
        auto appendAll = [&](LONG count, auto elementAt) {
            for (LONG i = 0; i < count; ++i)
                ThrowIfFailed(array->Add(elementAt(i).Get()));
            *objects = array.Detach();
            return S_OK;
        };
        LONG count = 0;
        if (auto variants = QueryTo<IVariantArray>(held.Get()); variants && SUCCEEDED(variants->get_Count(&count)))
            return appendAll(count, [&](LONG i) {
                Variant element;
                variants->get_Element(i, &element);
                return ComPtr<IUnknown>(element.vt == VT_UNKNOWN ? element.punkVal : nullptr);
            });
        if (auto statistics = QueryTo<IRasterStatisticsArray>(held.Get());
            statistics && SUCCEEDED(statistics->get_Count(&count)))
            return appendAll(count, [&](LONG i) {
                ComPtr<IRasterStatistics> element;
                statistics->get_Element(i, element.Put());
                return ComPtr<IUnknown>(element.Get());
            });
        if (auto histograms = QueryTo<IRasterHistogramArray>(held.Get());
            histograms && SUCCEEDED(histograms->get_Count(&count)))
            return appendAll(count, [&](LONG i) {
                ComPtr<IRasterHistogram> element;
                histograms->get_Element(i, element.Put());
                return ComPtr<IUnknown>(element.Get());
            });
        return held->QueryInterface(IID_IArray, reinterpret_cast<void**>(objects));
    });
}

HRESULT StretchFunctionArguments::get_Statistics(IArray** statistics)
{
    return GetObjects(c_statistics, IID_IRasterStatistics, statistics);
}

HRESULT StretchFunctionArguments::get_Histograms(IArray** histograms)
{
    return GetObjects(c_histograms, IID_IRasterHistogram, histograms);
}

HRESULT StretchFunctionArguments::putref_Histograms(IUnknown* histograms)
{
    return PutObject(c_histograms, histograms);
}

HRESULT StretchFunctionArguments::get_NumberOfStandardDeviations(double* count)
{
    if (!count)
        return E_POINTER;
    // A plural value put by a client through the property set comes first.
    if (BasicFunctionArguments::GetValue(c_NumberOfStandardDeviations, count, 0.0) == S_OK)
        return S_OK;
    return GetNumber(c_numberOfStandardDeviation, count);
}

HRESULT StretchFunctionArguments::get_StretchType(LONG* type)
{
    const HRESULT hr = GetNumber(c_stretchType, type);
    return hr == E_POINTER ? hr : S_OK;
}

HRESULT StretchFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    // Without "Raster" (S_FALSE) the other keys are still read.
    const HRESULT raster = StretchFunctionArgumentsBase::FromJSON(json, mapper);
    if (FAILED(raster))
        return raster;
    static constexpr ArgumentRow flags[] = {c_dra, c_estimateStatsHistogram, c_computeGamma};
    static constexpr ArgumentRow last[] = {c_statistics, c_sigmoidStrengthLevel};
    const HRESULT rest = GuardedCall([&] {
        VARIANT_BOOL found = VARIANT_FALSE;
        for (LPCWSTR name : {c_numberOfStandardDeviation.name, c_NumberOfStandardDeviations}) {
            double count = 0;
            if (json->GetDouble(name, &count, &found) == S_OK && found) {
                PutNumber(c_numberOfStandardDeviation, count);
                break;
            }
        }
        VARIANT_BOOL useGamma = VARIANT_FALSE;
        const bool saysUseGamma = json->GetBoolean(c_useGamma.name, &useGamma, &found) == S_OK && found;
        if (saysUseGamma)
            PutFlag(c_useGamma, useGamma);
        ThrowIfFailed(ReadMembersFromJSON(json, mapper, flags));
        ComPtr<IJSONArray> array;
        if (json->GetArray(c_gamma.name, array.Put(), &found) == S_OK && found && array)
            if (auto gamma = ToDoubleArray(array.Get())) {
                PutObject(c_gamma, gamma.Get());
                // Gamma values given without saying whether to use them are to be used.
                if (!saysUseGamma)
                    PutFlag(c_useGamma, VARIANT_TRUE);
            }
        return ReadMembersFromJSON(json, mapper, last);
    });
    return FAILED(rest) ? rest : raster;
}
