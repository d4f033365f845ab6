// Wide-string helpers: case-insensitive compares and case mapping over Unicode, number parsing in
// the neutral locale, UTF-8 <-> UTF-32 conversion and the code-page conversion functions.
#include "platform/win/Locales.h"
#include "platform/win/winbase.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace tovi_locale {
locale_t Neutral()
{
    // Created once, on first use, and kept for the life of the process, so callers must not free
    // it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

locale_t Unicode()
{
    static locale_t locale = [] {
        locale_t unicode = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        // Without a C.UTF-8 locale on the system, the fallback keeps case mapping working for
        // ASCII letters.
        return unicode ? unicode : Neutral();
    }();
    return locale;
}

size_t DecimalLength(const wchar_t* text)
{
    size_t i = 0;
    auto skipDigits = [&] {
        const size_t start = i;
        while (text[i] >= L'0' && text[i] <= L'9')
            ++i;
        return i - start;
    };
    if (text[i] == L'+' || text[i] == L'-')
        ++i;
    size_t digits = skipDigits();
    if (text[i] == L'.') {
        ++i;
        digits += skipDigits();
    }
    // At least one digit is needed before or after the point, so "5." and ".5" count while "." and
    // "-" give 0.
    if (digits == 0)
        return 0;
    const size_t mantissa = i;
    if (text[i] == L'e' || text[i] == L'E') {
        ++i;
        if (text[i] == L'+' || text[i] == L'-')
            ++i;
        // An exponent without digits is not part of the number: "1e+" gives 1, the length of the
        // mantissa, whereas "1e+5" gives 4.
        if (skipDigits() == 0)
            return mantissa;
    }
    return i;
}

double ReadDecimal(const wchar_t* text)
{
    while (*text == L' ' || (*text >= L'\t' && *text <= L'\r'))
        ++text;
    // Cutting the text to the measured length first keeps wcstod_l from accepting forms beyond
    // plain decimals, such as hexadecimal, "inf" or "nan".
    const std::wstring number(text, DecimalLength(text));
    return number.empty() ? 0.0 : wcstod_l(number.c_str(), nullptr, Neutral());
}
}  // namespace tovi_locale

