// VARIANT: initialisation, clearing, copying and the conversions among the scalar types. Text
// is read and written locale-neutrally: '.' as the decimal point, dates as ISO 8601.
#include "platform/win/Locales.h"
#include "platform/win/OleAutoDetail.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
using oleauto_detail::ElementSize;

bool IsScalarType(VARTYPE base)
{
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The types a VARIANT may hold. Decimals and records do not fit this 16-byte VARIANT.
bool IsValidType(VARTYPE type)
{
    // The type word is split into the element type and its modifier flags, which are then judged
    // separately: VT_ARRAY | VT_I4 gives base VT_I4 and modifiers VT_ARRAY.
    VARTYPE base = type & VT_TYPEMASK;
    VARTYPE modifiers = type & ~VT_TYPEMASK;
    if (modifiers & ~(VT_ARRAY | VT_BYREF))
        return false;
    // Arrays are tested before references, so VT_ARRAY | VT_BYREF is accepted for the same element
    // types as a plain array. An element size of 0 marks a type that cannot be an element.
    if (modifiers & VT_ARRAY)
        return ElementSize(base) != 0;
    // VT_VARIANT is valid only behind a reference or as an array element. VT_EMPTY and VT_NULL
    // have no value to point at, so they cannot be references.
    if (modifiers & VT_BYREF)
        return base == VT_VARIANT || (IsScalarType(base) && base != VT_EMPTY && base != VT_NULL);
    return IsScalarType(base);
}

bool IsObject(VARTYPE type) { return type == VT_UNKNOWN || type == VT_DISPATCH; }

// Gives the copy its own resources: BSTRs and arrays duplicated, objects AddRef'd. BYREF
// values stay references.
HRESULT DeepCopy(const VARIANT& source, VARIANT* copy)
{
    *copy = source;
    // The plain assignment above is already the full copy of a reference. For the other types it
    // also copied pointers that still belong to the source, which the branches below replace or
    // AddRef.
    if (source.vt & VT_BYREF)
        return S_OK;
    HRESULT hr = S_OK;
    if (source.vt & VT_ARRAY)
        hr = SafeArrayCopy(source.parray, &copy->parray);
    else if (source.vt == VT_BSTR)
        hr = oleauto_detail::CopyBstr(source.bstrVal, &copy->bstrVal) ? S_OK : E_OUTOFMEMORY;
    else if (IsObject(source.vt) && source.punkVal)
        source.punkVal->AddRef();
    // The copy may still hold the source's pointer here, so it is emptied to keep a later clear
    // from freeing what the source owns.
    if (FAILED(hr))
        VariantInit(copy);
    return hr;
}

// A VARIANT that reads the value a BYREF source refers to, without owning it; other sources
// unchanged.
HRESULT ReadThrough(const VARIANT& source, VARIANT* value)
{
    if (!(source.vt & VT_BYREF)) {
        *value = source;
        return S_OK;
    }
    if (!source.byref)
        return E_INVALIDARG;
    VARTYPE base = source.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // The inner VARIANT is checked before it is copied out, because its type tag comes from
        // the caller's memory and was not covered by the check on the outer type.
        const VARIANT& inner = *source.pvarVal;
        if (inner.vt & VT_BYREF)
            return E_INVALIDARG;  // one level of reference only
        if (!IsValidType(inner.vt))
            return DISP_E_BADVARTYPE;
        *value = inner;
        return S_OK;
    }
    // Starting from an empty value leaves the upper bytes zero when fewer than eight are copied
    // below.
    VariantInit(value);
    value->vt = base;
    size_t bytes = (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : base == VT_CY ? sizeof(CY) : ElementSize(base);
    // The union members share one address, so copying the raw bytes to the start of the union
    // fills whichever member belongs to the base type. For strings, arrays and objects this copies
    // only the pointer, so the result must not be cleared.
    std::memcpy(&value->llVal, source.byref, bytes);
    return S_OK;
}

// Puts a new value into destination, which is cleared first; result is freed on failure.
HRESULT Replace(VARIANT* destination, VARIANT* result)
{
    // Clearing can fail, for example on a locked array. The destination then keeps its old value
    // and the new one is released here, so callers need no cleanup in either case. On success the
    // resources of result move to destination, and result must not be cleared afterwards.
    HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) {
        VariantClear(result);
        return hr;
    }
    *destination = *result;
    return S_OK;
}

