/*
 * Turns plain VARIANT values into element text and back. One table pairs VARIANT types with schema
 * type names: a writer takes the name from it and the text from the value, and a reader maps the
 * name back to a type and parses the text as that type. The single reads return an HRESULT, while
 * the VARIANT functions build on them and throw it. Text is UTF-8 on the XML side and wide inside
 * a VARIANT, and no state is kept between calls.
 */
#include "platform/framework/xml/XmlValueText.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XmlDocument.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace {

// The four white space characters of XML. Unlike isspace, this does not depend on the locale and
// leaves out form feed and vertical tab.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsXmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// XML Schema allows a leading plus sign, which from_chars does not read.
template <class T>
bool ParseNumber(std::string_view text, T* value)
{
    text = Trim(text);
    // The plus stays in front of a minus, so that "+-5" is refused instead of read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    // Parsed into a local, so a refused text leaves *value alone. The comparison of end below
    // refuses trailing characters, as in "12abc".
    T result{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return false;
    *value = result;
    return true;
}

// The position of a character is its digit value, used in both directions.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Digit(char c)
{
    // The bound of 64 keeps the array's terminating zero from matching.
    for (int i = 0; i < 64; ++i)
        if (kBase64[i] == c)
            return i;
    return -1;
}

bool ParseDouble(std::string_view text, double* value)
{
    const std::string_view trimmed = Trim(text);
    if (trimmed == "INF" || trimmed == "+INF" || trimmed == "-INF" || trimmed == "NaN") {
        *value = trimmed == "NaN" ? std::nan("") : trimmed == "-INF" ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // from_chars would also read "inf" and "nan" in other spellings, which XML does not know.
    for (char c : trimmed)
        if (c == 'i' || c == 'I' || c == 'n' || c == 'N')
            return false;
    return ParseNumber(trimmed, value);
}

bool ParseBoolean(std::string_view text, bool* value)
{
    text = Trim(text);
    if (text == "true" || text == "1" || text == "false" || text == "0") {
        *value = text == "true" || text == "1";
        return true;
    }
    return false;
}

// Every three bytes become four digits of six bits, and missing bytes of the last group become
// padding. The single byte 77 gives the group 5046272, whose top digits are 19 and 16: "TQ==".
std::string Base64Encode(const BYTE* bytes, size_t count)
{
    std::string text;
    text.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        const size_t left = count - i;
        const std::uint32_t group = bytes[i] << 16 | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        text += kBase64[group >> 18 & 63];
        text += kBase64[group >> 12 & 63];
        text += left > 1 ? kBase64[group >> 6 & 63] : '=';
        text += left > 2 ? kBase64[group & 63] : '=';
    }
    return text;
}

// Collects four digits per group and skips white space anywhere, so wrapped text is read too.
// Empty text gives no bytes and succeeds. *bytes is replaced only on success.
bool Base64Decode(std::string_view text, std::vector<BYTE>* bytes)
{
    std::vector<BYTE> result;
    result.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int digits = 0;
    int padding = 0;
    for (char c : text) {
        if (IsXmlSpace(c))
            continue;
        if (c == '=') {
            // Padding only closes the last group, after at least two digits.
            if (digits < 2 || ++padding + digits > 4)
                return false;
            continue;
        }
        const int digit = Base64Digit(c);
        if (digit < 0 || padding > 0)
            return false;
        group = group << 6 | static_cast<std::uint32_t>(digit);
        if (++digits == 4) {
            result.insert(result.end(), {BYTE(group >> 16), BYTE(group >> 8), BYTE(group)});
            group = 0;
            digits = 0;
        }
    }
    if (padding > 0) {
        if (digits + padding != 4)
            return false;
        // Shifts the digits to where a full group has them. "TQ==" has collected 19 * 64 + 16 =
        // 1232; shifted by 12 bits this is 5046272, whose top byte is 77.
        group <<= 6 * padding;
        result.push_back(BYTE(group >> 16));
        if (digits == 3)
            result.push_back(BYTE(group >> 8));
    } else if (digits != 0) {
        return false;
    }
    *bytes = std::move(result);
    return true;
}

// The VARIANT types written as XML Schema simple types, under these type names.
struct SchemaType {
    VARTYPE vt;
    const char* name;
};
// Searched by type and by name, so both must stay unique for a value to come back with the type it
// was written with.
constexpr SchemaType kSchemaTypes[] = {
    {VT_I1, "byte"},   {VT_UI1, "unsignedByte"}, {VT_I2, "short"},  {VT_UI2, "unsignedShort"},
    {VT_I4, "int"},    {VT_UI4, "unsignedInt"},  {VT_I8, "long"},   {VT_UI8, "unsignedLong"},
    {VT_R4, "float"},  {VT_R8, "double"},        {VT_BOOL, "boolean"}, {VT_BSTR, "string"},
    {VT_ARRAY | VT_UI1, "base64Binary"},
};

}  // namespace

std::string XmlDoubleText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // The longest shortest form of a double takes 24 characters, so to_chars cannot run out of
    // room.
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

