// An enumerator that has nothing to enumerate, for objects that must answer an enumeration
// query but hold no items of that kind.
#pragma once

#include "runtime/Unknown.h"

#include <new>

// EnumInterface: IUnknown, then Next(ItemInterface**) and Reset(), answered under EnumIid.
template <class EnumInterface, class ItemInterface, const IID& EnumIid = IidOf<EnumInterface>::value>
class EmptyEnum : public ComClass<EmptyEnum<EnumInterface, ItemInterface, EnumIid>, EnumInterface> {
public:
    explicit EmptyEnum(IUnknown* outer = nullptr) : EmptyEnum::ComClass(outer) {}

    // A new enumerator (reference count 1) in *out.
    static HRESULT Create(EnumInterface** out)
    {
        if (!out)
            return E_POINTER;
        *out = new (std::nothrow) EmptyEnum();
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    const wchar_t* GetClassNameW() override { return L"ENUM_INTERFACE"; }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != EnumIid)
            return this->Unknown::InternalQueryInterface(iid, out);
        *out = static_cast<EnumInterface*>(this);
        this->InternalAddRef();
        return S_OK;
    }

    HRESULT Next(ItemInterface** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return S_FALSE;
    }
    HRESULT Reset() override { return S_OK; }
};
