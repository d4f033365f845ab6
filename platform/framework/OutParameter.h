// Answers a value through an out-pointer: E_POINTER for NULL, else the value and S_OK.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/oleauto.h"

#include <string>

template <class T>
HRESULT GetOut(const T& value, T* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// A new BSTR copy of text (E_OUTOFMEMORY when it cannot be made).
inline HRESULT GetOutText(const std::wstring& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A held object through an out-pointer (a new reference, or NULL): S_OK when there is one,
// S_FALSE when not, E_POINTER for a NULL out.
template <class T>
HRESULT GetOutObject(const ComPtr<T>& held, T** out)
{
    if (!out)
        return E_POINTER;
    held.CopyTo(out);
    return held ? S_OK : S_FALSE;
}
