// Object base of the platform's own COM classes: a reference count and a QueryInterface over
// the listed interfaces. Platform objects are not aggregatable unless a class says otherwise.
#pragma once

#include "platform/win/InterfaceMap.h"
#include "platform/win/winbase.h"

#include <new>

template <class Derived, class Primary, class... Others>
class PlatformObject : public Primary, public Others... {
public:
    PlatformObject() = default;
    PlatformObject(const PlatformObject&) = delete;
    PlatformObject& operator=(const PlatformObject&) = delete;
    virtual ~PlatformObject() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        IUnknown* found = iid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<Primary*>(this))
                                              : interface_map::Find<PlatformObject, Primary, Others...>(this, iid);
        *out = found;
        if (!found)
            return E_NOINTERFACE;
        found->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    // Creates an object and answers the interface asked for (the creation reference is dropped).
    template <class... Args>
    static HRESULT CreateInstance(REFIID iid, void** out, Args&&... args)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Derived* object = new (std::nothrow) Derived(static_cast<Args&&>(args)...);
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

private:
    LONG volatile m_refCount = 1;
};
