// BSTR: a 32-bit byte length, the characters (4 bytes each) and a terminating NUL character;
// the BSTR points at the characters.
#include "platform/win/OleAutoDetail.h"

#include <cstdlib>
#include <cstring>

namespace {
inline constexpr size_t PREFIX = sizeof(ULONG);

// A string of byteLength bytes (copied from bytes unless NULL, else zero) followed by a whole
// zero character, so that it reads as terminated whatever the byte length.
BSTR AllocateBytes(const void* bytes, UINT byteLength)
{
    size_t rounded = (static_cast<size_t>(byteLength) + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::calloc(1, PREFIX + rounded + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    ULONG prefix = byteLength;
    std::memcpy(block, &prefix, PREFIX);
    if (bytes)
        std::memcpy(block + PREFIX, bytes, byteLength);
    return reinterpret_cast<BSTR>(block + PREFIX);
}

// Characters whose byte length still fits the 32-bit prefix.
bool FitsPrefix(size_t length) { return length <= (0xFFFFFFFFu - sizeof(OLECHAR)) / sizeof(OLECHAR); }

BSTR AllocateChars(LPCOLESTR text, size_t length)
{
    return FitsPrefix(length) ? AllocateBytes(text, static_cast<UINT>(length * sizeof(OLECHAR))) : nullptr;
}

INT Replace(BSTR* bstr, BSTR fresh)
{
    if (!fresh)
        return FALSE;
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}
}  // namespace

BSTR SysAllocString(LPCOLESTR text) { return text ? AllocateChars(text, std::wcslen(text)) : nullptr; }

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) { return AllocateChars(text, length); }

BSTR SysAllocStringByteLen(LPCSTR text, UINT length) { return AllocateBytes(text, length); }

// The new text may lie inside the old string: it is copied before the old one is freed.
INT SysReAllocString(BSTR* bstr, LPCOLESTR text)
{
    if (!bstr)
        return FALSE;
    if (!text) {
        SysFreeString(*bstr);
        *bstr = nullptr;
        return TRUE;
    }
    return Replace(bstr, SysAllocString(text));
}

INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length)
{
    return bstr ? Replace(bstr, SysAllocStringLen(text, length)) : FALSE;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(reinterpret_cast<char*>(bstr) - PREFIX);
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    ULONG prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(bstr) - PREFIX, PREFIX);
    return prefix;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

bool oleauto_detail::CopyBstr(BSTR source, BSTR* copy)
{
    *copy = source ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source)) : nullptr;
    return *copy || !source;
}
