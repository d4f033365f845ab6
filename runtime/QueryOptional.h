// An interface a step can do without.
#pragma once

#include "runtime/Unknown.h"

// The query for I of an object that may lack it: empty for a NULL object or a refusal. A plain
// refusal (E_NOINTERFACE) is an answer like any other; a query failing otherwise is no answer about
// the interface, so it writes the debug line before counting as the interface's absence.
template <class I, class T>
ComPtr<I> QueryOptional(T* object)
{
    ComPtr<I> result;
    if (!object)
        return result;
    const HRESULT hr = object->QueryInterface(IidOf<I>::value, result.PutVoid());
    if (FAILED(hr) && hr != E_NOINTERFACE)
        DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    return result;
}
