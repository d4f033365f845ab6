// Core services of the application framework.
#pragma once

#include "platform/win/combase.h"

// Creates an object by CLSID: the same single path as CoCreateInstance (the platform's own
// classes, then the registered in-process servers, then the registry).
TOVI_PLATFORM_API HRESULT AfCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
