// A getter that leaves its out-value as it was when its read fails.
#pragma once

#include "platform/win/oleauto.h"

// read(T*) into a scratch value, copied to *value only when read succeeds; read's answer, or
// E_POINTER for a NULL value.
template <class T, class Read>
HRESULT ReadUnlessFailed(T* value, Read&& read)
{
    if (!value)
        return E_POINTER;
    T scratch{};
    const HRESULT hr = read(&scratch);
    if (SUCCEEDED(hr))
        *value = scratch;
    return hr;
}