// ---- Numbers --------------------------------------------------------------------------------

struct Number {
    // Selects which one of s, u and d holds the value; the other two stay zero. Keeping 64-bit
    // integers out of double preserves their low digits.
    enum class Kind { Signed, Unsigned, Real } kind = Kind::Signed;
    LONGLONG s = 0;
    ULONGLONG u = 0;
    double d = 0;
    bool boolean = false;  // a VARIANT_BOOL: true becomes all ones in an unsigned type, as on Windows

    static Number Signed(LONGLONG value) { return Number{Kind::Signed, value, 0, 0, false}; }
    static Number Unsigned(ULONGLONG value) { return Number{Kind::Unsigned, 0, value, 0, false}; }
    static Number Real(double value) { return Number{Kind::Real, 0, 0, value, false}; }
    // True is stored as -1, the numeric value of VARIANT_TRUE, so converting it to a signed
    // integer type gives -1 and not 1.
    static Number Boolean(bool value) { return Number{Kind::Signed, value ? -1 : 0, 0, 0, true}; }

    double AsDouble() const
    {
        // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
        // Conversions between integer types therefore go through ToInteger, which reads s or u
        // directly.
        return kind == Kind::Signed ? static_cast<double>(s) : kind == Kind::Unsigned ? static_cast<double>(u) : d;
    }
    bool IsZero() const { return kind == Kind::Signed ? s == 0 : kind == Kind::Unsigned ? u == 0 : d == 0; }
};

