// COM services: GUID texts, creation by CLSID, in-process servers, error information.
#pragma once

#include "platform/win/oleauto.h"

// ---- GUID texts -----------------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case; answers 39 (with the NUL) or 0 when
// size is below 39.
TOVI_PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// CoTaskMemAlloc'd text.
TOVI_PLATFORM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
TOVI_PLATFORM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Parses the braced text (case-insensitive); CO_E_CLASSSTRING when malformed.
TOVI_PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
TOVI_PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);
TOVI_PLATFORM_API HRESULT CoCreateGuid(GUID* guid);
// The braced text of a GUID as a std::wstring.
TOVI_PLATFORM_API std::wstring GuidToText(REFGUID guid);

// ---- ProgIDs (through the emulated registry) --------------------------------------------------
// Default value of HKCR\CLSID\{C}\ProgID, CoTaskMemAlloc'd; REGDB_E_CLASSNOTREG when absent.
TOVI_PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progID);
// Default value of HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING when absent.
TOVI_PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid);

// ---- Creation by CLSID ------------------------------------------------------------------------
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using ClassFactoryMaker = HRESULT (*)(REFIID iid, void** out);

// The platform's own classes: each registers a maker of its class object at load.
TOVI_PLATFORM_API void TOVIRegisterPlatformClass(REFCLSID clsid, ClassFactoryMaker maker);

// An in-process server already loaded in the process (the library does this from its load-time
// entry, so that its own classes are found before any registry entry exists).
TOVI_PLATFORM_API void TOVIRegisterInprocServer(HMODULE module, DllGetClassObjectFunction getClassObject);
TOVI_PLATFORM_API void TOVIUnregisterInprocServer(HMODULE module);

// Class object of clsid: the platform's own classes first, then the registered in-process
// servers, then HKCR\CLSID\{C}\InprocServer32 (dlopen, DllGetClassObject). Unknown CLSID:
// REGDB_E_CLASSNOTREG with *out NULL.
TOVI_PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** out);
TOVI_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Runs an object that answers IRunnableObject; S_OK otherwise.
TOVI_PLATFORM_API HRESULT OleRun(IUnknown* object);

// ---- Error information (per thread) -----------------------------------------------------------
TOVI_PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the calling thread's error information (NULL clears it).
TOVI_PLATFORM_API HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands out the thread's error information and removes it; S_FALSE with NULL when none.
TOVI_PLATFORM_API HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);
