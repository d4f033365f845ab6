// The module entry routine, the table walkers of the server and its exported entry points.
#pragma once

#include "platform/win/winbase.h"
#include "platform/win/com.h"

#define TOVI_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

// The class object of the first class entry with this CLSID; CLASS_E_CLASSNOTAVAILABLE, out
// untouched, when there is none.
HRESULT AfGetClassObject(REFCLSID clsid, REFIID iid, void** out);
// Drops the calling thread's unused singletons; S_FALSE while objects live or the server is locked.
HRESULT AfCanUnloadNow();
// The same walk over the singletons; always S_FALSE.
HRESULT AfCanUnloadNowNoUnload();

TOVI_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
TOVI_SERVER_EXPORT HRESULT DllCanUnloadNow();
// Registration happens only through the two tovi entry points; these change nothing.
TOVI_SERVER_EXPORT HRESULT DllRegisterServer();
TOVI_SERVER_EXPORT HRESULT DllUnregisterServer();
TOVI_SERVER_EXPORT HRESULT toviDllRegisterServer();
TOVI_SERVER_EXPORT HRESULT toviDllUnregisterServer();
