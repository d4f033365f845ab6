/*
 * Holds the statistics of one band and derives gammas from such statistics. Put stores a value and
 * sets its bit in m_putMask; that mask feeds get_IsValid and selects the values written as XML,
 * while the stream form writes all four values along with the mask. Both loaders read into locals
 * and assign the fields after their checks, so a rejected source changes nothing. The two
 * ComputeGamma overloads differ in where they fetch a band's statistics: each passes a lambda to
 * GammasOf, which runs GammaOfStatistics per item and collects the results.
 */
#include "platform/raster/RasterStatistics.h"

#include "platform/framework/OutParameter.h"
#include "platform/raster/RasterCalcStatsHistogram.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/NumericArrayVariant.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

HRESULT PutSkipFactor(LONG value, LONG* field)
{
    // Both loaders apply this same lower bound of 1, so a skip factor of 0 or less cannot enter by
    // any route.
    if (value < 1)
        return E_INVALIDARG;
    *field = value;
    return S_OK;
}

// The gamma that brings the mean of statistics to the middle of its range: t^(1 / gamma) = 0.5 for
// t the mean's place in [minimum, maximum], bounded to 0.1 .. 10. 1.0 for no statistics, an
// empty range or a mean at an end. E_INVALIDARG for statistics that are not numbers.
HRESULT GammaOfStatistics(IRasterStatistics* statistics, double* gamma)
{
    *gamma = 1.0;
    if (!statistics)
        return S_OK;
    double minimum = 0.0, maximum = 0.0, mean = 0.0;
    ThrowIfFailed(statistics->get_Minimum(&minimum));
    ThrowIfFailed(statistics->get_Maximum(&maximum));
    ThrowIfFailed(statistics->get_Mean(&mean));
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !std::isfinite(mean))
        return E_INVALIDARG;
    // A band whose maximum equals its minimum gets t = 0 instead of a division by zero, and so
    // keeps gamma 1.0.
    const double t = maximum > minimum ? (mean - minimum) / (maximum - minimum) : 0.0;
    // For a range of 0 to 200 and a mean of 50, t is 0.25 and the gamma is log(0.25) / log(0.5) =
    // 2; indeed 0.25^(1/2) = 0.5. The ends are excluded because t = 0 would give an infinite gamma
    // and t = 1 a gamma of 0.
    if (t > 0.0 && t < 1.0)
        *gamma = std::clamp(std::log(t) / std::log(0.5), 0.1, 10.0);
    return S_OK;
}

// A new double array of statisticsOf(i) gamma for i from 0 to count - 1.
template <class StatisticsOf>
HRESULT GammasOf(LONG count, StatisticsOf&& statisticsOf, IDoubleArray** gamma)
{
    auto gammas = CreateObject<IDoubleArray>(CLSID_DoubleArray);
    for (LONG i = 0; i < count; ++i) {
        double value = 1.0;
        // The ComPtr returned by statisticsOf lives until the end of this statement, so the raw
        // pointer taken from it stays valid during the call.
        const HRESULT hr = GammaOfStatistics(statisticsOf(i).Get(), &value);
        // One unusable band fails the whole computation: the partly filled array is not handed
        // out, and the caller keeps the NULL that ComputeGamma stored.
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(gammas->Add(value));
    }
    *gamma = gammas.Detach();
    return S_OK;
}

}  // namespace

HRESULT ComputeGamma(IArray* statsHistograms, rstPixelType, IDoubleArray** gamma)
{
    if (!gamma)
        return E_POINTER;
    *gamma = nullptr;
    if (!statsHistograms)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed(statsHistograms->get_Count(&count));
        return GammasOf(count, [&](LONG i) {
            ComPtr<IUnknown> element;
            ComPtr<IRasterStatistics> statistics;
            ThrowIfFailed(statsHistograms->get_Element(i, element.Put()));
            // An element without IStatsHistogram leaves statistics empty, which yields gamma 1.0,
            // so the result still has one entry per element.
            if (auto result = QueryTo<IStatsHistogram>(element.Get()))
                result->get_Statistics(statistics.Put());
            return statistics;
        }, gamma);
    });
}

HRESULT ComputeGamma(IRasterBandCollection* bands, IDoubleArray** gamma)
{
    if (!gamma)
        return E_POINTER;
    *gamma = nullptr;
    if (!bands)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed(bands->get_Count(&count));
        return GammasOf(count, [&](LONG i) {
            ComPtr<IRasterBand> band;
            ComPtr<IRasterStatistics> statistics;
            ThrowIfFailed(bands->Item(i, band.Put()));
            // A missing band also counts as having no statistics; entry i of the result therefore
            // stays the gamma of band i.
            if (band)
                band->get_Statistics(statistics.Put());
            return statistics;
        }, gamma);
    });
}

HRESULT RasterStatistics::Get(Value which, double* value) const
{
    return GetOut(m_values[which], value);
}

HRESULT RasterStatistics::Put(Value which, double value)
{
    // The value is not checked here, so even a NaN is stored and marked as put. Bits are only
    // added; a load is what can clear them again.
    m_values[which] = value;
    m_putMask |= 1 << which;
    return S_OK;
}

HRESULT RasterStatistics::get_SkipFactorX(LONG* value)
{
    return GetOut(m_skipX, value);
}

HRESULT RasterStatistics::put_SkipFactorX(LONG value)
{
    return PutSkipFactor(value, &m_skipX);
}

HRESULT RasterStatistics::get_SkipFactorY(LONG* value)
{
    return GetOut(m_skipY, value);
}

