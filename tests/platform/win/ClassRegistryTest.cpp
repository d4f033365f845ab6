/*
 * Creates COM objects by class id and checks which class object answers. The first fixture
 * registers a platform class and two in-process servers backed by static factories; each factory
 * stamps its identity on the objects it makes, and MakerOf reads it back through IPersist. The
 * second fixture writes library paths into the registry and follows a real shared library from its
 * first load to later requests. Both reset the registry around each test, because registrations
 * are global to the process. OleRun is tested separately with small local objects.
 */
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/registry.h"
#include "tests/inproc_server/TestInprocServer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

// The ids differ in who serves them: the first is served by the platform and the second server,
// the next by both servers, the third by the second server alone, and the last by nobody.
constexpr CLSID CLSID_PlatformThing = GuidFromText("0B7E2C4D-1111-4A5B-8C6D-7E8F9A0B1C01");
constexpr CLSID CLSID_SharedThing = GuidFromText("0B7E2C4D-1111-4A5B-8C6D-7E8F9A0B1C02");
constexpr CLSID CLSID_SecondOnlyThing = GuidFromText("0B7E2C4D-1111-4A5B-8C6D-7E8F9A0B1C03");
constexpr CLSID CLSID_NobodysThing = GuidFromText("0B7E2C4D-1111-4A5B-8C6D-7E8F9A0B1C04");

// An object that tells which class object made it, through its IPersist class id.
class Made : public PlatformObject<Made, IPersist> {
public:
    explicit Made(const CLSID& maker) : m_maker(maker) {}
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = m_maker;
        return S_OK;
    }

private:
    CLSID m_maker;
};

// A static class object that records what it was asked.
class RecordingFactory final : public IClassFactory {
public:
    explicit RecordingFactory(const CLSID& identity) : m_identity(identity) {}

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // Hands out the pointer without counting a reference, which is enough because the
        // factories are globals.
        const bool answers = iid == IID_IUnknown || iid == IID_IClassFactory;
        *out = answers ? this : nullptr;
        return answers ? S_OK : E_NOINTERFACE;
    }
    // The counts are constants, so an extra or missing Release can't destroy a factory.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        // Both arguments are recorded before the object is made. The outer object is merely noted:
        // Made gets the factory's identity as its constructor argument and knows nothing of
        // aggregation.
        lastOuter = outer;
        lastIid = iid;
        return Made::CreateInstance(iid, out, m_identity);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    IUnknown* lastOuter = nullptr;
    IID lastIid = GUID_NULL;

private:
    CLSID m_identity;
};

// The identities of the class objects.
constexpr CLSID kByPlatform = GuidFromText("0B7E2C4D-2222-4A5B-8C6D-7E8F9A0B1C01");
constexpr CLSID kByFirstServer = GuidFromText("0B7E2C4D-2222-4A5B-8C6D-7E8F9A0B1C02");
constexpr CLSID kBySecondServer = GuidFromText("0B7E2C4D-2222-4A5B-8C6D-7E8F9A0B1C03");

// These live for the whole program, so what they record carries over from one test to the next. A
// test that reads lastOuter has to clear it first.
RecordingFactory g_platformFactory{kByPlatform};
RecordingFactory g_firstFactory{kByFirstServer};
RecordingFactory g_secondFactory{kBySecondServer};

HRESULT PlatformThingClassObject(REFIID iid, void** out) { return g_platformFactory.QueryInterface(iid, out); }

