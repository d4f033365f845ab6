// An interface the next step cannot do without.
#pragma once

#include "runtime/Unknown.h"

namespace require_interface {

// The query for I; without it, the query's own failure (E_POINTER for no object to ask, or for a
// query that succeeded with no object: the missing object it is), after the debug line unless the
// object refused plainly (E_NOINTERFACE) and such a refusal is to pass unreported.
template <class I, class T>
HRESULT QueryCode(T* object, ComPtr<I>* out, bool reportPlainRefusal)
{
    HRESULT hr = object ? object->QueryInterface(IidOf<I>::value, out->PutVoid()) : E_POINTER;
    if (SUCCEEDED(hr) && *out)
        return S_OK;
    if (SUCCEEDED(hr))
        hr = E_POINTER;
    if (reportPlainRefusal || hr != E_NOINTERFACE)
        DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    return hr;
}

// The same, answering E_POINTER for every failure: the library's answer for a missing object.
template <class I, class T>
HRESULT Query(T* object, ComPtr<I>* out, bool reportPlainRefusal)
{
    return SUCCEEDED(QueryCode(object, out, reportPlainRefusal)) ? S_OK : E_POINTER;
}

}  // namespace require_interface

// An interface the next step needs. An object without it gets the query's debug line and
// E_POINTER, the library's answer for a missing object.
template <class I, class T>
HRESULT RequireInterface(T* object, ComPtr<I>* out)
{
    return require_interface::Query(object, out, true);
}

// The interface I of object, which the next step cannot do without: throws E_POINTER after the
// query's debug line where it has none. Only inside GuardedCall.
template <class I, class T>
ComPtr<I> Needed(T* object)
{
    ComPtr<I> typed;
    if (FAILED(RequireInterface(object, &typed)))
        throw E_POINTER;
    return typed;
}

template <class I, class T>
ComPtr<I> Needed(const ComPtr<T>& object)
{
    return Needed<I>(object.Get());
}

// An object that a call answered with success but without, and that a step cannot go on without:
// throws E_POINTER after the debug line of its interface, as for a query that found none.
template <class T>
void ThrowIfMissing(const ComPtr<T>& object)
{
    if (object)
        return;
    DebugQueryInterfaceFailed(IidOf<T>::value, E_POINTER);
    throw E_POINTER;
}

// The same need where a plain refusal is no surprise: E_POINTER all the same, and the debug line
// only for a query that failed otherwise than with E_NOINTERFACE.
template <class I, class T>
HRESULT RequireInterfaceQuietRefusal(T* object, ComPtr<I>* out)
{
    return require_interface::Query(object, out, false);
}

// An interface whose absence is answered with the query's own code (E_NOINTERFACE for a plain
// refusal, which writes no debug line).
template <class I, class T>
HRESULT RequireInterfaceOwnCode(T* object, ComPtr<I>* out)
{
    return require_interface::QueryCode(object, out, false);
}
