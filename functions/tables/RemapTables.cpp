#include "functions/tables/RemapTables.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

double RemapTables::Tolerance(rstPixelType inputType)
{
    if (inputType == PT_DOUBLE)
        return 1e-15;
    return inputType == PT_FLOAT ? static_cast<double>(1e-6f) : 0.0;
}

void RemapTables::Clear()
{
    m_ranges.clear();
    m_outputs.clear();
    m_slots.clear();
    m_map.Clear();
    m_minimum = DBL_MAX;
    m_maximum = -DBL_MAX;
    m_mode = Mode::Ranges;
}

void RemapTables::AddRange(double low, double high, double output)
{
    m_ranges.push_back({low, high, output});
    // A range whose low bound is no number matches nothing and takes no part in the span; one
    // whose high bound is none matches its low bound alone.
    if (std::isnan(low))
        return;
    m_minimum = std::min(m_minimum, low);
    m_maximum = std::max(m_maximum, high > low ? high : low);
}

void RemapTables::Prepare(bool integerInput)
{
    m_outputs.clear();
    m_slots.clear();
    m_map.Clear();
    m_mode = Mode::Ranges;
    if (integerInput && CreateLUT())
        m_mode = Mode::Lookup;
    else if (CreateUVMap())
        m_mode = Mode::UniqueValues;
}

bool RemapTables::CreateLUT()
{
    // Integer inputs lie within 32 bits; far beyond, counting whole values would stall.
    constexpr double reach = 9007199254740992.0;
    if (!(m_minimum <= m_maximum) || m_minimum < -reach || m_maximum > reach)
        return false;
    // Compared before any conversion, so that an infinite span is refused and never converted.
    const double span = std::floor(m_maximum) - std::floor(m_minimum);
    if (!(span <= c_largestSpan) || (span > c_largeSpan && m_ranges.size() < c_rangesForLargeTable))
        return false;
    // Slots stand for whole values from the whole value at or below the smallest bound, and a
    // range fills the slots of the values it matches: counted from a fractional bound, or with a
    // fractional single value rounded to a neighbour, the table would give integer pixels outputs
    // that the scan of the same ranges does not.
    m_origin = std::floor(m_minimum);
    const size_t count = static_cast<size_t>(span) + 1;
    m_outputs.assign(count, 0.0);
    m_slots.assign(count, Unmatched);
    // In order, so that a later range overwrites an earlier one where both match.
    for (const RemapRange& range : m_ranges) {
        if (std::isnan(range.low))
            continue;
        const auto fill = [&](double value) {
            const auto j = static_cast<size_t>(value - m_origin);
            m_outputs[j] = range.output;
            m_slots[j] = range.output == c_emptySlot ? Unmatched : Matched;
        };
        for (double value = std::ceil(range.low); value < range.high; ++value)
            fill(value);
        if (range.low == std::floor(range.low))
            fill(range.low);
    }
    return true;
}

bool RemapTables::CreateUVMap()
{
    if (m_ranges.empty())
        return false;
    for (const RemapRange& range : m_ranges)
        if (range.high > range.low)
            return false;
    for (const RemapRange& range : m_ranges)
        if (!std::isnan(range.low))
            m_map.Insert(MapKey(range.low), range.output);
    return true;
}
