// Loads the built server the way a client does and uses it only through its entry points.
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/registry.h"
#include "runtime/ClassIds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

using EntryPoint = HRESULT (*)();

// Loads the library once for all tests, which therefore share its object and lock counts. A test
// must release what it creates and undo its locks, or a later check that the server can unload
// fails.
class ServerLoadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_library = dlopen(TOVI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << dlerror();
        s_getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(s_library, "DllGetClassObject"));
        s_canUnloadNow = Export("DllCanUnloadNow");
        s_register = Export("toviDllRegisterServer");
        s_unregister = Export("toviDllUnregisterServer");
    }
    static void TearDownTestSuite() { dlclose(s_library); }

    // Gives null for a name the library does not export, so the result may be called only for
    // names known to exist.
    static EntryPoint Export(const char* name) { return reinterpret_cast<EntryPoint>(dlsym(s_library, name)); }

    static ComPtr<IClassFactory> ClassObject(REFCLSID clsid)
    {
        ComPtr<IClassFactory> factory;
        // The class object comes straight from the server's entry point, so no registration is
        // needed. On failure the test is marked failed and the caller gets whatever pointer the
        // server left.
        EXPECT_EQ(s_getClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        return factory;
    }

    static inline void* s_library = nullptr;
    static inline DllGetClassObjectFunction s_getClassObject = nullptr;
    static inline EntryPoint s_canUnloadNow = nullptr;
    static inline EntryPoint s_register = nullptr;
    static inline EntryPoint s_unregister = nullptr;
};

// The memoizer singleton is the platform memoizer under another class: it answers no class
// identity of its own.
bool AnswersClassIdentity(const ServedClass& served) { return *served.clsid != CLSID_PythonAdapterFunctionMemoizer; }

std::wstring ProgIDOf(IUnknown* object)
{
    ComPtr<IClassID> identity = QueryTo<IClassID>(object);
    BSTR text = nullptr;
    if (!identity || FAILED(identity->GetProgID(&text)))
        return L"(none)";
    // Copies the characters, so the BSTR, which belongs to the caller, can be freed before
    // returning.
    std::wstring progID = text;
    SysFreeString(text);
    return progID;
}

}  // namespace

TEST_F(ServerLoadTest, ExportsEveryEntryPoint)
{
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                             "toviDllRegisterServer", "toviDllUnregisterServer"})
        EXPECT_NE(dlsym(s_library, name), nullptr) << name;
    // Called as well as looked up: both standard names must answer S_OK.
    EXPECT_EQ(Export("DllRegisterServer")(), S_OK);
    EXPECT_EQ(Export("DllUnregisterServer")(), S_OK);
}

TEST_F(ServerLoadTest, ServesEveryClassByItsCLSID)
{
    for (const ServedClass& served : c_servedClasses) {
        SCOPED_TRACE(WideToUtf8(served.name));
        ComPtr<IClassFactory> factory = ClassObject(*served.clsid);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
        ComPtr<IClassID> identity = object.As<IClassID>();
        if (!AnswersClassIdentity(served)) {
            // Here the missing interface is the expected answer, so the CLSID comparison below is
            // skipped.
            EXPECT_FALSE(identity);
            continue;
        }
        ASSERT_TRUE(identity);
        // Starts as the null GUID, so a GetCLSID that returns S_OK without writing anything fails
        // the comparison.
        GUID clsid = GUID_NULL;
        EXPECT_EQ(identity->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, *served.clsid);
    }
    // Factory and object are locals of the loop body and are released on every round, also on
    // continue, so nothing holds the server now.
    EXPECT_EQ(s_canUnloadNow(), S_OK);
}

TEST_F(ServerLoadTest, UnloadIsRefusedWhileAnObjectLivesOrTheServerIsLocked)
{
    // Establishes the starting point: without it, an object left by an earlier test could explain
    // the S_FALSE below.
    ASSERT_EQ(s_canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = ClassObject(CLSID_SlopeFunction);
    ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_EQ(s_canUnloadNow(), S_FALSE);
    object = nullptr;
    // The factory is still held here, so a class object pointer alone does not keep the server
    // loaded; only the created object did.
    EXPECT_EQ(s_canUnloadNow(), S_OK);

    factory->LockServer(TRUE);
    EXPECT_EQ(s_canUnloadNow(), S_FALSE);
    // Each lock needs its matching unlock, since the count outlives this test.
    factory->LockServer(FALSE);
    EXPECT_EQ(s_canUnloadNow(), S_OK);

    // A singleton used and released by this thread does not hold the server.
    ComPtr<IClassFactory> singleton = ClassObject(CLSID_RasterJSONTypeMapper);
    ComPtr<IUnknown> first;
    ComPtr<IUnknown> second;
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, first.PutVoid()), S_OK);
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, second.PutVoid()), S_OK);
    // Two creations must hand out the same object; comparing IUnknown pointers is COM's test of
    // identity.
    EXPECT_EQ(first.Get(), second.Get());
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(s_canUnloadNow(), S_OK);
}

