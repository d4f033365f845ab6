// Identity and probes of the test in-process server, a module the platform tests load through the
// emulated registry.
#pragma once

#include "platform/win/wintypes.h"

// Served: creates an object answering IPersist, whose class id is this CLSID.
inline constexpr CLSID CLSID_TestServedObject = GuidFromText("5B0C7E1A-3D2F-4A8B-9C61-0E4F7A2B8D11");
// Registered by the tests under the same module, but not served by it.
inline constexpr CLSID CLSID_TestUnservedObject = GuidFromText("5B0C7E1A-3D2F-4A8B-9C61-0E4F7A2B8D12");

// Exported probes (C linkage), reached with dlsym.
using TestServerCallCountFunction = LONG (*)();       // "TestServerCallCount": calls of DllGetClassObject
using TestServerAttachedModuleFunction = HMODULE (*)();  // "TestServerAttachedModule": module given to DllMain
