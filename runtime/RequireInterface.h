// An interface the next step cannot do without.
#pragma once

#include "runtime/Unknown.h"

// An interface the next step needs. An object without it gets the query's debug line and
// E_POINTER, the library's answer for a missing object.
template <class I, class T>
HRESULT RequireInterface(T* object, ComPtr<I>* out)
{
    const HRESULT hr = object ? object->QueryInterface(IidOf<I>::value, out->PutVoid()) : E_NOINTERFACE;
    if (SUCCEEDED(hr) && *out)
        return S_OK;
    DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    return E_POINTER;
}
