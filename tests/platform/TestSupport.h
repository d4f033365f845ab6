// Small helpers shared by the platform tests.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/com.h"
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A table row's sentence as a test name.
inline std::string ParamName(const char* sentence)
{
    std::string name = sentence;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Wide text holding ASCII alone, for messages and comparisons.
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// An object made by class identifier the way a client makes it.
template <class I>
ComPtr<I> Create(REFCLSID clsid)
{
    ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value, object.PutVoid()), S_OK);
    return object;
}

// An object that only counts its references; it lives on the stack and is never deleted.
struct CountedObject : IUnknown {
    LONG references = 1;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown ? this : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
};
