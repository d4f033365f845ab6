// Object base of the platform classes that an outer object may aggregate: the listed interfaces
// delegate their IUnknown to the controlling unknown (the outer object, or the object's own inner
// unknown when it stands alone), while the inner unknown keeps the count and answers queries.
#pragma once

#include "platform/win/InterfaceMap.h"
#include "platform/win/combase.h"

#include <new>

template <class Derived, class Primary, class... Others>
class AggregatableObject : public Primary, public Others... {
public:
    explicit AggregatableObject(IUnknown* outer) : m_controlling(outer ? outer : &m_inner) {}
    AggregatableObject(const AggregatableObject&) = delete;
    AggregatableObject& operator=(const AggregatableObject&) = delete;
    virtual ~AggregatableObject() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override { return m_controlling->QueryInterface(iid, out); }
    ULONG AddRef() override { return m_controlling->AddRef(); }
    ULONG Release() override { return m_controlling->Release(); }

    // A new object: standing alone it answers iid; aggregated (outer not NULL) it hands out its
    // inner unknown, which is all an outer object may ask for.
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer && iid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        Derived* object = new (std::nothrow) Derived(outer);
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->m_inner.QueryInterface(iid, out);
        object->m_inner.Release();
        return hr;
    }

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(AggregatableObject& owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) override
        {
            if (!out)
                return E_POINTER;
            IUnknown* found = iid == IID_IUnknown
                                  ? static_cast<IUnknown*>(this)
                                  : interface_map::Find<AggregatableObject, Primary, Others...>(&m_owner, iid);
            *out = found;
            if (!found)
                return E_NOINTERFACE;
            found->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
        ULONG Release() override
        {
            LONG count = InterlockedDecrement(&m_count);
            if (count == 0)
                delete &m_owner;
            return static_cast<ULONG>(count);
        }

    private:
        AggregatableObject& m_owner;
        LONG volatile m_count = 1;
    };

    Inner m_inner{*this};
    IUnknown* m_controlling;  // holds no reference
};
