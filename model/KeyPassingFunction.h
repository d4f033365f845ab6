// A function class whose output key properties are those of one input, its source (the
// downsample function's input, the pansharpening functions' pan and multispectral images, the
// composite band's first input), less the names the function invalidates.
#pragma once

#include "model/FunctionKit.h"
#include "platform/framework/BString.h"
#include "platform/framework/RunningObject.h"

template <class Derived, class AnsweredList, class... Own>
class KeyPassingFunctionClass : public FunctionClass<Derived, AnsweredList, Own...> {
    using Kit = FunctionClass<Derived, AnsweredList, Own...>;

public:
    using Kit::Kit;

protected:
    // Each takes source NULL for the function's own key properties, as the base answers them.
    // The single reads answer what they read; the lists are S_OK whatever the read of them
    // answered (two empty lists when it gave none).

    // An invalidated name answers S_OK and an empty value whatever source holds.
    HRESULT PassedProperty(IRasterKeyProperties* source, LPCWSTR name, VARIANT* value)
    {
        return PassedRead(name, value, true, [&] {
            return source ? source->GetProperty(name, value) : Kit::GetProperty(name, value);
        });
    }

    // Without the invalidated names.
    HRESULT PassedProperties(IRasterKeyProperties* source, IStringArray** names, IVariantArray** values)
    {
        return PassedList(names, values, [&] {
            return source ? source->GetAllProperties(names, values) : Kit::GetAllProperties(names, values);
        });
    }

    // An invalidated name passes through, unless stopInvalidated (then as PassedProperty).
    HRESULT PassedBandProperty(IRasterKeyProperties* source, LPCWSTR name, LONG band, VARIANT* value,
                               bool stopInvalidated = false)
    {
        return PassedRead(name, value, stopInvalidated, [&] {
            return source ? source->GetBandProperty(name, band, value) : Kit::GetBandProperty(name, band, value);
        });
    }

    // Without the invalidated names.
    HRESULT PassedBandProperties(IRasterKeyProperties* source, LONG band, IStringArray** names,
                                 IVariantArray** values)
    {
        return PassedList(names, values, [&] {
            return source ? source->GetAllBandProperties(band, names, values)
                          : Kit::GetAllBandProperties(band, names, values);
        });
    }

private:
    template <class Read>
    HRESULT PassedRead(LPCWSTR name, VARIANT* value, bool stopInvalidated, Read&& read)
    {
        if (!value)
            return E_POINTER;
        VariantInit(value);
        if (!name || !*name)
            return E_INVALIDARG;
        if (stopInvalidated && this->IsInvalidated(name))
            return S_OK;
        return read();
    }

    template <class Read>
    HRESULT PassedList(IStringArray** names, IVariantArray** values, Read&& read)
    {
        if (!names || !values)
            return E_POINTER;
        *names = nullptr;
        *values = nullptr;
        return GuardedCall([&] {
            read();
            if (!*names || !*values) {
                ComPtr<IStringArray>::Adopt(*names);
                ComPtr<IVariantArray>::Adopt(*values);
                *names = CreateObject<IStringArray>(CLSID_StrArray).Detach();
                *values = CreateObject<IVariantArray>(CLSID_VarArray).Detach();
            }
            RemoveInvalidated(*names, *values);
            return S_OK;
        });
    }

    void RemoveInvalidated(IStringArray* names, IVariantArray* values) const
    {
        LONG count = 0;
        ThrowIfFailed(names->get_Count(&count));
        for (LONG i = count - 1; i >= 0; --i) {
            BString name;
            ThrowIfFailed(names->get_Element(i, &name));
            if (this->IsInvalidated(name ? static_cast<BSTR>(name) : L"")) {
                ThrowIfFailed(names->Remove(i));
                ThrowIfFailed(values->Remove(i));
            }
        }
    }
};
