#include "functions/enhance/StatisticsHistogramFunction.h"

#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/FunctionArgumentUtil.h"

namespace {

template <class A>
LONG CountOf(A* array)
{
    LONG count = 0;
    if (array)
        array->get_Count(&count);
    return count;
}

}  // namespace

StatisticsHistogramFunction::StatisticsHistogramFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
}

HRESULT StatisticsHistogramFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IStatisticsHistogramFunctionArguments>(arguments, [&](IStatisticsHistogramFunctionArguments* typed) {
        ComPtr<IUnknown> value;
        typed->get_Raster(value.Put());
        ComPtr<IRaster> input;
        BasicFunction::Open(value.Get(), input.Put());
        SetErrorInfo(0, nullptr);
        // A raster that does not open fails the Bind before anything is put or kept: a Bind
        // answering E_INVALIDARG and yet leaving the function bound, its statistics on the
        // previous input's description, would be read as a success.
        if (!input)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType type = PT_UNKNOWN;
        // A raster whose description cannot be read fails the Bind too: going on would answer
        // S_OK with the statistics put on the former input's description.
        HRESULT hr = BindInput(input.Get(), -1, true, &info, &type);
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo2> info2;
        ThrowIfFailed(RequireInterface(info.Get(), &info2));
        ComPtr<IRasterStatisticsArray> statistics;
        ComPtr<IRasterHistogramArray> histograms;
        typed->get_Statistics(statistics.Put());
        typed->get_Histograms(histograms.Put());
        const LONG statisticsCount = CountOf(statistics.Get()), histogramCount = CountOf(histograms.Get());
        // The last element of the shorter list goes on to every further band.
        ComPtr<IRasterStatistics> bandStatistics;
        ComPtr<IRasterHistogram> bandHistogram;
        for (LONG i = 0; i < statisticsCount || i < histogramCount; ++i) {
            if (i < statisticsCount)
                statistics->get_Element(i, bandStatistics.Put());
            if (i < histogramCount)
                histograms->get_Element(i, bandHistogram.Put());
            if (bandStatistics)
                info2->putref_Statistics(i, bandStatistics.Get());
            if (bandHistogram)
                info2->putref_Histogram(i, bandHistogram.Get());
        }
        return S_OK;
    });
}

// ---- StatisticsHistogramFunctionArguments -------------------------------------------------------

HRESULT StatisticsHistogramFunctionArguments::get_Statistics(IRasterStatisticsArray** statistics)
{
    if (!statistics)
        return E_POINTER;
    *statistics = nullptr;
    return GuardedCall([&] {
        Variant value;
        BasicFunctionArguments::GetValue(c_statistics.name, &value);
        if (value.vt == VT_UNKNOWN && value.punkVal)
            return value.punkVal->QueryInterface(IID_IRasterStatisticsArray, reinterpret_cast<void**>(statistics));
        if (value.vt != VT_BSTR || !value.bstrVal || !*value.bstrVal)
            return S_OK;
        // Text that is no array of statistics is refused rather than read as whatever part of it
        // parsed: those statistics would be put on bands as though they had been given.
        auto json = CreateObject<IJSONArray>(CLSID_JSONArray);
        if (FAILED(json->Parse(value.bstrVal)))
            return E_INVALIDARG;
        auto parsed = ToRasterStatistics(json.Get());
        if (!parsed)
            return E_INVALIDARG;
        *statistics = parsed.Detach();
        return S_OK;
    });
}

HRESULT StatisticsHistogramFunctionArguments::get_Histograms(IRasterHistogramArray** histograms)
{
    if (!histograms)
        return E_POINTER;
    *histograms = nullptr;
    ComPtr<IUnknown> held;
    GetObject(c_histograms, held.Put());
    return held ? held->QueryInterface(IID_IRasterHistogramArray, reinterpret_cast<void**>(histograms)) : S_OK;
}

