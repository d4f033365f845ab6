// The platform's wide string. Case-insensitive operations fold over all of Unicode; formatting
// follows Windows rules (see FormatWindowsV).
#pragma once

#include "platform/win/winbase.h"

#include <cstdarg>
#include <string>

struct IStream;

class String {
public:
    String() = default;
    String(const wchar_t* text);  // NULL gives an empty string
    String(const wchar_t* text, size_t length);
    String(const std::wstring& text) : m_text(text) {}
    String(const String&) = default;
    String(String&&) noexcept = default;
    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;
    String& operator=(const wchar_t* text);
    String& operator+=(const wchar_t* text);

    const wchar_t* c_str() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    size_t GetLength() const { return m_text.size(); }
    bool IsEmpty() const { return m_text.empty(); }
    const std::wstring& str() const { return m_text; }
    void Empty() { m_text.clear(); }

    // Replaces the content with the formatted text.
    void FormatV(const wchar_t* format, va_list args);
    void Format(const wchar_t* format, ...);

    // The resource string id of module; false (content unchanged) when the module has none.
    bool LoadStringW(HINSTANCE module, UINT id);

    void MakeLower();
    void MakeUpper();
    // Position of the first occurrence of text at or after start; -1 when absent.
    int Find(const wchar_t* text, int start = 0) const;
    // Find ignoring case.
    int FindNoCase(const wchar_t* text, int start = 0) const;
    // Position of the first occurrence of word that stands alone: neither neighbour is a letter,
    // a digit or '_'; -1 when absent.
    int FindWholeWord(const wchar_t* word) const;
    // <0, 0 or >0 as the string sorts before, with or after text, ignoring case.
    int CompareNoCase(const wchar_t* text) const;
    // The text from position start on (empty beyond the end).
    String GetTail(int start) const;
    // The leading decimal number of the text ("." as the point), blanks skipped; 0 when the
    // text does not begin with one. "nan", "inf" and hexadecimal forms are no numbers here.
    double AsDouble() const;

    // Stream form: int32 character count, then the characters as UTF-32LE. Read checks the count
    // against what remains of the stream before it allocates; on failure the content is
    // unchanged.
    HRESULT Write(IStream* stream) const;
    HRESULT Read(IStream* stream);

    friend bool operator==(const String& a, const String& b) { return a.m_text == b.m_text; }
    friend bool operator==(const String& a, const wchar_t* b) { return a.m_text == (b ? b : L""); }

private:
    std::wstring m_text;
};
