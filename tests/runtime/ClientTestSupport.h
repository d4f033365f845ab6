// Objects made the way an outside client makes them: by ProgID, through the registry the server
// registers itself in, and held through the IUnknown of their identity.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <string>

// A new object of the library's class className ("toviVelloset.<className>") as T.
template <class T>
ComPtr<T> CreateByProgID(const std::wstring& className)
{
    static const HRESULT registered = toviDllRegisterServer();
    EXPECT_EQ(S_OK, registered);
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromProgID((L"toviVelloset." + className).c_str(), &clsid));
    ComPtr<IUnknown> identity;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, identity.PutVoid()));
    return identity.As<T>();
}

// The IUnknown of object's identity, as a client hands objects to others.
template <class T>
ComPtr<IUnknown> IdentityOf(const ComPtr<T>& object)
{
    return object.template As<IUnknown>();
}
