// A text split into tokens. Each character of the delimiter text separates tokens; empty tokens
// are skipped; with trim, blanks (spaces and tabs) around each token are removed first, so that
// a token of blanks alone counts as empty.
#pragma once

#include "platform/framework/String.h"

#include <vector>

class DelimitedList {
public:
    // NULL text or delimiters read as empty.
    DelimitedList(const wchar_t* text, const wchar_t* delimiters, bool trim, bool skipEmpty = true);

    LONG GetCount() const { return static_cast<LONG>(m_tokens.size()); }
    // Token index; index must be in 0 .. GetCount() - 1.
    const String& GetItem(LONG index) const { return m_tokens[static_cast<size_t>(index)]; }
    const String& operator[](LONG index) const { return GetItem(index); }

    auto begin() const { return m_tokens.begin(); }
    auto end() const { return m_tokens.end(); }

private:
    std::vector<String> m_tokens;
};
