// Objects made by CLSID for the platform's own use: created, run, then asked for the interface
// the caller needs.
#pragma once

#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

// A new object of clsid (created and run), asked for I; throws the failure.
TOVI_PLATFORM_API HRESULT CreateRunningObject(REFCLSID clsid, REFIID iid, void** out);

template <class I>
ComPtr<I> CreateObject(REFCLSID clsid)
{
    ComPtr<I> object;
    ThrowIfFailed(CreateRunningObject(clsid, IidOf<I>::value, object.PutVoid()));
    return object;
}

// As CreateObject, without throwing: a failure writes the debug line of a failed creation and
// leaves target empty.
template <class I>
void CreateObjectInto(REFCLSID clsid, ComPtr<I>& target)
{
    CreateRunningObject(clsid, IidOf<I>::value, target.PutVoid());
}
