// A class of the platform's registry replaced for one scope: what the registry served under the
// class id before (a class object, or nothing) serves again when the scope ends.
#pragma once

#include "platform/win/PlatformClass.h"

template <const CLSID& Clsid>
class PlatformClassReplaced {
public:
    explicit PlatformClassReplaced(ClassFactoryMaker replacement)
    {
        if (!s_before && !s_beforeLookedUp)
            CoGetClassObject(Clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&s_before));
        s_beforeLookedUp = true;
        TOVIRegisterPlatformClass(Clsid, replacement);
    }
    ~PlatformClassReplaced() { TOVIRegisterPlatformClass(Clsid, &Before); }
    PlatformClassReplaced(const PlatformClassReplaced&) = delete;
    PlatformClassReplaced& operator=(const PlatformClassReplaced&) = delete;

    // A replacement for a class the registry is not to know.
    static HRESULT Missing(REFIID, void** out)
    {
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }

private:
    // The class object found first lives as long as the process.
    static inline IClassFactory* s_before = nullptr;
    static inline bool s_beforeLookedUp = false;
    static HRESULT Before(REFIID iid, void** out) { return s_before ? s_before->QueryInterface(iid, out) : Missing(iid, out); }
};
