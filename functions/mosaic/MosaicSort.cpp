#include "functions/mosaic/MosaicSort.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/Variant.h"

#include <cfloat>
#include <limits>
#include <cmath>
#include <cwchar>

namespace {

constexpr LONG c_largestLong = std::numeric_limits<LONG>::max();

bool IsNumeric(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE: return true;
    default: return false;
    }
}

bool IsInteger(const VARIANT& value)
{
    return value.vt == VT_I1 || value.vt == VT_I2 || value.vt == VT_I4 || value.vt == VT_UI1 || value.vt == VT_UI2 ||
           value.vt == VT_UI4 || value.vt == VT_INT || value.vt == VT_UINT || value.vt == VT_I8 || value.vt == VT_UI8;
}

// A numeric value as a double; throws the conversion's failure.
double AsDouble(const VARIANT& value)
{
    Variant converted;
    ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_R8));
    return converted.dblVal;
}

// An id as a long; throws the conversion's failure. A value beyond the long range fails rather
// than being cast, which would give an arbitrary id.
LONG AsLong(const VARIANT& value)
{
    Variant converted;
    ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_I4));
    return converted.lVal;
}

// A lock-list entry as its id: leading blanks skipped, digits read; anything else is 0.
LONG LockId(const String& text)
{
    const wchar_t* p = text.c_str();
    while (*p == L' ' || *p == L'\t')
        ++p;
    LONG id = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        id = id > (c_largestLong - (*p - L'0')) / 10 ? c_largestLong : id * 10 + (*p - L'0');
    return id;
}

}  // namespace

void MosaicSort::Clear()
{
    m_baseValue = m_requestCellsize = m_cellsizeFactor = m_tolerance = 0.0;
    m_referenceX = m_referenceY = m_firstX = m_firstY = m_secondX = m_secondY = 0.0;
    m_zOrderField = m_sOrderField = m_orderByField = m_cellsizeField = m_xField = m_yField = m_lockField = -1;
    m_lockIds.clear();
}

HRESULT MosaicSort::Init(int ascending, LONG zOrderField, LONG cellsizeField, double cellsize, double tolerance,
                         double factor, LONG xField, LONG yField, double referenceX, double referenceY,
                         LONG orderByField, double baseValue, LONG lockField, const wchar_t* lockIds, LONG sOrderField)
{
    Clear();
    m_ascending = ascending;
    m_zOrderField = zOrderField;
    m_cellsizeField = cellsizeField;
    m_sOrderField = sOrderField;
    if (m_cellsizeField >= 0) {
        m_requestCellsize = cellsize;
        m_tolerance = tolerance;
        m_cellsizeFactor = factor;
    }
    m_xField = xField;
    if (m_xField >= 0)
        m_yField = yField;
    if (m_xField >= 0 && m_yField >= 0) {
        m_referenceX = referenceX;
        m_referenceY = referenceY;
    }
    m_orderByField = orderByField;
    if (m_orderByField >= 0)
        m_baseValue = baseValue;
    m_lockField = lockField;
    if (m_lockField >= 0)
        return GuardedCall([&] {
            for (const String& entry : DelimitedList(lockIds, L",", false))
                m_lockIds.push_back(LockId(entry));
            return S_OK;
        });
    return S_OK;
}

LONG MosaicSort::Map(LONG id) const
{
    for (size_t i = 0; i < m_lockIds.size(); ++i)
        if (m_lockIds[i] == id)
            return static_cast<LONG>(i);
    return -1;
}

LONG MosaicSort::Ordered(bool greater) const
{
    const LONG result = greater ? 1 : -1;
    return m_ascending ? result : -result;
}

// The nearer first. A distance that is no number (from a base value, reference point or request
// that is none) goes after every number and ties with another such: compared as numbers, it
// would go first both ways round, and the order would be the sort's accident.
LONG MosaicSort::ByDistance(double first, double second) const
{
    const bool firstNone = std::isnan(first), secondNone = std::isnan(second);
    if (firstNone || secondNone)
        return firstNone == secondNone ? 0 : Ordered(firstNone);
    return first == second ? 0 : Ordered(first > second);
}

