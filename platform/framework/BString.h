// Owner of one BSTR (NULL or from the SysAllocString family). Constructions and assignments
// that cannot allocate throw std::bad_alloc.
#pragma once

#include "platform/framework/String.h"
#include "platform/win/oleauto.h"

class BString {
public:
    BString() = default;
    BString(const wchar_t* text);              // NULL gives a NULL BSTR
    BString(const char* text, size_t length);  // UTF-8
    BString(const BString& other);
    BString(BString&& other) noexcept : m_bstr(other.Detach()) {}
    ~BString();

    BString& operator=(const wchar_t* text);
    BString& operator=(const String& text);
    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;

    // For out-parameters: frees the held string first.
    BSTR* operator&();
    // Hands the string to the caller, leaving NULL.
    BSTR Detach();
    operator BSTR() const { return m_bstr; }
    UINT Length() const { return SysStringLen(m_bstr); }

    // Stream form: as String's, with the count -1 for a NULL BSTR.
    HRESULT Write(IStream* stream) const;
    HRESULT Read(IStream* stream);

private:
    void Reset(BSTR bstr);
    BSTR m_bstr = nullptr;
};
