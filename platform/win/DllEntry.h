// The load-time glue of an in-process server: what the loader of the original platform does
// when it maps and unmaps a module.
#pragma once

#include "platform/win/combase.h"

// Place once in an in-process server's source: at load, calls dllMain(module, DLL_PROCESS_ATTACH, nullptr)
// and registers getClassObject with the platform (TOVIRegisterInprocServer); at unload, unregisters and
// calls dllMain(module, DLL_PROCESS_DETACH, nullptr). module = TOVIModuleOfAddress(&dllMain).
// dllMain is a BOOL(HINSTANCE, DWORD, LPVOID). The glue is a static object of the source file it is
// placed in: it runs after the static objects defined above it in that file and before those below.
#define TOVI_DLL_ENTRY(dllMain, getClassObject)                                                          \
    namespace {                                                                                          \
    struct ToviDllEntry {                                                                                \
        HMODULE module = TOVIModuleOfAddress(reinterpret_cast<const void*>(&dllMain));                   \
        ToviDllEntry()                                                                                   \
        {                                                                                                \
            dllMain(module, DLL_PROCESS_ATTACH, nullptr);                                                \
            TOVIRegisterInprocServer(module, &getClassObject);                                           \
        }                                                                                                \
        ~ToviDllEntry()                                                                                  \
        {                                                                                                \
            TOVIUnregisterInprocServer(module);                                                          \
            dllMain(module, DLL_PROCESS_DETACH, nullptr);                                                \
        }                                                                                                \
        ToviDllEntry(const ToviDllEntry&) = delete;                                                      \
        ToviDllEntry& operator=(const ToviDllEntry&) = delete;                                           \
    };                                                                                                   \
    ToviDllEntry toviDllEntry;                                                                           \
    }
