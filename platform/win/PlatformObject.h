// Object base of the platform's own COM classes: a reference count and a QueryInterface over
// the listed interfaces. Platform objects are not aggregatable unless a class says otherwise.
#pragma once

#include "platform/win/InterfaceMap.h"
#include "platform/win/winbase.h"

#include <new>

// The COM identity of a class over Parent, which holds the listed interfaces: the interfaces
// themselves (PlatformObject), or a platform base class that implements them.
template <class Derived, class Parent, class Primary, class... Others>
class PlatformObjectOn : public Parent {
public:
    using Parent::Parent;
    PlatformObjectOn(const PlatformObjectOn&) = delete;
    PlatformObjectOn& operator=(const PlatformObjectOn&) = delete;
    virtual ~PlatformObjectOn() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        auto* self = static_cast<Derived*>(this);
        IUnknown* found = iid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<Primary*>(self))
                                              : interface_map::Find<Derived, Primary, Others...>(self, iid);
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
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        // The caller's reference now keeps the object: the creation reference goes without the
        // release path that could free it.
        InterlockedDecrement(&object->m_refCount);
        return hr;
    }

private:
    LONG volatile m_refCount = 1;
};

template <class Primary, class... Others>
struct PlatformInterfaces : public Primary, public Others... {};

template <class Derived, class Primary, class... Others>
class PlatformObject
    : public PlatformObjectOn<Derived, PlatformInterfaces<Primary, Others...>, Primary, Others...> {};
