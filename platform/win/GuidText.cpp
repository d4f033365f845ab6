/*
 * Converts GUIDs to and from their braced text form and makes random ones. Writing goes through
 * WriteGuidText, which puts fixed-width hexadecimal groups into a buffer that its callers have
 * sized. Reading goes through ParseGuidText, whose helpers move one shared text pointer forward
 * and stop at the first mismatch. The CLSID and IID functions share the same two helpers, so they
 * behave alike.
 */
#include "platform/win/combase.h"

#include <cerrno>
#include <sys/random.h>

namespace {

constexpr int kGuidTextLength = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Writes exactly digits characters, highest first and with leading zeros, and returns the place
// after them. 0x1F in four digits uses shifts 12, 8, 4 and 0 and gives 001F.
wchar_t* PutHex(wchar_t* out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        *out++ = kHexDigits[(value >> shift) & 0xF];
    return out;
}

// Needs room for kGuidTextLength + 1 characters, as it adds the terminator and checks nothing.
void WriteGuidText(REFGUID guid, wchar_t* out)
{
    *out++ = L'{';
    out = PutHex(out, guid.Data1, 8);
    *out++ = L'-';
    out = PutHex(out, guid.Data2, 4);
    *out++ = L'-';
    out = PutHex(out, guid.Data3, 4);
    *out++ = L'-';
    // The first two bytes of Data4 form the fourth group, the other six the last.
    out = PutHex(out, guid.Data4[0], 2);
    out = PutHex(out, guid.Data4[1], 2);
    *out++ = L'-';
    for (int i = 2; i < 8; ++i)
        out = PutHex(out, guid.Data4[i], 2);
    *out++ = L'}';
    *out = L'\0';
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads digits hexadecimal digits at *text; stops at the first character that is not one, so a
// short text is never read past its terminator.
bool ReadHex(LPCOLESTR& text, int digits, std::uint32_t* value)
{
    *value = 0;
    // Each digit shifts the value by four bits: "1F" goes from 1 to 1 * 16 + 15 = 31. Eight digits
    // are the most that fit into 32 bits.
    for (int i = 0; i < digits; ++i, ++text) {
        const int digit = HexValue(*text);
        if (digit < 0)
            return false;
        *value = *value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Moves past c only when it stands there, so a terminator is not stepped over.
bool Expect(LPCOLESTR& text, wchar_t c)
{
    if (*text != c)
        return false;
    ++text;
    return true;
}

// Exactly the braced form, any letter case, nothing before or after it.
bool ParseGuidText(LPCOLESTR text, GUID* guid)
{
    std::uint32_t data1, data2, data3, byte;
    if (!Expect(text, L'{') || !ReadHex(text, 8, &data1) || !Expect(text, L'-') || !ReadHex(text, 4, &data2) ||
        !Expect(text, L'-') || !ReadHex(text, 4, &data3) || !Expect(text, L'-'))
        return false;
    // The casts lose nothing, since four hexadecimal digits fit into 16 bits. The result is
    // collected here so that a text that fails further on leaves *guid alone.
    GUID parsed{data1, static_cast<std::uint16_t>(data2), static_cast<std::uint16_t>(data3), {}};
    for (int i = 0; i < 8; ++i) {
        // The dash between the fourth and fifth groups comes before byte 2.
        if ((i == 2 && !Expect(text, L'-')) || !ReadHex(text, 2, &byte))
            return false;
        parsed.Data4[i] = static_cast<std::uint8_t>(byte);
    }
    if (!Expect(text, L'}') || *text != L'\0')
        return false;
    *guid = parsed;
    return true;
}

HRESULT GuidFromText(LPCOLESTR text, GUID* guid)
{
    if (!guid)
        return E_POINTER;
    if (!text)
        return E_INVALIDARG;
    // Malformed text sets the result to GUID_NULL, whereas a null text returns earlier and leaves
    // it unchanged.
    if (ParseGuidText(text, guid))
        return S_OK;
    *guid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

// The caller frees the text with CoTaskMemFree. When memory runs out, *text is null.
HRESULT AllocateGuidText(REFGUID guid, LPOLESTR* text)
{
    if (!text)
        return E_POINTER;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    WriteGuidText(guid, *text);
    return S_OK;
}

}  // namespace

// size counts characters, not bytes. The result includes the terminator, so it is 39, or 0 with
// the buffer untouched when it is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    if (!buffer || size < kGuidTextLength + 1)
        return 0;
    WriteGuidText(guid, buffer);
    return kGuidTextLength + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocateGuidText(clsid, text); }

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocateGuidText(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) { return GuidFromText(text, clsid); }

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return GuidFromText(text, iid); }

HRESULT CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    GUID random;
    auto* bytes = reinterpret_cast<unsigned char*>(&random);
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal; the loop
    // asks for the rest until all 16 are there. The caller's GUID is written only after that.
    for (size_t filled = 0; filled < sizeof random;) {
        const ssize_t got = getrandom(bytes + filled, sizeof random - filled, 0);
        if (got < 0 && errno != EINTR)
            return E_FAIL;
        filled += got > 0 ? static_cast<size_t>(got) : 0;
    }
    // A version 4 (random) identifier of the standard variant.
    random.Data3 = static_cast<std::uint16_t>((random.Data3 & 0x0FFF) | 0x4000);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the fourth group
    // starts with 8, 9, A or B. Likewise, a Data3 of 0xABCD becomes 0x4BCD above.
    random.Data4[0] = static_cast<std::uint8_t>((random.Data4[0] & 0x3F) | 0x80);
    *guid = random;
    return S_OK;
}

std::wstring GuidToText(REFGUID guid)
{
    wchar_t text[kGuidTextLength + 1];
    WriteGuidText(guid, text);
    return text;
}
