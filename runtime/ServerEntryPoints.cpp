/*
 * Sets up the module's handles and strings at load, then answers COM's requests for class objects
 * and for leave to unload. Class requests walk g_components to a factory; unload requests read the
 * count that Unknown keeps. Process attach has to come first, since error texts are loaded through
 * g_hResInstance.
 */
#include "runtime/ServerEntryPoints.h"

#include "platform/win/DllEntry.h"
#include "runtime/ComponentTable.h"
#include "runtime/Registration.h"
#include "runtime/ResourceStrings.h"
#include "runtime/Unknown.h"

HINSTANCE g_hInstance = nullptr;
HINSTANCE g_hResInstance = nullptr;

BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // A shared object has no resource section: its strings are handed to the platform.
        const auto strings = LibraryResourceStrings();
        TOVIRegisterStringTable(module, strings.data(), strings.size());
        DisableThreadLibraryCalls(module);
        g_hInstance = module;
        g_hResInstance = TOVILocale::LoadLocalizedRes(module);
        // Without a localized module the library's own handle stands in; detach knows that case by
        // the equal handles and frees nothing.
        if (!g_hResInstance)
            g_hResInstance = g_hInstance;
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_hResInstance != g_hInstance)
            FreeLibrary(g_hResInstance);
        ReportLeaks();
        TOVIUnregisterStringTable(module);
    }
    return TRUE;
}

HRESULT AfGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    // A null clsid ends the table. A row that defines a category is passed over even when its id
    // matches.
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        if (*entry->clsid == clsid && !entry->definesCategory)
            return entry->factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfCanUnloadNow()
{
    // Comes before the count is read, because a singleton built on Unknown counts as a live
    // object.
    ReleaseUnusedSingletons();
    return S_ServerLocked() ? S_FALSE : S_OK;
}

HRESULT AfCanUnloadNowNoUnload()
{
    ReleaseUnusedSingletons();
    return S_FALSE;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) { return AfGetClassObject(clsid, iid, out); }
HRESULT DllCanUnloadNow() { return AfCanUnloadNow(); }
HRESULT DllRegisterServer() { return S_OK; }
HRESULT DllUnregisterServer() { return S_OK; }
HRESULT toviDllRegisterServer() { return AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"); }
HRESULT toviDllUnregisterServer() { return AfUnregisterServer(); }

// The factories exist before the platform learns of the server and outlive its announcement.
namespace {
// Has to stay above TOVI_DLL_ENTRY: static objects of one source file are constructed in order of
// definition and destroyed in reverse.
ComponentFactories s_componentFactories;
}  // namespace

TOVI_DLL_ENTRY(DllMain, DllGetClassObject)
