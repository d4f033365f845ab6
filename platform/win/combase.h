// COM services: GUID texts, creation by CLSID, in-process servers, error information.
#pragma once

#include "platform/win/oleauto.h"

inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
// A record number beyond the records of an error object (IErrorRecords).
inline constexpr HRESULT DB_E_BADRECORDNUM = MakeHResult(0x80040E29u);

// ---- GUID texts -----------------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case; answers 39 (with the NUL) or 0 when
// size is below 39.
TOVI_PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// CoTaskMemAlloc'd text.
TOVI_PLATFORM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
TOVI_PLATFORM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Parses exactly the braced text (any letter case); CO_E_CLASSSTRING (and GUID_NULL) when
// malformed, E_INVALIDARG for a NULL text.
TOVI_PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
TOVI_PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);
TOVI_PLATFORM_API HRESULT CoCreateGuid(GUID* guid);
// The braced text of a GUID as a std::wstring.
TOVI_PLATFORM_API std::wstring GuidToText(REFGUID guid);

// ---- ProgIDs (through the emulated registry) --------------------------------------------------
// Default value of HKCR\CLSID\{C}\ProgID, CoTaskMemAlloc'd; REGDB_E_CLASSNOTREG when absent.
TOVI_PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progID);
// What a debug line calls a class: its registered ProgID, else its CLSID text.
TOVI_PLATFORM_API std::wstring ClassNameText(REFCLSID clsid);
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
// servers in registration order (a server answering CLASS_E_CLASSNOTAVAILABLE passes the
// question on), then HKCR\CLSID\{C}\InprocServer32: the module at that path is loaded once for
// the life of the process (CO_E_DLLNOTFOUND when it cannot be, CO_E_ERRORINDLL without
// DllGetClassObject) and asked, unless it is a registered server that has already answered.
// Unknown CLSID, or a context without CLSCTX_INPROC_SERVER: REGDB_E_CLASSNOTREG. *out is NULL
// on every failure; a NULL out is E_POINTER.
TOVI_PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** out);
TOVI_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Runs an object that answers IRunnableObject; S_OK otherwise; E_INVALIDARG for NULL.
TOVI_PLATFORM_API HRESULT OleRun(IUnknown* object);

// ---- Error information (per thread) -----------------------------------------------------------
// A new error object answering ICreateErrorInfo and IErrorInfo; unset texts read back as NULL.
// CLSID_TOVIErrorInfo creates the same object; CLSID_TOVIExtendedErrorInfo an object answering
// IErrorRecords (record 0 is the newest) and IErrorInfo (describing the newest record: the
// record's custom error object when that answers IErrorInfo, else the record's interface id).
TOVI_PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the calling thread's error information (NULL clears it).
TOVI_PLATFORM_API HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands out the thread's error information and removes it; S_FALSE with NULL when none.
TOVI_PLATFORM_API HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);