HRESULT RasterStatistics::put_SkipFactorY(LONG value)
{
    return PutSkipFactor(value, &m_skipY);
}

HRESULT RasterStatistics::get_IsValid(VARIANT_BOOL* valid)
{
    // Valid means all four values were put and none is NaN. With minimum, maximum and mean alone
    // the mask is 1 + 2 + 4 = 7, not 15, so the answer is VARIANT_FALSE.
    const bool numbers = std::none_of(std::begin(m_values), std::end(m_values), [](double v) { return std::isnan(v); });
    return GetOut<VARIANT_BOOL>(m_putMask == c_allPut && numbers ? VARIANT_TRUE : VARIANT_FALSE, valid);
}

HRESULT RasterStatistics::get_IgnoredValues(VARIANT* values)
{
    return GetVectorOut(m_ignoredValues, VT_R8, values);
}

HRESULT RasterStatistics::put_IgnoredValues(VARIANT values)
{
    return GuardedCall([&] {
        std::vector<double> numbers;
        // VT_EMPTY clears the list. Other input is converted into a local first, so a failed
        // conversion keeps the previous list.
        if (values.vt != VT_EMPTY)
            ThrowIfFailed(NumbersOf(values, &numbers));
        m_ignoredValues = std::move(numbers);
        return S_OK;
    });
}

HRESULT RasterStatistics::get_Covariances(VARIANT* values)
{
    return GetVectorOut(m_covariances, VT_R8, values);
}

HRESULT RasterStatistics::put_Covariances(VARIANT values)
{
    return GuardedCall([&] {
        m_covariances = VectorFromVariant<double>(values, {VT_R8});
        return S_OK;
    });
}

void RasterStatistics::SaveData(IStream* stream, BOOL)
{
    // The extra bit tells LoadData whether a second list follows the covariances. With all four
    // values put and some ignored values, the mask written is 15 | 16 = 31.
    persist::Write(stream, m_putMask | (m_ignoredValues.empty() ? 0 : c_ignoredValuesFollow));
    // The four doubles go out in the order of the Value enum, which also numbers the mask bits;
    // reordering the enum would change the meaning of existing streams.
    persist::Write(stream, m_values);
    persist::Write(stream, m_skipX);
    persist::Write(stream, m_skipY);
    persist::WriteValues(stream, m_covariances);
    if (!m_ignoredValues.empty())
        persist::WriteValues(stream, m_ignoredValues);
}

void RasterStatistics::LoadData(IStream* stream)
{
    const LONG putMask = persist::Read<LONG>(stream);
    double values[c_valueCount];
    ThrowIfFailed(AfStreamRead(stream, values, sizeof(values)));
    const LONG skipX = persist::Read<LONG>(stream);
    const LONG skipY = persist::Read<LONG>(stream);
    std::vector<double> covariances = persist::ReadValues<double>(stream);
    // A mask bit outside the five known ones is rejected before anything more is read, since the
    // rest of the layout depends on the mask.
    if ((putMask & ~(c_allPut | c_ignoredValuesFollow)) != 0 || skipX < 1 || skipY < 1)
        throw E_FAIL;
    std::vector<double> ignoredValues;
    if (putMask & c_ignoredValuesFollow)
        ignoredValues = persist::ReadValues<double>(stream);
    // The bit for ignored values describes the stream alone. Left in m_putMask, it would make the
    // comparison with c_allPut in get_IsValid fail.
    m_putMask = putMask & c_allPut;
    std::copy(values, values + c_valueCount, m_values);
    m_skipX = skipX;
    m_skipY = skipY;
    m_covariances = std::move(covariances);
    m_ignoredValues = std::move(ignoredValues);
}

void RasterStatistics::WriteXml(IXMLSerializeData* data)
{
    // Values that were not put are left out, because ReadXml rebuilds the mask from which elements
    // are present.
    for (int which = 0; which < c_valueCount; ++which)
        if (m_putMask & (1 << which))
            xml_value::Write(data, c_valueNames[which], m_values[which]);
    xml_value::Write(data, L"SkipFactorX", m_skipX);
    xml_value::Write(data, L"SkipFactorY", m_skipY);
    for (double covariance : m_covariances)
        xml_value::Write(data, L"Covariance", covariance);
    for (double ignored : m_ignoredValues)
        xml_value::Write(data, L"IgnoredValue", ignored);
}

void RasterStatistics::ReadXml(IXMLSerializeData* data)
{
    // A value whose element is absent ends up as 0.0 with its bit clear, as in a new object.
    double values[c_valueCount] = {};
    LONG putMask = 0;
    for (int which = 0; which < c_valueCount; ++which)
        if (xml_value::Read(data, c_valueNames[which], &values[which]))
            putMask |= 1 << which;
    LONG skipX = 1, skipY = 1;
    xml_value::Read(data, L"SkipFactorX", &skipX);
    xml_value::Read(data, L"SkipFactorY", &skipY);
    std::vector<double> covariances = xml_value::ReadAll<double>(data, L"Covariance");
    std::vector<double> ignoredValues = xml_value::ReadAll<double>(data, L"IgnoredValue");
    if (skipX < 1 || skipY < 1)
        throw E_FAIL;
    std::copy(values, values + c_valueCount, m_values);
    m_putMask = putMask;
    m_skipX = skipX;
    m_skipY = skipY;
    m_covariances = std::move(covariances);
    m_ignoredValues = std::move(ignoredValues);
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_RasterStatistics, RasterStatistics)
