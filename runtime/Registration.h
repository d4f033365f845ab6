// Writing and removing the registry entries through which COM finds the library's classes,
// with the registry and component-category helpers beneath.
#pragma once

#include "platform/win/registry.h"
#include "runtime/ComponentTable.h"

// Registers every class of g_components under the ProgID prefix, with the type library libid.
HRESULT AfRegisterServer(REFGUID libid, const wchar_t* prefix);
// Removes what AfRegisterServer wrote.
HRESULT AfUnregisterServer();
// The same walks over any table, up to its first entry without a class name. They stop at the
// first failure: SELFREG_E_CLASS for class keys, E_FAIL for categories and error lookup.
HRESULT RegisterComponents(const ComponentEntry* table, REFGUID libid, const wchar_t* prefix);
HRESULT UnregisterComponents(const ComponentEntry* table);

// ---- Classes --------------------------------------------------------------------------------
BOOL RegisterUnknown(const wchar_t* prefix, REFGUID libid, const wchar_t* className, REFCLSID clsid,
                     ThreadingModel model, tagCLSCTX context);
// Class keys, ProgID keys "prefix.class" and "prefix.class.version", type library and
// CATID_Programmable.
BOOL RegisterDispatch(const wchar_t* prefix, const wchar_t* className, LONG version, REFGUID libid, REFCLSID clsid,
                      ThreadingModel model, tagCLSCTX context);
// Removes the class's earlier keys, then writes CLSID\{C} and its server key with the module
// path and threading model. FALSE for a context or model without a registry form.
BOOL SimpleRegister(const wchar_t* progID, REFCLSID clsid, ThreadingModel model, tagCLSCTX context);
// CLSID\{C}\ExtendedErrors\{E}: the description, else the ProgID of els, else a fixed text.
BOOL RegisterELSWithCLSID(REFCLSID clsid, REFCLSID els, const wchar_t* description);

// Removes the keys of the class registered for clsid; TRUE when it has no ProgID.
BOOL UnregisterUnknown(const wchar_t* name, REFCLSID clsid);
BOOL UnregisterDispatch(const wchar_t* prefix, const wchar_t* className, LONG version, REFCLSID clsid);
BOOL SimpleUnregister(REFCLSID clsid);
// Deletes parent\path with its whole subtree; TRUE when the key is gone.
BOOL DeleteKeyAndSubKeys(HKEY parent, const wchar_t* path);

// ---- Component categories (each call makes its own category manager) -------------------------
// The description is cut to 127 characters.
HRESULT CreateComponentCategory(REFCATID catid, const wchar_t* description);
HRESULT RegisterCLSIDInCategory(REFCLSID clsid, REFCATID catid);
HRESULT UnRegisterCLSIDInCategory(REFCLSID clsid, REFCATID catid);
// The answer of the last removal.
HRESULT DeleteComponentCategories(ULONG count, const CATID* const* catids);

// ---- Texts and paths ------------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case; the characters written, 0 when size is
// too small.
int StringFromGuidA(REFGUID guid, char* buffer, int size);
// Rewrites a path under SOFTWARE\TOVI to the current installation's key; true when rewritten.
// out holds at most size - 1 characters.
bool GetVersionedRegKeyW(const wchar_t* path, wchar_t* out, int size);
// The registry functions on the versioned path, falling back from HKEY_LOCAL_MACHINE to
// HKEY_CURRENT_USER when a rewritten path fails there.
LONG TOVI_RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                          REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
LONG TOVI_RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
