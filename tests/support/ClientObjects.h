// Objects made the way an outside client makes them: by ProgID, through the registry entries the
// server writes when it is installed, and held through the IUnknown of their identity.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <string>

// The class registered under the ProgID "toviVelloset.<className>". The server registers itself
// as its installer does when the name is not known yet: the first time in a test program, and
// again after a test emptied the registry.
inline CLSID ClassOfProgID(const std::wstring& className)
{
    const std::wstring progID = L"toviVelloset." + className;
    CLSID clsid = CLSID_NULL;
    if (SUCCEEDED(CLSIDFromProgID(progID.c_str(), &clsid)))
        return clsid;
    EXPECT_EQ(S_OK, toviDllRegisterServer());
    EXPECT_EQ(S_OK, CLSIDFromProgID(progID.c_str(), &clsid)) << WideToUtf8(progID);
    return clsid;
}

// A new object of the class className, made by its ProgID and asked for T (its identity by
// default); NULL when it cannot be made.
template <class T = IUnknown>
ComPtr<T> CreateByProgID(const std::wstring& className)
{
    ComPtr<IUnknown> identity;
    EXPECT_EQ(S_OK, CoCreateInstance(ClassOfProgID(className), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     identity.PutVoid()))
        << WideToUtf8(className);
    return identity.As<T>();
}

// The IUnknown of object's identity, as a client hands objects to others.
template <class T>
ComPtr<IUnknown> IdentityOf(T* object)
{
    return QueryTo<IUnknown>(object);
}

template <class T>
ComPtr<IUnknown> IdentityOf(const ComPtr<T>& object)
{
    return IdentityOf(object.Get());
}