HRESULT ReadNumber(const VARIANT& value, Number* number)
{
    switch (value.vt) {
    // An empty VARIANT counts as zero, so it converts to 0, to False or to day 0 of a DATE. ToText
    // treats it separately and gives an empty string.
    case VT_EMPTY:
        *number = Number::Signed(0);
        return S_OK;
    case VT_I1:
        *number = Number::Signed(static_cast<signed char>(value.cVal));
        return S_OK;
    case VT_I2:
        *number = Number::Signed(value.iVal);
        return S_OK;
    case VT_I4:
        *number = Number::Signed(value.lVal);
        return S_OK;
    case VT_I8:
        *number = Number::Signed(value.llVal);
        return S_OK;
    case VT_INT:
        *number = Number::Signed(value.intVal);
        return S_OK;
    case VT_ERROR:
        *number = Number::Signed(value.scode);
        return S_OK;
    case VT_BOOL:
        *number = Number::Signed(value.boolVal);
        // The flag separates True from an ordinary -1, which ToInteger refuses for unsigned
        // targets.
        number->boolean = true;
        return S_OK;
    case VT_UI1:
        *number = Number::Unsigned(value.bVal);
        return S_OK;
    case VT_UI2:
        *number = Number::Unsigned(value.uiVal);
        return S_OK;
    case VT_UI4:
        *number = Number::Unsigned(value.ulVal);
        return S_OK;
    case VT_UI8:
        *number = Number::Unsigned(value.ullVal);
        return S_OK;
    case VT_UINT:
        *number = Number::Unsigned(value.uintVal);
        return S_OK;
    case VT_R4:
        *number = Number::Real(value.fltVal);
        return S_OK;
    case VT_R8:
        *number = Number::Real(value.dblVal);
        return S_OK;
    case VT_DATE:
        *number = Number::Real(value.date);
        return S_OK;
    // Strings are among the types refused here; Convert sends them to ParseText instead.
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// The lower limit is signed and the upper one unsigned, so that one structure can describe both
// VT_I8 and VT_UI8.
struct IntegerRange {
    LONGLONG low;
    ULONGLONG high;
};

bool RangeOf(VARTYPE type, IntegerRange* range)
{
    static constexpr struct {
        VARTYPE type;
        IntegerRange range;
    } ranges[] = {
        {VT_I1, {-128, 127}},
        {VT_I2, {-32768, 32767}},
        {VT_I4, {-2147483647LL - 1, 2147483647}},
        {VT_INT, {-2147483647LL - 1, 2147483647}},
        {VT_ERROR, {-2147483647LL - 1, 2147483647}},
        {VT_I8, {-9223372036854775807LL - 1, 9223372036854775807ULL}},
        {VT_UI1, {0, 0xFF}},
        {VT_UI2, {0, 0xFFFF}},
        {VT_UI4, {0, 0xFFFFFFFFULL}},
        {VT_UINT, {0, 0xFFFFFFFFULL}},
        {VT_UI8, {0, 0xFFFFFFFFFFFFFFFFULL}},
    };
    for (const auto& entry : ranges)
        if (entry.type == type) {
            *range = entry.range;
            return true;
        }
    // WriteNumber relies on this answer to refuse targets that are not integer types, such as
    // VT_CY.
    return false;
}

// Half-way cases go to the even neighbour, as Windows rounds.
double RoundHalfEven(double value)
{
    // With floor the fraction is never negative, so one test serves both signs: -2.5 splits into
    // -3 and 0.5.
    double below = std::floor(value);
    double fraction = value - below;
    if (fraction != 0.5)
        return fraction < 0.5 ? below : below + 1;
    // An exact half picks whichever neighbour is even: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2
    // because -3 is odd.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

// The integer as its 64-bit pattern; DISP_E_OVERFLOW outside the range (NaN included).
HRESULT ToInteger(const Number& number, const IntegerRange& range, LONGLONG* bits)
{
    // A lower limit of 0 identifies an unsigned target, where True becomes the largest value, such
    // as 255 for VT_UI1. The range check below would otherwise reject its -1.
    if (number.boolean && number.s != 0 && range.low == 0) {
        *bits = static_cast<LONGLONG>(range.high);
        return S_OK;
    }
    switch (number.kind) {
    case Number::Kind::Signed:
        // The sign is tested before the cast, because a negative value turned into ULONGLONG would
        // look like a huge positive one.
        if (number.s < range.low || (number.s > 0 && static_cast<ULONGLONG>(number.s) > range.high))
            return DISP_E_OVERFLOW;
        *bits = number.s;
        return S_OK;
    case Number::Kind::Unsigned:
        if (number.u > range.high)
            return DISP_E_OVERFLOW;
        *bits = static_cast<LONGLONG>(number.u);
        return S_OK;
    default: {
        // Rounding comes before the range check, so the limits apply to the final integer. For
        // VT_UI1, 254.5 rounds to 254 and fits, while 255.5 rounds to 256 and overflows.
        // Non-negative results are cast through ULONGLONG because VT_UI8 values from 2^63 upwards
        // do not fit LONGLONG.
        double rounded = RoundHalfEven(number.d);
        // The limits are exact in double: small integers, or powers of two.
        if (std::isnan(rounded) || rounded < static_cast<double>(range.low) ||
            rounded >= static_cast<double>(range.high) + 1.0)
            return DISP_E_OVERFLOW;
        *bits = rounded < 0 ? static_cast<LONGLONG>(rounded) : static_cast<LONGLONG>(static_cast<ULONGLONG>(rounded));
        return S_OK;
    }
    }
}

// Expects bits already checked by ToInteger, so the narrowing casts lose nothing. Types of equal
// width share a member, since the union members overlap.
void StoreInteger(VARTYPE type, LONGLONG bits, VARIANT* out)
{
    switch (type) {
    case VT_I1:
        out->cVal = static_cast<CHAR>(bits);
        break;
    case VT_I2:
        out->iVal = static_cast<SHORT>(bits);
        break;
    case VT_UI1:
        out->bVal = static_cast<BYTE>(bits);
        break;
    case VT_UI2:
        out->uiVal = static_cast<USHORT>(bits);
        break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        out->lVal = static_cast<LONG>(bits);
        break;
    case VT_UI4:
    case VT_UINT:
        out->ulVal = static_cast<ULONG>(bits);
        break;
    default:
        out->llVal = bits;
        break;
    }
}

// Dates run from year 100 to year 9999.
bool IsDateInRange(double value) { return value > -657435.0 && value < 2958466.0; }

HRESULT WriteNumber(const Number& number, VARTYPE type, VARIANT* out)
{
    IntegerRange range;
    double value = number.AsDouble();
    switch (type) {
    case VT_BOOL:
        out->boolVal = number.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
        break;
    case VT_R8:
        out->dblVal = value;
        break;
    case VT_R4:
        // Only finite values can overflow. Infinity and NaN have float counterparts and pass
        // through.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(value);
        break;
    case VT_DATE:
        if (!IsDateInRange(value))
            return DISP_E_OVERFLOW;
        out->date = value;
        break;
    default: {
        if (!RangeOf(type, &range))
            return DISP_E_TYPEMISMATCH;
        LONGLONG bits;
        HRESULT hr = ToInteger(number, range, &bits);
        if (FAILED(hr))
            return hr;
        StoreInteger(type, bits, out);
        break;
    }
    }
    // The type is set last, so a failed conversion leaves the type of out as it was and the caller
    // does not see a half-written value.
    out->vt = type;
    return S_OK;
}

// ---- Dates ----------------------------------------------------------------------------------

// Days from 1970-01-01 in the proleptic Gregorian calendar, and back.
constexpr LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // lets one formula give the month offsets. For 1899-12-30 the era is 4, the year of the era
    // 299, the day of the year 304 and the day of the era 109511. The result is 4 * 146097 +
    // 109511 - 719468 = -25569.
    year -= month <= 2;
    LONGLONG era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<LONGLONG>(dayOfEra) - 719468;
}

void CivilFromDays(LONGLONG days, LONGLONG* year, unsigned* month, unsigned* day)
{
    days += 719468;
    // Subtracting 146096 from negative counts makes the division round down, so the day of the era
    // stays between 0 and 146096.
    LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out the leap days before dividing by 365. For day -25569 the day of the
    // era is 109511, and (109511 - 75 + 2 - 0) / 365 gives year 299. That leaves day of year 304,
    // which is 30 December, and 299 + 4 * 400 gives 1899.
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (*month <= 2);
}

// Day 0 of a DATE is 1899-12-30; the fraction is the time of day, counted away from day 0 for
// days before it (-1.25 is 1899-12-29 06:00).
constexpr LONGLONG DATE_EPOCH = DaysFromCivil(1899, 12, 30);

HRESULT FormatDate(DATE date, std::string* text)
{
    if (!IsDateInRange(date))
        return DISP_E_OVERFLOW;
    // Truncation, not floor, matches a format whose fraction counts away from day 0: -1.25 gives
    // day -1 and a time of 0.25, or 06:00.
    double whole = std::trunc(date);
    auto seconds = static_cast<LONGLONG>(std::round(std::fabs(date - whole) * 86400.0));
    // Rounding to whole seconds can reach midnight. With 1.999999 the time is 86399.91 seconds,
    // which rounds to 86400, so the date moves to day 2 with time 0. The day is added for negative
    // dates too, because time runs forward within a day on both sides of day 0.
    LONGLONG days = static_cast<LONGLONG>(whole) + (seconds == 86400 ? 1 : 0);
    seconds %= 86400;
    LONGLONG year;
    unsigned month, day;
    CivilFromDays(days + DATE_EPOCH, &year, &month, &day);
    char buffer[32];
    int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
    // Midnight is written as a date alone: 2.0 gives "1900-01-01" and 2.5 gives "1900-01-01
    // 12:00:00".
    if (seconds != 0)
        length += std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length), " %02d:%02d:%02d",
                                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                                static_cast<int>(seconds % 60));
    text->assign(buffer, static_cast<size_t>(length));
    return S_OK;
}

