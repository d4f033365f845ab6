#include "runtime/ComponentTable.h"

#include "runtime/ComponentClasses.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace {

const ComponentEntry& Entry(int number) { return g_components[number - 1]; }

ULONG ReferenceCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

ComPtr<IClassFactory> ClassObject(REFCLSID clsid)
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    return factory;
}

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

}  // namespace

TEST(ComponentTableTest, HoldsTheEntriesInTableOrder)
{
    std::set<GUID, GuidLess> distinct;
    int rasterFunctions = 0;
    for (int number = 1; number <= c_componentCount; ++number) {
        SCOPED_TRACE(number);
        const ComponentEntry& entry = Entry(number);
        ASSERT_NE(entry.clsid, nullptr);
        ASSERT_NE(entry.className, nullptr);
        ASSERT_NE(entry.factory, nullptr);
        distinct.insert(*entry.clsid);
        EXPECT_EQ(entry.singleton, number <= 5 ? 1 : 0);
        EXPECT_EQ(entry.categories[0], number >= 101 ? &CATID_RasterFunctions : nullptr);
        rasterFunctions += entry.categories[0] != nullptr;
        for (int slot = 1; slot < 5; ++slot)
            EXPECT_EQ(entry.categories[slot], nullptr);
        EXPECT_EQ(entry.errorLookup, nullptr);
        EXPECT_EQ(entry.threadingModel, ThreadingModelApartment);
        EXPECT_EQ(entry.definesCategory, 0);
    }
    EXPECT_EQ(distinct.size(), 145u);
    EXPECT_EQ(std::size(c_servedClasses), 145u);
    EXPECT_EQ(rasterFunctions, 47);
    const ComponentEntry& end = g_components[c_componentCount];
    EXPECT_TRUE(!end.clsid && !end.className && !end.factory);

    struct Sample {
        int number;
        const wchar_t* name;
        const CLSID& clsid;
    };
    const Sample samples[] = {
        {1, L"RelativePathManager", CLSID_RelativePathManager},
        {66, L"ContrastBrightnessFunction", CLSID_ContrastBrightnessFunction},
        {133, L"ContrastBrightnessFunction", CLSID_ContrastBrightnessFunction},
        {147, L"InterpolateIrregularDataFunction", CLSID_InterpolateIrregularDataFunction},
    };
    for (const Sample& sample : samples) {
        EXPECT_STREQ(Entry(sample.number).className, sample.name);
        EXPECT_EQ(*Entry(sample.number).clsid, sample.clsid);
    }
}

TEST(ComponentTableTest, EveryServedClassAnswersItsNameAndCLSID)
{
    struct Identity {
        const wchar_t* name;
        std::function<Unknown*()> make;
    };
    const Identity classes[] = {
#define TOVI_CLASS_ID(Name, text) {L## #Name, [] { return new ClassOf<class_tag::Name>::type(nullptr); }},
#include "interfaces/ClassIds.def"
#undef TOVI_CLASS_ID
    };
    for (const Identity& identity : classes) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(identity.name));
        Unknown* object = identity.make();
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
        EXPECT_STREQ(object->GetClassNameW(), identity.name);
    }
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(entry->className));
        ComPtr<IClassID> identity;
        ASSERT_EQ(entry->factory->CreateInstance(nullptr, IID_IClassID, identity.PutVoid()), S_OK);
        GUID clsid = GUID_NULL;
        EXPECT_EQ(identity->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, *entry->clsid);
        EXPECT_EQ(identity->GetCLSID(nullptr), E_POINTER);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComponentTableTest, LookupServesTheFirstEntryOfADoubledClass)
{
    for (int first : {66, 80}) {
        const int second = first == 66 ? 133 : 144;
        ComPtr<IClassFactory> factory = ClassObject(*Entry(first).clsid);
        EXPECT_EQ(factory.Get(), Entry(first).factory);
        EXPECT_NE(factory.Get(), Entry(second).factory);
    }
}

TEST(ComponentTableTest, LookupAnswersKnownClassesOnly)
{
    for (const CLSID* clsid : {&CLSID_RedactionFunction, &CLSID_RedactionFunctionArguments, &GUID_NULL,
                               &LIBID_toviVelloset}) {
        void* out = &out;
        EXPECT_EQ(DllGetClassObject(*clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, &out);
    }
    void* out = &out;
    EXPECT_EQ(DllGetClassObject(CLSID_SlopeFunction, IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_SlopeFunction, IID_IClassFactory, nullptr), E_POINTER);

    ComPtr<ISingleton> singleton;
    EXPECT_EQ(DllGetClassObject(CLSID_RasterJSONConverter, IID_ISingleton, singleton.PutVoid()), S_OK);
}

TEST(ComponentTableTest, ClassObjectCarriesOneMoreReferenceWhileHeld)
{
    IClassFactory* tableFactory = Entry(119).factory;
    EXPECT_EQ(ReferenceCount(tableFactory), 1u);
    ComPtr<IClassFactory> factory = ClassObject(CLSID_SlopeFunction);
    EXPECT_EQ(ReferenceCount(tableFactory), 2u);
    factory = nullptr;
    EXPECT_EQ(ReferenceCount(tableFactory), 1u);
}

TEST(ComponentTableTest, UnloadTestCountsObjectsLocksAndOtherThreadsSingletons)
{
    ASSERT_EQ(g_lockCount, 0) << "a test before this one left objects alive";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> plain = ClassObject(CLSID_RasterInfo);
    ComPtr<IUnknown> object;
    ASSERT_EQ(plain->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    plain->LockServer(TRUE);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    plain->LockServer(FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> singleton = ClassObject(CLSID_RasterJSONTypeMapper);
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
    object = nullptr;
    EXPECT_EQ(g_lockCount, 1);
    EXPECT_EQ(AfCanUnloadNowNoUnload(), S_FALSE);
    EXPECT_EQ(g_lockCount, 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Another thread's unused singleton stays until that thread asks.
    std::promise<void> created;
    std::promise<void> checked;
    std::thread other([&] {
        ComPtr<IUnknown> theirs;
        EXPECT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, theirs.PutVoid()), S_OK);
        theirs = nullptr;
        created.set_value();
        checked.get_future().wait();
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    });
    created.get_future().wait();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    checked.set_value();
    other.join();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComponentTableTest, ProcessAttachSetTheModuleAndItsStrings)
{
    EXPECT_EQ(g_hInstance, TOVIModuleOfAddress(reinterpret_cast<const void*>(&DllMain)));
    EXPECT_EQ(g_hResInstance, g_hInstance);
    wchar_t name[32];
    EXPECT_GT(LoadStringW(g_hResInstance, 2655, name, 32), 0);

    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
        EXPECT_EQ(DllMain(g_hInstance, reason, nullptr), TRUE);
        EXPECT_EQ(g_hResInstance, g_hInstance);
    }
}

TEST(ComponentTableTest, DllRegisterServerChangesNothing)
{
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}
