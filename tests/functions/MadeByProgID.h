// Objects made the way a client makes them by name: the server's classes registered under their
// ProgIDs for the life of a test, and an object made from its ProgID and held as its identity.
#pragma once

#include "interfaces/classes.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/winbase.h"
#include "runtime/Registration.h"

#include <gtest/gtest.h>

#include <string>

class ProgIDsRegistered {
public:
    ProgIDsRegistered() { EXPECT_EQ(S_OK, AfRegisterServer(LIBID_toviVelloset, L"toviVelloset")); }
    ~ProgIDsRegistered() { AfUnregisterServer(); }
    ProgIDsRegistered(const ProgIDsRegistered&) = delete;
    ProgIDsRegistered& operator=(const ProgIDsRegistered&) = delete;
};

// What a client holds of the object of class className made by its ProgID: its identity.
inline ComPtr<IUnknown> MadeByProgID(const std::wstring& className)
{
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromProgID((L"toviVelloset." + className).c_str(), &clsid)) << WideToUtf8(className);
    ComPtr<IUnknown> made;
    EXPECT_EQ(S_OK, AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, made.PutVoid()));
    return made;
}
