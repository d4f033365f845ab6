// A minimal in-process server: one class, a DllGetClassObject that counts its calls, and the
// platform's load-time glue.
#include "tests/inproc_server/TestInprocServer.h"

#include "platform/win/DllEntry.h"
#include "platform/win/PlatformClass.h"

#define TEST_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts refused calls as well as served ones, since the increment comes before the checks.
LONG volatile g_getClassObjectCalls = 0;
HMODULE g_attachedModule = nullptr;

class ServedObject : public PlatformObject<ServedObject, IPersist> {
public:
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_TestServedObject;
        return S_OK;
    }
};

// Stores the module handle at process attach alone. Any other reason leaves the stored handle as
// it was and still reports success.
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_attachedModule = module;
    return TRUE;
}

}  // namespace

TEST_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    InterlockedIncrement(&g_getClassObjectCalls);
    if (!out)
        return E_POINTER;
    // CLSID_TestUnservedObject ends here, so a lookup that finds this module through the registry
    // can still fail at the class object.
    if (clsid != CLSID_TestServedObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory decides whether it answers iid, and its result is passed on unchanged.
    return PlatformClassFactory<ServedObject>::GetClassObject(iid, out);
}

TEST_SERVER_EXPORT LONG TestServerCallCount() { return g_getClassObjectCalls; }

TEST_SERVER_EXPORT HMODULE TestServerAttachedModule() { return g_attachedModule; }

TOVI_DLL_ENTRY(DllMain, DllGetClassObject)
