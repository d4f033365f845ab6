/*
 * Manages one BSTR by copying, handing over and freeing it, and moves it to and from a stream.
 * Copies are made through Allocate, and replacements end in Reset, which frees the old string.
 */
#include "platform/framework/BString.h"

#include "platform/framework/TextStream.h"

#include <memory>
#include <new>
#include <utility>

namespace {
// Gives NULL only for NULL text; a failed allocation throws. A length beyond 32 bits counts as a
// failure too, as the cast would cut it short.
BSTR Allocate(const wchar_t* text, size_t length)
{
    if (!text)
        return nullptr;
    BSTR bstr = length <= 0xFFFFFFFFu ? SysAllocStringLen(text, static_cast<UINT>(length)) : nullptr;
    if (!bstr)
        throw std::bad_alloc();
    return bstr;
}

BSTR Allocate(const wchar_t* text) { return Allocate(text, text ? std::wcslen(text) : 0); }
}  // namespace

BString::BString(const wchar_t* text) : m_bstr(Allocate(text)) {}

BString::BString(const char* text, size_t length)
{
    if (text) {
        std::wstring wide = Utf8ToWide(text, length);
        m_bstr = Allocate(wide.c_str(), wide.size());
    }
}

BString::BString(const BString& other) : m_bstr(Allocate(other.m_bstr, other.Length())) {}

BString::~BString() { SysFreeString(m_bstr); }

BString& BString::operator=(const wchar_t* text)
{
    // The copy is made before Reset frees the old string, so a throw leaves the object unchanged
    // and text may point into the held string.
    Reset(Allocate(text));
    return *this;
}

BString& BString::operator=(const String& text)
{
    Reset(Allocate(text.c_str(), text.GetLength()));
    return *this;
}

BString& BString::operator=(const BString& other)
{
    // std::addressof is needed because the class's own operator& would free the string.
    if (this != std::addressof(other))
        Reset(Allocate(other.m_bstr, other.Length()));
    return *this;
}

BString& BString::operator=(BString&& other) noexcept
{
    if (this != std::addressof(other))
        Reset(other.Detach());
    return *this;
}

BSTR* BString::operator&()
{
    Reset(nullptr);
    return &m_bstr;
}

BSTR BString::Detach() { return std::exchange(m_bstr, nullptr); }

void BString::Reset(BSTR bstr) { SysFreeString(std::exchange(m_bstr, bstr)); }

HRESULT BString::Write(IStream* stream) const { return text_stream::Write(stream, m_bstr, Length()); }

HRESULT BString::Read(IStream* stream)
{
    LONG count;
    HRESULT hr = text_stream::ReadCount(stream, &count);
    if (FAILED(hr))
        return hr;
    // Any negative count reads as NULL, while 0 gives an empty BSTR that is not NULL.
    if (count < 0) {
        Reset(nullptr);
        return S_OK;
    }
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(count));
    if (!text)
        return E_OUTOFMEMORY;
    // The characters go into a new string first, so a failed read keeps the held one.
    if (FAILED(hr = text_stream::ReadCharacters(stream, text, count))) {
        SysFreeString(text);
        return hr;
    }
    Reset(text);
    return S_OK;
}