class Scanner {
public:
    // Keeps a pointer into the string, which must outlive the scanner and stay unchanged.
    explicit Scanner(const std::wstring& text) : m_p(text.c_str()) {}
    bool Accept(wchar_t c) { return *m_p == c ? (++m_p, true) : false; }
    bool AtEnd() const { return *m_p == 0; }
    // minDigits to maxDigits decimal digits.
    bool Digits(int minDigits, int maxDigits, unsigned* value)
    {
        int count = 0;
        for (*value = 0; count < maxDigits && *m_p >= L'0' && *m_p <= L'9'; ++count)
            *value = *value * 10 + static_cast<unsigned>(*m_p++ - L'0');
        // Digits already read are not put back when there are too few, so a caller has to give up
        // after a failure. Reading stops at maxDigits, leaving further digits for the next step to
        // reject.
        return count >= minDigits;
    }
    // The digits after a decimal point, as a fraction.
    double Fraction()
    {
        double fraction = 0, scale = 0.1;
        // Each digit weighs a tenth of the one before: "25" gives 2 * 0.1 + 5 * 0.01 = 0.25. No
        // digits at all give 0.
        for (; *m_p >= L'0' && *m_p <= L'9'; ++m_p, scale /= 10)
            fraction += (*m_p - L'0') * scale;
        return fraction;
    }

private:
    const wchar_t* m_p;
};

