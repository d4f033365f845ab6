/*
 * Keeps the counts of equal bins over a range and derives bin edges and percent clip values from
 * them. Edges are not stored: Edge computes them from the range and the number of counts, so
 * replacing either moves the bins. Init, LoadData and ReadXml check new contents in locals before
 * they assign, so a rejected input leaves the histogram as it was.
 */
#include "platform/raster/RasterHistogram.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/PixelTypes.h"

#include <cmath>

namespace {

// An infinite or NaN bound would spoil the edge arithmetic. Equal bounds are allowed, as in a new
// histogram, whose range is 0 to 0.
bool IsRange(double minimum, double maximum)
{
    return std::isfinite(minimum) && std::isfinite(maximum) && minimum <= maximum;
}

bool IsPercent(double value)
{
    return value >= 0.0 && value <= 100.0;
}

}  // namespace

double RasterHistogram::Edge(size_t index) const
{
    // Returns the maximum itself, free of rounding, and keeps an empty histogram from dividing by
    // zero. Four bins over 0 to 10 have edges 0, 2.5, 5, 7.5 and 10.
    if (index >= m_counts.size())
        return m_maximum;
    return m_minimum + static_cast<double>(index) * (m_maximum - m_minimum) / static_cast<double>(m_counts.size());
}

HRESULT RasterHistogram::get_Counts(VARIANT* counts)
{
    return GetVectorOut(m_counts, VT_R8, counts);
}

HRESULT RasterHistogram::put_Counts(VARIANT counts)
{
    return GuardedCall([&] {
        // The range stays, so a different number of counts changes the width of the bins.
        m_counts = VectorFromVariant<double>(counts, {VT_R8});
        return S_OK;
    });
}

HRESULT RasterHistogram::QueryBinInfo(LONG* binCount, double* minimum, double* maximum)
{
    if (!binCount || !minimum || !maximum)
        return E_POINTER;
    *binCount = static_cast<LONG>(m_counts.size());
    *minimum = m_minimum;
    *maximum = m_maximum;
    return S_OK;
}

HRESULT RasterHistogram::Init(LONG binCount, double minimum, double maximum, LONG flags, VARIANT counts)
{
    if (binCount < 0 || flags != 0 || !IsRange(minimum, maximum))
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<double> values = VectorFromVariant<double>(counts, {VT_R8});
        if (values.size() != static_cast<size_t>(binCount))
            return E_INVALIDARG;
        m_minimum = minimum;
        m_maximum = maximum;
        m_counts = std::move(values);
        return S_OK;
    });
}

// The low value is the lower edge of the bin in which minimumPercent of the cells (counted from
// the lowest bin) are reached, the high value the upper edge of the bin in which maximumPercent
// (counted from the highest bin) are reached.
HRESULT RasterHistogram::PercentClip(double minimumPercent, double maximumPercent, double* low, double* high)
{
    if (!low || !high)
        return E_POINTER;
    if (!IsPercent(minimumPercent) || !IsPercent(maximumPercent))
        return E_INVALIDARG;
    double total = 0.0;
    for (double count : m_counts)
        total += count;
    // Also turns away an empty histogram, for which bins - 1 below would wrap around, and a total
    // that is NaN.
    if (!(total > 0.0))
        return E_FAIL;
    const size_t bins = m_counts.size();
    size_t lowBin = 0;
    // With counts {10, 20, 40, 20, 10} over 0 to 50 and 15 percent, rest goes from 15 to 5, which
    // moves on to bin 1, then to -15, which stops there: low is 10. The bound is tested first, so
    // the walk ends at the last bin at the latest.
    for (double rest = minimumPercent * total / 100.0; lowBin + 1 < bins && (rest -= m_counts[lowBin]) > 0.0;)
        ++lowBin;
    size_t highBin = bins - 1;
    // The same walk from the top: 25 percent of those counts leaves 15, then -5, and stops at bin
    // 3, so high is its upper edge, 40.
    for (double rest = maximumPercent * total / 100.0; highBin > 0 && (rest -= m_counts[highBin]) > 0.0;)
        --highBin;
    *low = Edge(lowBin);
    *high = Edge(highBin + 1);
    return S_OK;
}

HRESULT RasterHistogram::GetBin(LONG index, double* low, double* high)
{
    if (!low || !high)
        return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= m_counts.size())
        return E_INVALIDARG;
    *low = Edge(static_cast<size_t>(index));
    *high = Edge(static_cast<size_t>(index) + 1);
    return S_OK;
}

void RasterHistogram::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_minimum);
    persist::Write(stream, m_maximum);
    persist::WriteValues(stream, m_counts);
}

void RasterHistogram::LoadData(IStream* stream)
{
    // The values must be read in the order SaveData writes them.
    const double minimum = persist::Read<double>(stream);
    const double maximum = persist::Read<double>(stream);
    std::vector<double> counts = persist::ReadValues<double>(stream);
    if (!IsRange(minimum, maximum))
        throw E_FAIL;
    m_minimum = minimum;
    m_maximum = maximum;
    m_counts = std::move(counts);
}

void RasterHistogram::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"Minimum", m_minimum);
    xml_value::Write(data, L"Maximum", m_maximum);
    for (double count : m_counts)
        xml_value::Write(data, L"Count", count);
}

void RasterHistogram::ReadXml(IXMLSerializeData* data)
{
    double minimum = 0.0, maximum = 0.0;
    xml_value::Read(data, L"Minimum", &minimum);
    xml_value::Read(data, L"Maximum", &maximum);
    // The number of Count elements is the number of bins, and their order is the order of the
    // bins.
    std::vector<double> counts = xml_value::ReadAll<double>(data, L"Count");
    if (!IsRange(minimum, maximum))
        throw E_FAIL;
    m_minimum = minimum;
    m_maximum = maximum;
    m_counts = std::move(counts);
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_RasterHistogram, RasterHistogram)