HRESULT FirstServer(REFCLSID clsid, REFIID iid, void** out)
{
    return clsid == CLSID_SharedThing ? g_firstFactory.QueryInterface(iid, out) : CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT SecondServer(REFCLSID clsid, REFIID iid, void** out)
{
    // Claims ids that the platform and the first server serve too. Without this overlap the tests
    // couldn't tell which source is asked first.
    const bool serves = clsid == CLSID_PlatformThing || clsid == CLSID_SharedThing || clsid == CLSID_SecondOnlyThing;
    return serves ? g_secondFactory.QueryInterface(iid, out) : CLASS_E_CLASSNOTAVAILABLE;
}

// Made-up handle values that stand for no loaded library. They have to differ, since a server is
// unregistered by its handle.
const HMODULE kFirstModule = reinterpret_cast<HMODULE>(0x10000);
const HMODULE kSecondModule = reinterpret_cast<HMODULE>(0x20000);

class ClassRegistry : public ::testing::Test {
protected:
    // Runs once for the whole suite. The platform class is not registered again in SetUp, so it
    // has to survive the resets between tests.
    static void SetUpTestSuite() { TOVIRegisterPlatformClass(CLSID_PlatformThing, PlatformThingClassObject); }
    void SetUp() override
    {
        TOVIRegistryReset();
        // The order matters: the first server has to be registered before the second for the
        // precedence test to hold.
        TOVIRegisterInprocServer(kFirstModule, FirstServer);
        TOVIRegisterInprocServer(kSecondModule, SecondServer);
    }
    void TearDown() override
    {
        // One test has already unregistered this module by the time it gets here, so a handle that
        // is no longer registered has to be accepted.
        TOVIUnregisterInprocServer(kFirstModule);
        TOVIUnregisterInprocServer(kSecondModule);
        TOVIRegistryReset();
    }

    // Who made the object created for clsid, or GUID_NULL when creation failed.
    static CLSID MakerOf(REFCLSID clsid)
    {
        ComPtr<IPersist> object;
        CLSID maker = GUID_NULL;
        // If creation fails, maker keeps its initial GUID_NULL, which none of the factories uses
        // as its identity.
        if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersist, object.PutVoid())))
            object->GetClassID(&maker);
        return maker;
    }
};

TEST_F(ClassRegistry, PlatformClassesComeFirstThenServersInRegistrationOrder)
{
    // The second server would serve this id as well, so getting kByPlatform shows that the
    // platform's table wins.
    EXPECT_EQ(kByPlatform, MakerOf(CLSID_PlatformThing));
    EXPECT_EQ(kByFirstServer, MakerOf(CLSID_SharedThing));
    EXPECT_EQ(kBySecondServer, MakerOf(CLSID_SecondOnlyThing));
    TOVIUnregisterInprocServer(kFirstModule);
    // With the first server gone, the same id falls through to the second, so an earlier answer
    // must not be remembered.
    EXPECT_EQ(kBySecondServer, MakerOf(CLSID_SharedThing));
}

TEST_F(ClassRegistry, UnknownClassesAndForeignContextsAreNotRegistered)
{
    struct Case {
        const CLSID* clsid;
        DWORD context;
        HRESULT expected;
    } cases[] = {
        {&CLSID_PlatformThing, CLSCTX_INPROC_SERVER, S_OK},
        {&CLSID_PlatformThing, CLSCTX_ALL, S_OK},
        {&CLSID_SecondOnlyThing, CLSCTX_INPROC_SERVER, S_OK},
        {&CLSID_PlatformThing, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {&CLSID_NobodysThing, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GuidToText(*c.clsid) + L" context " + std::to_wstring(c.context));
        // Starts out non-null, pointing at itself, so that a failed call passes only if it sets
        // the output to null.
        void* object = &object;
        EXPECT_EQ(c.expected, CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &object));
        // Takes over the reference that CoCreateInstance returned, so the object is released at
        // the end of each round.
        ComPtr<IUnknown> created = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(object));
        EXPECT_EQ(SUCCEEDED(c.expected), created != nullptr);
        void* factory = &factory;
        EXPECT_EQ(c.expected, CoGetClassObject(*c.clsid, c.context, nullptr, IID_IClassFactory, &factory));
        // The factory needs no Release here, because RecordingFactory doesn't count references.
        EXPECT_EQ(SUCCEEDED(c.expected), factory != nullptr);
    }
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_PlatformThing, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, CoGetClassObject(CLSID_PlatformThing, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr));
}