// "YYYY-MM-DD" (or with '/'), optionally followed by 'T' or a space and "hh:mm[:ss[.fff]]".
bool ParseDate(const std::wstring& text, double* date)
{
    Scanner scan(text);
    unsigned year, month, day, hour = 0, minute = 0, second = 0;
    // The fifth character chooses the separator, and the second one has to match it, so
    // "2024-01/05" is refused.
    wchar_t separator = text.size() > 4 ? text[4] : 0;
    if (separator != L'-' && separator != L'/')
        return false;
    if (!scan.Digits(4, 4, &year) || !scan.Accept(separator) || !scan.Digits(1, 2, &month) || !scan.Accept(separator) ||
        !scan.Digits(1, 2, &day))
        return false;
    double fraction = 0;
    if (scan.Accept(L'T') || scan.Accept(L' ')) {
        if (!scan.Digits(1, 2, &hour) || !scan.Accept(L':') || !scan.Digits(2, 2, &minute))
            return false;
        if (scan.Accept(L':') && !scan.Digits(2, 2, &second))
            return false;
        if (scan.Accept(L'.'))
            fraction = scan.Fraction();
    }
    if (!scan.AtEnd() || year < 100 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return false;
    // Converting to a day count and back exposes days the month lacks: 2023-02-30 comes back as 2
    // March, so the month differs.
    LONGLONG days = DaysFromCivil(year, month, day);
    LONGLONG checkYear;
    unsigned checkMonth, checkDay;
    CivilFromDays(days, &checkYear, &checkMonth, &checkDay);
    if (checkMonth != month || checkDay != day)
        return false;  // no such day in that month
    days -= DATE_EPOCH;
    // For days before day 0 the time is subtracted: 1899-12-29 06:00 is day -1 with time 0.25,
    // giving -1.25, which FormatDate reads back the same way.
    double time = (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
    *date = static_cast<double>(days) + (days < 0 ? -time : time);
    return true;
}

// ---- Text -----------------------------------------------------------------------------------

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring Trimmed(BSTR text)
{
    // The length comes from the BSTR, not from a terminator. A null BSTR is an empty string with
    // length 0.
    std::wstring value(text ? text : L"", SysStringLen(text));
    size_t first = 0, end = value.size();
    while (first < end && IsBlank(value[first]))
        ++first;
    while (end > first && IsBlank(value[end - 1]))
        --end;
    return value.substr(first, end - first);
}

// A decimal number: [sign] digits [. digits] [e [sign] digits], at least one mantissa digit.
bool IsDecimalSyntax(const std::wstring& text)
{
    // The whole text has to be consumed, so trailing characters or an embedded null make it
    // invalid.
    return !text.empty() && tovi_locale::DecimalLength(text.c_str()) == text.size();
}

// Integers are read exactly (so that 64-bit values survive); anything else as a double.
HRESULT ParseDecimal(const std::wstring& text, Number* number)
{
    if (!IsDecimalSyntax(text))
        return DISP_E_TYPEMISMATCH;
    // The syntax check has left only ASCII characters, so narrowing each one loses nothing.
    std::string narrow(text.begin(), text.end());
    // from_chars does not accept a leading '+', so it is stepped over.
    const char* first = narrow.c_str() + (narrow[0] == '+' ? 1 : 0);
    const char* last = narrow.c_str() + narrow.size();
    if (narrow[0] == '-') {
        LONGLONG value;
        auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) {
            *number = Number::Signed(value);
            return S_OK;
        }
    } else {
        ULONGLONG value;
        auto [end, error] = std::from_chars(first, last, value);
        // Reading stops early at '.' or 'e', and reports an error beyond 64 bits. Either way the
        // text falls through to the double below: "42" stays exact, while "1e3" and
        // "18446744073709551616" become doubles.
        if (error == std::errc() && end == last) {
            *number = Number::Unsigned(value);
            return S_OK;
        }
    }
    double value = strtod_l(narrow.c_str(), nullptr, tovi_locale::Neutral());
    if (std::isinf(value))
        return DISP_E_OVERFLOW;
    *number = Number::Real(value);
    return S_OK;
}

HRESULT ParseText(BSTR text, VARTYPE type, Number* number)
{
    std::wstring value = Trimmed(text);
    if (type == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    // The words are recognised only for a VT_BOOL target. Other text falls through to the number
    // parser, so "5" becomes True by way of WriteNumber.
    if (type == VT_BOOL && (_wcsicmp(value.c_str(), L"true") == 0 || _wcsicmp(value.c_str(), L"false") == 0)) {
        *number = Number::Boolean(_wcsicmp(value.c_str(), L"true") == 0);
        return S_OK;
    }
    double date;
    // Text that is no date is still tried as a number, so "2.5" is accepted as a day count.
    if (type == VT_DATE && ParseDate(value, &date)) {
        *number = Number::Real(date);
        return S_OK;
    }
    return ParseDecimal(value, number);
}

template <class T>
std::string ShortestText(T value)
{
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back to the same value of
    // type T. That is why float has its own instantiation: 0.1f gives "0.1", while widened to
    // double it would show its extra digits.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

HRESULT ToText(const VARIANT& value, BSTR* text)
{
    std::string narrow;
    Number number;
    HRESULT hr = S_OK;
    if (value.vt == VT_BOOL)
        narrow = value.boolVal ? "True" : "False";
    else if (value.vt == VT_R4)
        narrow = ShortestText(value.fltVal);
    else if (value.vt == VT_R8)
        narrow = ShortestText(value.dblVal);
    else if (value.vt == VT_DATE)
        hr = FormatDate(value.date, &narrow);
    else if (value.vt == VT_ERROR || FAILED(ReadNumber(value, &number)))
        hr = DISP_E_TYPEMISMATCH;
    else if (value.vt != VT_EMPTY)
        narrow = number.kind == Number::Kind::Signed ? std::to_string(number.s) : std::to_string(number.u);
    if (FAILED(hr))
        return hr;
    // The text is pure ASCII, so widening character by character is exact.
    std::wstring wide(narrow.begin(), narrow.end());
    *text = SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT Convert(const VARIANT& value, VARTYPE type, VARIANT* out)
{
    // Equal types do not arrive here, as VariantChangeType copies them directly. What is left has
    // no scalar reading, so null values, arrays and objects are refused in both directions.
    if (value.vt == VT_NULL || type == VT_NULL || type == VT_EMPTY || ((value.vt | type) & VT_ARRAY) ||
        IsObject(value.vt) || IsObject(type))
        return DISP_E_TYPEMISMATCH;
    if (type == VT_BSTR) {
        HRESULT hr = ToText(value, &out->bstrVal);
        if (SUCCEEDED(hr))
            out->vt = VT_BSTR;
        return hr;
    }
    Number number;
    HRESULT hr = value.vt == VT_BSTR ? ParseText(value.bstrVal, type, &number) : ReadNumber(value, &number);
    return FAILED(hr) ? hr : WriteNumber(number, type, out);
}
}  // namespace

void VariantInit(VARIANTARG* value)
{
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
    value->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* value)
{
    if (!value)
        return E_INVALIDARG;
    if (!IsValidType(value->vt))
        return DISP_E_BADVARTYPE;
    // A reference does not own what it points at, so clearing one only empties the VARIANT.
    bool owned = !(value->vt & VT_BYREF);
    // Checked before the value is emptied, so a failed clear leaves the VARIANT and its locked
    // array intact.
    if (owned && (value->vt & VT_ARRAY) && value->parray && value->parray->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // Emptied before anything is released, in case a release reaches this VARIANT again.
    VARIANT old = *value;
    VariantInit(value);
    if (!owned)
        return S_OK;
    if (old.vt & VT_ARRAY)
        SafeArrayDestroy(old.parray);
    else if (old.vt == VT_BSTR)
        SysFreeString(old.bstrVal);
    else if (IsObject(old.vt) && old.punkVal)
        old.punkVal->Release();
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source)
{
    if (!destination || !source)
        return E_INVALIDARG;
    if (destination == source)
        return S_OK;
    if (!IsValidType(source->vt))
        return DISP_E_BADVARTYPE;
    VARIANT copy;
    // The copy is complete before the destination is cleared. A failed copy thus leaves the
    // destination untouched, and a source kept alive only by the destination is still readable.
    HRESULT hr = DeepCopy(*source, &copy);
    return FAILED(hr) ? hr : Replace(destination, &copy);
}

HRESULT VariantCopyInd(VARIANT* destination, const VARIANTARG* source)
{
    if (!destination || !source)
        return E_INVALIDARG;
    if (!IsValidType(source->vt))
        return DISP_E_BADVARTYPE;
    if (!(source->vt & VT_BYREF))
        return VariantCopy(destination, source);
    VARIANT value, copy;
    // value only borrows what the reference points at, so it is deep-copied and never cleared.
    HRESULT hr = ReadThrough(*source, &value);
    if (SUCCEEDED(hr))
        hr = DeepCopy(value, &copy);
    return FAILED(hr) ? hr : Replace(destination, &copy);
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE type)
{
    if (!destination || !source)
        return E_INVALIDARG;
    if (!IsValidType(source->vt) || !IsValidType(type) || (type & VT_BYREF))
        return DISP_E_BADVARTYPE;
    // A reference source never takes this exit, because type was just checked to have no VT_BYREF.
    if (destination == source && source->vt == type)
        return S_OK;
    VARIANT value, result;
    HRESULT hr = ReadThrough(*source, &value);
    if (FAILED(hr))
        return hr;
    VariantInit(&result);
    // The result is built apart from the destination, so converting a VARIANT in place works: the
    // source string is still there while it is parsed, and is freed by Replace afterwards.
    hr = value.vt == type ? DeepCopy(value, &result) : Convert(value, type, &result);
    return FAILED(hr) ? hr : Replace(destination, &result);
}

HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID locale, USHORT flags, VARTYPE type)
{
    // The locale has no influence, because text is read and written in one neutral form.
    return VariantChangeType(destination, source, flags, type);
}