const char* XmlSchemaTypeName(VARTYPE vt)
{
    for (const SchemaType& type : kSchemaTypes)
        if (type.vt == vt)
            return type.name;
    return nullptr;
}

std::optional<VARTYPE> XmlSchemaType(const std::string& name)
{
    for (const SchemaType& type : kSchemaTypes)
        if (name == type.name)
            return type.vt;
    return std::nullopt;
}

// Reads 64 bits first to tell a large integer from text that is no integer: "3000000000" gives
// DISP_E_OVERFLOW, "3.5" gives DISP_E_TYPEMISMATCH.
HRESULT XmlReadLong(const std::string& text, LONG* value)
{
    std::int64_t number = 0;
    if (!ParseNumber(text, &number))
        return DISP_E_TYPEMISMATCH;
    if (number < INT32_MIN || number > INT32_MAX)
        return DISP_E_OVERFLOW;
    *value = static_cast<LONG>(number);
    return S_OK;
}

HRESULT XmlReadDouble(const std::string& text, double* value)
{
    return ParseDouble(text, value) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT XmlReadBoolean(const std::string& text, VARIANT_BOOL* value)
{
    bool flag = false;
    if (!ParseBoolean(text, &flag))
        return DISP_E_TYPEMISMATCH;
    *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The text is taken as it is, without the trimming the other reads do. The caller owns the BSTR
// and frees it.
HRESULT XmlReadString(const std::string& text, BSTR* value)
{
    const std::wstring wide = Utf8ToWide(text);
    *value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

VARIANT XmlParseValue(VARTYPE vt, const std::string& text)
{
    Variant value;
    switch (vt) {
    case VT_BOOL:
        ThrowIfFailed(XmlReadBoolean(text, &value.boolVal));
        break;
    case VT_R4: {
        double number = 0;
        ThrowIfFailed(XmlReadDouble(text, &number));
        // Only finite numbers are checked: 1e39 is refused, while INF and NaN have a float form
        // and pass.
        if (std::isfinite(number) && std::fabs(number) > FLT_MAX)
            throw DISP_E_OVERFLOW;
        value.fltVal = static_cast<float>(number);
        break;
    }
    case VT_R8:
        ThrowIfFailed(XmlReadDouble(text, &value.dblVal));
        break;
    case VT_BSTR:
        ThrowIfFailed(XmlReadString(text, &value.bstrVal));
        break;
    case VT_ARRAY | VT_UI1: {
        std::vector<BYTE> bytes;
        if (!Base64Decode(text, &bytes))
            throw DISP_E_TYPEMISMATCH;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* data = nullptr;
        if (!array || FAILED(SafeArrayAccessData(array, &data))) {
            // Reached with a NULL array or one that could not be locked; both are reported as lack
            // of memory.
            SafeArrayDestroy(array);
            throw std::bad_alloc();
        }
        std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(data));
        SafeArrayUnaccessData(array);
        value.parray = array;
        break;
    }
    default: {
        // The integer types, through a 64-bit value that the conversion checks against the range.
        const bool isUnsigned = vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8;
        Variant wide;
        const bool parsed = isUnsigned ? ParseNumber(text, &wide.ullVal) : ParseNumber(text, &wide.llVal);
        if (!parsed)
            throw DISP_E_TYPEMISMATCH;
        wide.vt = isUnsigned ? VT_UI8 : VT_I8;
        ThrowIfFailed(VariantChangeType(&value, &wide, 0, vt));
        break;
    }
    }
    // Apart from the integers, the branches filled only the payload. The type is set here, when
    // nothing more can fail.
    value.vt = vt;
    VARIANT result = value;
    VariantInit(&value);  // the result owns the payload now
    return result;
}

std::string XmlValueText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_BOOL:
        return value.boolVal ? "true" : "false";
    case VT_R4:
        // The float is widened exactly, so it reads back unchanged but shows more digits: 0.1 is
        // written as 0.10000000149011612.
        return XmlDoubleText(value.fltVal);
    case VT_R8:
        return XmlDoubleText(value.dblVal);
    case VT_BSTR:
        ThrowIfFailed(XmlCheckText(value.bstrVal));
        return WideToUtf8(std::wstring(value.bstrVal ? value.bstrVal : L""));
    case VT_ARRAY | VT_UI1: {
        SAFEARRAY* array = value.parray;
        // The element count is taken from the first bound alone, which covers the array only when
        // it has one dimension.
        if (!array || SafeArrayGetDim(array) != 1)
            throw DISP_E_BADVARTYPE;
        void* data = nullptr;
        ThrowIfFailed(SafeArrayAccessData(array, &data));
        std::string text = Base64Encode(static_cast<const BYTE*>(data), array->rgsabound[0].cElements);
        SafeArrayUnaccessData(array);
        return text;
    }
    default: {
        Variant text;
        ThrowIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
        return WideToUtf8(std::wstring(text.bstrVal ? text.bstrVal : L""));
    }
    }
}