TEST_F(ClassRegistry, OuterObjectAndInterfaceReachTheClassObjectUnchanged)
{
    ComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, Made::CreateInstance(IID_IUnknown, outer.PutVoid(), GUID_NULL));
    // Both functions share one signature, so the same checks run through a function pointer.
    // Clearing lastOuter in each round keeps the second from passing on what the first left
    // behind.
    for (auto create : {&CoCreateInstance, &AfCreateInstance}) {
        g_secondFactory.lastOuter = nullptr;
        ComPtr<IUnknown> inner;
        EXPECT_EQ(S_OK, create(CLSID_SecondOnlyThing, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()));
        EXPECT_EQ(outer.Get(), g_secondFactory.lastOuter);
        EXPECT_EQ(IID_IUnknown, g_secondFactory.lastIid);
    }
    // The platform's own classes are not aggregatable.
    ComPtr<IUnknown> error;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              AfCreateInstance(CLSID_TOVIErrorInfo, outer.Get(), CLSCTX_ALL, IID_IUnknown, error.PutVoid()));
    // ComPtr.PutVoid gives the call a place to write, and a refused aggregation must leave it
    // null.
    EXPECT_EQ(nullptr, error);
}

// Run returns E_ABORT, a result OleRun wouldn't produce by itself, so seeing it shows that the
// object's own result is passed on. The run count is what IsRunning reports.
class Runnable : public PlatformObject<Runnable, IRunnableObject> {
public:
    HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
    HRESULT Run(void*) override
    {
        ++runs;
        return E_ABORT;
    }
    BOOL IsRunning() override { return runs > 0; }
    HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT SetContainedObject(BOOL) override { return S_OK; }
    int runs = 0;
};

TEST(OleRun, RunsWhatCanRunAndAcceptsTheRest)
{
    ComPtr<IRunnableObject> runnable;
    ASSERT_EQ(S_OK, Runnable::CreateInstance(IID_IRunnableObject, runnable.PutVoid()));
    EXPECT_EQ(E_ABORT, OleRun(runnable.Get()));
    EXPECT_TRUE(runnable->IsRunning());
    ComPtr<IUnknown> plain;
    ASSERT_EQ(S_OK, Made::CreateInstance(IID_IUnknown, plain.PutVoid(), GUID_NULL));
    // Made offers no IRunnableObject, and an object that can't be run counts as a success.
    EXPECT_EQ(S_OK, OleRun(plain.Get()));
    EXPECT_EQ(E_INVALIDARG, OleRun(nullptr));
}

// ---- Servers found through HKEY_CLASSES_ROOT\CLSID\{C}\InprocServer32 ----------------------

class RegisteredServer : public ::testing::Test {
protected:
    void SetUp() override { TOVIRegistryReset(); }
    void TearDown() override { TOVIRegistryReset(); }

    // Stores the path as the key's unnamed default value, with a byte size that includes the
    // terminator. An empty path creates the key but no value, which is how a test gets an entry
    // without a path. A failed ASSERT leaves this helper, not the calling test.
    static void RegisterServerPath(REFCLSID clsid, const std::wstring& path)
    {
        HKEY key;
        const std::wstring keyPath = L"CLSID\\" + GuidToText(clsid) + L"\\InprocServer32";
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, keyPath.c_str(), &key));
        if (!path.empty()) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))));
        }
        RegCloseKey(key);
    }
    static HRESULT Create(REFCLSID clsid, ComPtr<IPersist>* object)
    {
        return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersist, object->PutVoid());
    }
    static std::wstring ModulePath(HMODULE module)
    {
        wchar_t path[PATH_MAX];
        const DWORD length = GetModuleFileNameW(module, path, PATH_MAX);
        // Builds the string from the returned length, so a failed call with length 0 gives an
        // empty string.
        return std::wstring(path, length);
    }
};

