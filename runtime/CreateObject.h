// How the library makes the objects it uses: creation by CLSID (the platform's single path, which
// also finds the library's own classes), run, then asked for the interface the caller needs.
#pragma once

#include "platform/framework/afcore.h"
#include "runtime/Unknown.h"

// A new object of clsid as T in *object. A failure of any step writes the creation debug line and
// is answered with *object empty.
template <class T>
HRESULT CreateObject(REFCLSID clsid, ComPtr<T>* object)
{
    ComPtr<IUnknown> made;
    HRESULT hr = AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, made.PutVoid());
    if (SUCCEEDED(hr))
        hr = OleRun(made.Get());
    if (SUCCEEDED(hr))
        hr = made.As(object);
    if (FAILED(hr)) {
        object->Reset();
        DebugCreateInstanceFailed(clsid, hr);
    }
    return hr;
}

// The same for code under a GuardedCall: the failure is thrown.
template <class T>
ComPtr<T> MakeObject(REFCLSID clsid)
{
    ComPtr<T> object;
    const HRESULT hr = CreateObject(clsid, &object);
    if (FAILED(hr))
        throw hr;
    return object;
}
