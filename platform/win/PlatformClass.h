// Creation of the platform's own classes by CLSID: a class object per class and its
// registration with the platform's class registry at load.
#pragma once

#include "platform/win/PlatformObject.h"
#include "platform/win/combase.h"

#include <new>

// The class object of a platform class. One static instance per class that lives as long as the
// process, so it keeps no reference count. A class whose CreateInstance takes the outer object may
// be aggregated; any other class refuses an outer object.
template <class Class>
class PlatformClassFactory final : public IClassFactory {
public:
    static HRESULT GetClassObject(REFIID iid, void** out)
    {
        static PlatformClassFactory factory;
        return factory.QueryInterface(iid, out);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        const bool answers = iid == IID_IUnknown || iid == IID_IClassFactory;
        *out = answers ? static_cast<IClassFactory*>(this) : nullptr;
        return answers ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        try {
            if constexpr (requires { Class::CreateInstance(outer, iid, out); })
                return Class::CreateInstance(outer, iid, out);
            else
                return outer ? CLASS_E_NOAGGREGATION : Class::CreateInstance(iid, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    HRESULT LockServer(BOOL lock) override { return S_OK; }
};

// Registers Class under clsid when the platform library is loaded.
#define TOVI_PLATFORM_CLASS(clsid, Class)                                                        \
    namespace {                                                                                  \
    [[maybe_unused]] const bool registered##Class =                                              \
        (TOVIRegisterPlatformClass(clsid, &PlatformClassFactory<Class>::GetClassObject), true);  \
    }
