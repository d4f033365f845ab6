/*
 * Wraps one std::wstring with NULL-tolerant assignment, formatting, searching and stream
 * persistence. Searches answer an int position, with -1 for no match, and the case-ignoring search
 * is the plain one run on lower-cased copies. The stream layout belongs to text_stream; reading
 * fills a local buffer and replaces the content only once every step has succeeded.
 */
#include "platform/framework/String.h"

#include "platform/framework/TextStream.h"
#include "platform/win/Locales.h"

#include <cwchar>
#include <cwctype>
#include <new>

String::String(const wchar_t* text) : m_text(text ? text : L"") {}

// Takes exactly length characters, so text needs no terminator and may hold embedded zeros; a NULL
// text gives an empty string whatever length says.
String::String(const wchar_t* text, size_t length)
{
    if (text)
        m_text.assign(text, length);
}

String& String::operator=(const wchar_t* text)
{
    m_text = text ? text : L"";
    return *this;
}

String& String::operator+=(const wchar_t* text)
{
    if (text)
        m_text += text;
    return *this;
}

void String::FormatV(const wchar_t* format, va_list args) { m_text = FormatWindowsV(format, args); }

void String::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

bool String::LoadStringW(HINSTANCE module, UINT id)
{
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW hands back a pointer to the resource text itself
    // instead of copying it. That text need not end in a zero, so the returned length must go into
    // assign.
    int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return false;
    m_text.assign(text, static_cast<size_t>(length));
    return true;
}

void String::MakeLower() { _wcslwr(m_text.data()); }

void String::MakeUpper() { _wcsupr(m_text.data()); }

int String::Find(const wchar_t* text, int start) const
{
    // A start equal to the size is accepted: an empty text is found there, anything else is
    // absent.
    if (!text || start < 0 || static_cast<size_t>(start) > m_text.size())
        return -1;
    size_t position = m_text.find(text, static_cast<size_t>(start));
    return position == std::wstring::npos ? -1 : static_cast<int>(position);
}

int String::CompareNoCase(const wchar_t* text) const { return _wcsicmp(m_text.c_str(), text ? text : L""); }

int String::FindNoCase(const wchar_t* text, int start) const
{
    if (!text || start < 0 || static_cast<size_t>(start) > m_text.size())
        return -1;
    // Both copies are folded in place without changing their size, so a position found in folded
    // also holds for this string.
    String folded(*this), what(text);
    folded.MakeLower();
    what.MakeLower();
    return folded.Find(what, start);
}

int String::FindWholeWord(const wchar_t* word) const
{
    if (!word || !*word)
        return -1;
    auto isWordCharacter = [](wchar_t c) { return c == L'_' || std::iswalnum(static_cast<wint_t>(c)); };
    const size_t length = std::wcslen(word);
    // A hit inside a longer word does not end the search. For "cat" in "concat cat" the hit at 3
    // is rejected because 'n' precedes it, and 7 is returned.
    for (size_t at = m_text.find(word); at != std::wstring::npos; at = m_text.find(word, at + 1)) {
        bool startsWord = at == 0 || !isWordCharacter(m_text[at - 1]);
        bool endsWord = at + length == m_text.size() || !isWordCharacter(m_text[at + length]);
        if (startsWord && endsWord)
            return static_cast<int>(at);
    }
    return -1;
}

String String::GetTail(int start) const
{
    if (start <= 0)
        return *this;
    if (static_cast<size_t>(start) >= m_text.size())
        return String();
    return String(m_text.substr(static_cast<size_t>(start)));
}

// Read in the neutral locale: a host that set one with a decimal comma would have "12.5" read as 12.
double String::AsDouble() const { return tovi_locale::ReadDecimal(m_text.c_str()); }

HRESULT String::Write(IStream* stream) const { return text_stream::Write(stream, m_text.c_str(), m_text.size()); }

HRESULT String::Read(IStream* stream)
{
    LONG count;
    HRESULT hr = text_stream::ReadCount(stream, &count);
    if (FAILED(hr))
        return hr;
    // ReadCount lets -1 through as the mark of a NULL text; a String has no such state, so it is
    // refused here.
    if (count < 0)
        return E_FAIL;
    std::wstring text;
    try {
        text.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr = text_stream::ReadCharacters(stream, text.data(), count)))
        return hr;
    m_text = std::move(text);
    return S_OK;
}