TEST_F(RegisteredServer, IsLoadedOnceAndAskedOnce)
{
    const std::wstring path = Utf8ToWide(TOVI_TEST_INPROC_SERVER);
    ComPtr<IPersist> object;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, Create(CLSID_TestServedObject, &object));
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null proves that
    // nothing has loaded it yet.
    EXPECT_EQ(nullptr, dlopen(TOVI_TEST_INPROC_SERVER, RTLD_NOW | RTLD_NOLOAD)) << "loaded before its time";

    RegisterServerPath(CLSID_TestServedObject, path);
    // Points a second id at the same file, although the server refuses that id. It's used at the
    // end to show what a refusal does.
    RegisterServerPath(CLSID_TestUnservedObject, path);
    ASSERT_EQ(S_OK, Create(CLSID_TestServedObject, &object));
    CLSID clsid{};
    EXPECT_EQ(S_OK, object->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TestServedObject, clsid);

    // The library is loaded by now, so this gives access to its exported test functions without
    // loading it a second time.
    void* library = dlopen(TOVI_TEST_INPROC_SERVER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    const auto callCount = reinterpret_cast<TestServerCallCountFunction>(dlsym(library, "TestServerCallCount"));
    const auto attachedModule =
        reinterpret_cast<TestServerAttachedModuleFunction>(dlsym(library, "TestServerAttachedModule"));
    ASSERT_TRUE(callCount && attachedModule);
    // The first Create asked the server once. Each later Create must add exactly one, giving 2 and
    // then 3.
    EXPECT_EQ(1, callCount());

    // The load-time glue ran with the module's own handle...
    const HMODULE module = attachedModule();
    EXPECT_EQ(TOVIModuleOfAddress(reinterpret_cast<const void*>(callCount)), module);
    // The path is resolved first, because the module's file name is compared as text and a
    // symbolic link would make it differ. The result of realpath is allocated with malloc, hence
    // the free.
    char* realPath = realpath(TOVI_TEST_INPROC_SERVER, nullptr);
    EXPECT_EQ(Utf8ToWide(realPath), ModulePath(module));
    std::free(realPath);

    // ...and registered the server, which is asked once, not again through the registry.
    EXPECT_EQ(S_OK, Create(CLSID_TestServedObject, &object));
    EXPECT_EQ(2, callCount());
    // The refusal is final even though the registry also names a path for this id. Following that
    // path would ask the same server again and make the count 4.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Create(CLSID_TestUnservedObject, &object));
    EXPECT_EQ(3, callCount());
    dlclose(library);  // the reference taken by RTLD_NOLOAD
}

TEST_F(RegisteredServer, BrokenEntriesFailCleanly)
{
    const CLSID missingFile = GuidFromText("0B7E2C4D-3333-4A5B-8C6D-7E8F9A0B1C01");
    const CLSID noEntryPoint = GuidFromText("0B7E2C4D-3333-4A5B-8C6D-7E8F9A0B1C02");
    const CLSID noPath = GuidFromText("0B7E2C4D-3333-4A5B-8C6D-7E8F9A0B1C03");
    RegisterServerPath(missingFile, L"/nonexistent/libnothing.so");
    // Names the file that contains CoCreateInstance itself, so it exists and can be loaded but
    // offers no class objects. That separates this error from the one for a missing file.
    RegisterServerPath(noEntryPoint, ModulePath(TOVIModuleOfAddress(reinterpret_cast<const void*>(&CoCreateInstance))));
    RegisterServerPath(noPath, L"");

    const struct {
        const CLSID* clsid;
        HRESULT expected;
    } cases[] = {{&missingFile, CO_E_DLLNOTFOUND}, {&noEntryPoint, CO_E_ERRORINDLL}, {&noPath, REGDB_E_CLASSNOTREG}};
    for (const auto& c : cases) {
        ComPtr<IPersist> object;
        EXPECT_EQ(c.expected, Create(*c.clsid, &object)) << GuidToText(*c.clsid);
        // Each round has a fresh pointer, and a failed creation must leave it null.
        EXPECT_EQ(nullptr, object);
    }
}

}  // namespace
