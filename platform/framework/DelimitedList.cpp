/*
 * Cuts a text at each delimiter character into a vector of tokens, with trimming done before the
 * test for emptiness.
 */
#include "platform/framework/DelimitedList.h"

#include <cwchar>

namespace {
std::wstring Trimmed(const std::wstring& token)
{
    constexpr const wchar_t* kBlanks = L" \t";
    size_t first = token.find_first_not_of(kBlanks);
    if (first == std::wstring::npos)
        return std::wstring();
    // A non-blank character exists here, so the backward search finds one too: " a b " has first 1
    // and last 3, giving 3 characters.
    return token.substr(first, token.find_last_not_of(kBlanks) - first + 1);
}
}  // namespace

DelimitedList::DelimitedList(const wchar_t* text, const wchar_t* delimiters, bool trim, bool skipEmpty)
{
    const std::wstring source = text ? text : L"";
    const wchar_t* separators = delimiters ? delimiters : L"";
    size_t start = 0;
    // start may equal the size, so a text ending in a delimiter has a last, empty token: "a,"
    // gives two tokens when skipEmpty is false.
    while (start <= source.size()) {
        size_t end = source.find_first_of(separators, start);
        if (end == std::wstring::npos)
            end = source.size();
        std::wstring token = source.substr(start, end - start);
        if (trim)
            token = Trimmed(token);
        if (!token.empty() || !skipEmpty)
            m_tokens.emplace_back(token);
        start = end + 1;
    }
}