HRESULT MosaicSort::Compare(VARIANT value1, VARIANT value2, LONG fieldIndex, LONG, LONG* result)
{
    if (!result)
        return E_POINTER;
    *result = 0;
    return GuardedCall([&]() -> HRESULT {
        if (fieldIndex == m_lockField)
            return CompareLock(value1, value2, result);
        if (fieldIndex == m_zOrderField) {
            const LONG a = value1.vt == VT_I4 ? value1.lVal : 0;
            const LONG b = value2.vt == VT_I4 ? value2.lVal : 0;
            *result = a == b ? 0 : Ordered(a > b);
            return S_OK;
        }
        if (fieldIndex == m_sOrderField) {
            const LONG a = value1.vt == VT_I4 && value1.lVal >= 1 ? value1.lVal : c_largestLong;
            const LONG b = value2.vt == VT_I4 && value2.lVal >= 1 ? value2.lVal : c_largestLong;
            *result = a == b ? 0 : Ordered(a > b);
            return S_OK;
        }
        if (fieldIndex == m_orderByField)
            return CompareOrderBy(value1, value2, result);
        if (fieldIndex == m_cellsizeField && m_tolerance > 0.0)
            return CompareCellsize(value1, value2, result);
        if (fieldIndex == m_xField) {
            if (IsNumeric(value1) && IsNumeric(value2)) {
                m_firstX = AsDouble(value1);
                m_secondX = AsDouble(value2);
            }
            return S_OK;
        }
        if (fieldIndex == m_yField)
            return CompareY(value1, value2, result);
        return S_OK;
    });
}

// Ids absent from the list take position -1 and go before every listed id. The list is the
// caller's own order, so the direction of the sort does not turn it round.
HRESULT MosaicSort::CompareLock(const VARIANT& a, const VARIANT& b, LONG* result) const
{
    if (!IsInteger(a) || !IsInteger(b))
        return S_OK;
    if (a.vt > VT_UI4 || b.vt > VT_UI4)
        return E_INVALIDARG;
    const LONG first = AsLong(a), second = AsLong(b);
    const LONG a1 = Map(first), b1 = Map(second);
    // Two ids absent from the list tie, so that the order stays consistent both ways round.
    if (first == second || a1 == b1)
        return S_OK;
    *result = a1 > b1 ? 1 : -1;
    return S_OK;
}

// Values nearer the base value go first; in the seamline set-up a value of 0 or less goes last.
HRESULT MosaicSort::CompareOrderBy(const VARIANT& a, const VARIANT& b, LONG* result) const
{
    if (!IsNumeric(a) || !IsNumeric(b))
        return S_OK;
    double first = AsDouble(a), second = AsDouble(b);
    if (m_sOrderField >= 0) {
        first = first <= 0.0 ? DBL_MAX : first;
        second = second <= 0.0 ? DBL_MAX : second;
    }
    *result = ByDistance(std::fabs(first - m_baseValue), std::fabs(second - m_baseValue));
    return S_OK;
}

// Cell sizes within the tolerance of each other tie; otherwise the one nearer the request goes
// first, a finer one counting its distance times the factor.
HRESULT MosaicSort::CompareCellsize(const VARIANT& a, const VARIANT& b, LONG* result) const
{
    if (!IsNumeric(a) || !IsNumeric(b))
        return S_OK;
    const double g = AsDouble(a), h = AsDouble(b);
    const double difference = std::fabs(g - h);
    if (g <= 0.0 || h <= 0.0 || difference == 0.0 || (difference <= m_tolerance * g && difference <= m_tolerance * h))
        return S_OK;
    auto distance = [&](double size) {
        const double d = size - m_requestCellsize;
        return d < 0.0 ? d * m_cellsizeFactor : d;
    };
    const double g1 = distance(g), h1 = distance(h);
    if (std::fabs(g1 - h1) / (g1 + h1) <= 1e-12)
        return S_OK;
    *result = ByDistance(g1, h1);
    return S_OK;
}

HRESULT MosaicSort::CompareY(const VARIANT& a, const VARIANT& b, LONG* result)
{
    if (!IsNumeric(a) || !IsNumeric(b))
        return S_OK;
    m_firstY = AsDouble(a);
    m_secondY = AsDouble(b);
    const double d1 = (m_firstX - m_referenceX) * (m_firstX - m_referenceX) +
                      (m_firstY - m_referenceY) * (m_firstY - m_referenceY);
    const double d2 = (m_secondX - m_referenceX) * (m_secondX - m_referenceX) +
                      (m_secondY - m_referenceY) * (m_secondY - m_referenceY);
    *result = ByDistance(d1, d2);
    return S_OK;
}