TEST_F(ServerLoadTest, RefusesBadRequests)
{
    // Holds its own address, a value that is neither null nor a plausible result, so any write by
    // the server shows up.
    void* untouched = &untouched;
    EXPECT_EQ(s_getClassObject(CLSID_RedactionFunction, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    // The refusal leaves the out pointer as it was instead of clearing it.
    EXPECT_EQ(untouched, &untouched);
    EXPECT_EQ(s_getClassObject(CLSID_SlopeFunction, IID_IClassFactory, nullptr), E_POINTER);

    ComPtr<IClassFactory> plain = ClassObject(CLSID_SlopeFunction);
    ComPtr<IClassFactory> singleton = ClassObject(CLSID_RelativePathManager);
    EXPECT_EQ(plain->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    ComPtr<IUnknown> outer;
    ASSERT_EQ(plain->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
    void* out = &out;
    EXPECT_EQ(plain->CreateInstance(outer.Get(), IID_IClassID, &out), CLASS_E_NOAGGREGATION);
    // Checked before the next call, because the two kinds of factory differ: the plain one leaves
    // the pointer alone on refusing aggregation, the singleton one sets it to null.
    EXPECT_EQ(out, &out);
    EXPECT_EQ(singleton->CreateInstance(outer.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Both factories stay alive, but this object would make the unload check answer S_FALSE.
    outer = nullptr;
    EXPECT_EQ(s_canUnloadNow(), S_OK);
}

TEST_F(ServerLoadTest, RegistrationMakesClassesCreatableThroughTheRegistry)
{
    // Empties the registry first, so the keys found below come from this registration and not from
    // an earlier test.
    TOVIRegistryReset();
    ASSERT_EQ(s_register(), S_OK);
    // Canonical paths are compared on both sides, so symbolic links or relative parts in either
    // spelling make no difference.
    const std::filesystem::path library = std::filesystem::canonical(TOVI_LIBRARY_PATH);
    for (const ServedClass& served : c_servedClasses) {
        SCOPED_TRACE(WideToUtf8(served.name));
        wchar_t path[4096];
        HKEY key = nullptr;
        const std::wstring server = L"CLSID\\" + GuidToText(*served.clsid) + L"\\InprocServer32";
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        // The size is in bytes, not characters, and has to be set again on each round because the
        // query overwrites it.
        DWORD size = sizeof(path);
        // A null value name asks for the key's default value, which holds the library's path.
        EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(std::filesystem::canonical(path), library);

        ComPtr<IUnknown> object;
        ASSERT_EQ(ClassObject(*served.clsid)->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
        // The ProgID carries the version suffix: a class named X answers toviVelloset.X.1. The
        // memoizer has no identity to ask, so ProgIDOf gives its fallback text.
        EXPECT_EQ(ProgIDOf(object.Get()),
                  AnswersClassIdentity(served) ? L"toviVelloset." + std::wstring(served.name) + L".1" : L"(none)");
    }

    // Without the server's own registration the platform finds it through the registry alone.
    const HMODULE module = TOVIModuleOfAddress(reinterpret_cast<const void*>(s_getClassObject));
    TOVIUnregisterInprocServer(module);
    ComPtr<IClassID> created;
    EXPECT_EQ(CoCreateInstance(CLSID_SlopeFunction, nullptr, CLSCTX_INPROC_SERVER, IID_IClassID, created.PutVoid()),
              S_OK);
    // Releases the object before its class is unregistered and leaves the pointer empty for the
    // second attempt.
    created = nullptr;

    ASSERT_EQ(s_unregister(), S_OK);
    // Every CLSID key starts with a brace, so finding none means no class entry is left.
    EXPECT_EQ(TOVIRegistryDump(HKEY_CLASSES_ROOT, L"CLSID").find(L"{"), std::wstring::npos);
    EXPECT_EQ(TOVIRegistryDump(HKEY_CLASSES_ROOT, L"").find(L"toviVelloset"), std::wstring::npos);
    // The same call succeeded a moment ago, so its failure now shows that the registry entries
    // alone made the class creatable.
    EXPECT_EQ(CoCreateInstance(CLSID_SlopeFunction, nullptr, CLSCTX_INPROC_SERVER, IID_IClassID, created.PutVoid()),
              REGDB_E_CLASSNOTREG);

    // Puts back the direct registration removed above, so tests that run later in this process
    // find the server as before.
    TOVIRegisterInprocServer(module, s_getClassObject);
    EXPECT_EQ(s_canUnloadNow(), S_OK);
}