namespace {
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr char32_t REPLACEMENT = 0xFFFD;

wint_t Lower(wchar_t c) { return towlower_l(static_cast<wint_t>(c), tovi_locale::Unicode()); }
wint_t Upper(wchar_t c) { return towupper_l(static_cast<wint_t>(c), tovi_locale::Unicode()); }

int CompareLowered(LPCWSTR a, LPCWSTR b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // Compared, not subtracted: units of hostile text lie far enough apart to overflow an int.
        const wint_t left = Lower(a[i]), right = Lower(b[i]);
        if (left != right)
            return left < right ? -1 : 1;
        // Both units are equal after mapping at this point, so a null in a ends both strings. This
        // is what stops _wcsicmp, which passes SIZE_MAX as the count.
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

// Surrogates, 0xD800 to 0xDFFF, are not characters by themselves and have no valid UTF-8 form.
bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Length of the UTF-8 sequence a lead byte starts, and the payload bits it carries; 0 when the
// byte cannot start a sequence.
int SequenceLength(unsigned char lead, char32_t* bits)
{
    if (lead < 0x80) {
        *bits = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. Leads
    // above 0xF4 would encode values beyond 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        *bits = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *bits = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *bits = lead & 0x07;
        return 4;
    }
    return 0;
}

// Decodes one character at text[0 .. length); answers the bytes consumed (at least one). An
// invalid or truncated sequence gives U+FFFD for its longest valid prefix.
size_t DecodeUtf8(const unsigned char* text, size_t length, char32_t* out)
{
    char32_t value;
    // Reads the first byte unconditionally, so length must be at least 1.
    int expected = SequenceLength(text[0], &value);
    if (expected == 0) {
        *out = REPLACEMENT;
        return 1;
    }
    size_t used = 1;
    for (; used < static_cast<size_t>(expected); ++used) {
        // The byte that breaks the sequence is not consumed. E2 82 41 gives U+FFFD for two bytes,
        // and the next call decodes 41 as 'A'.
        if (used >= length || (text[used] & 0xC0) != 0x80) {
            *out = REPLACEMENT;
            return used;
        }
        value = (value << 6) | (text[used] & 0x3F);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. E0 80 AF carries
    // 0x2F, below 0x800, so it is an overlong form and becomes U+FFFD.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    *out = (value < smallest[expected] || !IsScalarValue(value)) ? REPLACEMENT : value;
    return used;
}

void EncodeUtf8(char32_t c, std::string& out)
{
    // Expects a scalar value; EncodeWide replaces others beforehand. U+20AC takes the three-byte
    // branch and gives E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string EncodeWide(const wchar_t* text, size_t length, bool* replaced)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<char32_t>(text[i]);
        // The flag is only ever raised here, so the caller must start it at false.
        if (!IsScalarValue(c)) {
            c = REPLACEMENT;
            *replaced = true;
        }
        EncodeUtf8(c, out);
    }
    return out;
}

// Shared checks of the two code-page functions; answers the source length in units (with the
// terminator when length is -1), or -1 after setting the last error.
template <class Char>
int SourceLength(UINT codePage, const Char* text, int length, const void* out, int size)
{
    // A null output buffer is allowed only with size 0, which asks for the needed length.
    if ((codePage != CP_ACP && codePage != CP_UTF8) || !text || length == 0 || length < -1 || size < 0 ||
        (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (length != -1)
        return length;
    // Counting the terminator means it is converted too, so the output ends with a null. With an
    // explicit length, the output is terminated only if the source range includes a null.
    size_t units = std::char_traits<Char>::length(text) + 1;
    if (units > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return static_cast<int>(units);
}

// Copies a converted text to a caller's buffer of size units (0: only measure).
template <class Char>
int CopyOut(const Char* converted, size_t units, Char* out, int size)
{
    if (units > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Tested before the size comparison, which would otherwise report a measuring call as a buffer
    // that is too small.
    if (size == 0)
        return static_cast<int>(units);
    // Nothing is written when the text does not fit. A valid source has at least one unit and
    // converts to at least one, so 0 always means failure.
    if (units > static_cast<size_t>(size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, converted, units * sizeof(Char));
    return static_cast<int>(units);
}
}  // namespace

int _wcsicmp(LPCWSTR a, LPCWSTR b) { return CompareLowered(a, b, SIZE_MAX); }

int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count) { return CompareLowered(a, b, count); }

// The neutral locale folds only ASCII letters, so other bytes must match exactly.
int _stricmp(LPCSTR a, LPCSTR b) { return strcasecmp_l(a, b, tovi_locale::Neutral()); }

LPWSTR _wcslwr(LPWSTR text)
{
    // Each character maps to exactly one, so the text is changed in place and keeps its length. A
    // null pointer is handed back unchanged.
    for (wchar_t* c = text; c && *c; ++c)
        *c = static_cast<wchar_t>(Lower(*c));
    return text;
}

LPWSTR _wcsupr(LPWSTR text)
{
    for (wchar_t* c = text; c && *c; ++c)
        *c = static_cast<wchar_t>(Upper(*c));
    return text;
}

double _wtof(LPCWSTR text) { return text ? wcstod_l(text, nullptr, tovi_locale::Neutral()) : 0.0; }

// Out-of-range values saturate, as on Windows.
int _wtoi(LPCWSTR text)
{
    if (!text)
        return 0;
    // wcstoll_l itself stops at the limits of long long, so even longer digit strings reach the
    // clamp with the right sign.
    long long value = wcstoll_l(text, nullptr, 10, tovi_locale::Neutral());
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

std::wstring Utf8ToWide(const char* text, size_t length)
{
    std::wstring out;
    if (!text)
        return out;
    out.reserve(length);
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // The step comes from DecodeUtf8, which consumes at least one byte, so the loop ends on
    // malformed input too. Embedded nulls are converted like other characters.
    for (size_t i = 0; i < length;) {
        char32_t c;
        i += DecodeUtf8(bytes + i, length - i, &c);
        out += static_cast<wchar_t>(c);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    bool replaced = false;
    return text ? EncodeWide(text, length, &replaced) : std::string();
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int size)
{
    int units = SourceLength(codePage, text, length, out, size);
    if (units < 0)
        return 0;
    // Both accepted code pages, CP_ACP and CP_UTF8, are decoded as UTF-8.
    std::wstring converted = Utf8ToWide(text, static_cast<size_t>(units));
    return CopyOut(converted.data(), converted.size(), out, size);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int size, LPCSTR defaultChar,
                        BOOL* usedDefault)
{
    int units = SourceLength(codePage, text, length, out, size);
    if (units < 0)
        return 0;
    bool replaced = false;
    std::string converted = EncodeWide(text, static_cast<size_t>(units), &replaced);
    // Set before the copy, so the answer is also valid when only measuring or when the buffer is
    // too small.
    if (usedDefault)
        *usedDefault = replaced ? TRUE : FALSE;
    return CopyOut(converted.data(), converted.size(), out, size);
}
