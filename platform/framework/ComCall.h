// The boundary of a COM method: no C++ exception crosses it. A thrown HRESULT is answered as
// itself, an allocation failure as E_OUTOFMEMORY, anything else as E_FAIL.
#pragma once

#include "platform/win/wintypes.h"

#include <new>

template <class Body>
HRESULT GuardedCall(Body&& body) noexcept
{
    try {
        return body();
    } catch (HRESULT hr) {
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Throws a failure code, to be answered by the enclosing GuardedCall.
inline void ThrowIfFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw hr;
}
