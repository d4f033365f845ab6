/*
 * Keeps distinct doubles in insertion order: m_values gives order and index, while m_positions
 * maps a value to its index so that lookups need no scan. AddDouble is where values are appended
 * to both; Add calls it directly, and stream and XML loading reach it through Assign. Values are
 * removed only all together, so a recorded position stays valid until then.
 */
#include "platform/framework/UniqueValues.h"

#include "platform/framework/Variant.h"

#include <cmath>
#include <limits>

HRESULT UniqueValues::get_Count(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_values.size());
    return S_OK;
}

HRESULT UniqueValues::Add(VARIANT value)
{
    Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_R8)))
        return DISP_E_TYPEMISMATCH;
    const HRESULT hr = AddDouble(number.dblVal);
    // AddDouble answers S_FALSE for a value already present; callers of Add get S_OK in both
    // cases.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT UniqueValues::RemoveAll()
{
    m_values.clear();
    m_positions.clear();
    return S_OK;
}

HRESULT UniqueValues::AddDouble(double value)
{
    return GuardedCall([&] {
        LONG position = -1;
        FindPosition(value, &position);
        if (position >= 0)
            return S_FALSE;
        // Positions are handed out as LONG, so the set must not grow beyond what a LONG can count.
        if (m_values.size() >= static_cast<size_t>(std::numeric_limits<LONG>::max()))
            return E_OUTOFMEMORY;
        m_values.push_back(value);
        // NaN, never equal to itself, is found by a scan instead.
        if (!std::isnan(value))
            m_positions.emplace(value, static_cast<LONG>(m_values.size() - 1));
        return S_OK;
    });
}

HRESULT UniqueValues::get_Value(LONG position, double* value)
{
    if (!value)
        return E_POINTER;
    if (position < 0 || static_cast<size_t>(position) >= m_values.size())
        return E_INVALIDARG;
    *value = m_values[position];
    return S_OK;
}

HRESULT UniqueValues::FindPosition(double value, LONG* position)
{
    if (!position)
        return E_POINTER;
    *position = -1;
    // AddDouble looks here before appending, so at most one NaN is stored and the loop can run on
    // without changing the answer.
    if (std::isnan(value)) {
        for (size_t i = 0; i < m_values.size(); ++i)
            if (std::isnan(m_values[i]))
                *position = static_cast<LONG>(i);
        return S_OK;
    }
    // The map compares with ==, so -0.0 finds a stored 0.0 and counts as its duplicate.
    const auto found = m_positions.find(value);
    if (found != m_positions.end())
        *position = found->second;
    return S_OK;
}

// Replaces the set and drops repeats, since S_FALSE is no failure: 3, 5, 3 becomes 3, 5. The set
// is cleared first, so values must not be m_values itself.
void UniqueValues::Assign(const std::vector<double>& values)
{
    RemoveAll();
    for (double value : values)
        ThrowIfFailed(AddDouble(value));
}

void UniqueValues::SaveData(IStream* stream, BOOL)
{
    persist::WriteCount(stream, m_values.size());
    for (double value : m_values)
        persist::Write(stream, value);
}

void UniqueValues::LoadData(IStream* stream)
{
    // Reading goes into a local vector, so an exception on the way leaves the current set as it
    // was.
    std::vector<double> values(persist::ReadCount(stream, sizeof(double)));
    for (double& value : values)
        value = persist::Read<double>(stream);
    Assign(values);
}

void UniqueValues::WriteXml(IXMLSerializeData* data)
{
    for (double value : m_values)
        xml_value::Write(data, L"Double", value);
}

void UniqueValues::ReadXml(IXMLSerializeData* data) { Assign(xml_value::ReadAll<double>(data, L"Double")); }

TOVI_PLATFORM_VALUE_CLASS(CLSID_UniqueValues, UniqueValues)
