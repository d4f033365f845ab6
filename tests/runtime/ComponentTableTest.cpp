/*
 * Checks the server's table of class factories, g_components, and the DLL entry points that work
 * from it. Walks of the table run up to the entry whose clsid is null and compare it with
 * c_servedClasses and with the classes listed in ServedClasses.def. Factories are reached either
 * straight from an entry or through DllGetClassObject, which hands out the entry's own factory
 * object. The tests share one process and so one g_lockCount: an object or singleton left alive by
 * one test would upset the unload answers in another.
 */
#include "runtime/ComponentTable.h"

#include "platform/framework/BString.h"
#include "runtime/ServedClassHeaders.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Release returns the count left after taking back the probe's own reference, so the result is the
// number of references held before the call and the object is left as it was found.
ULONG ReferenceCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Takes the same route as COM itself, through DllGetClassObject, and not straight from the table.
// The returned pointer owns one reference on the factory.
ComPtr<IClassFactory> ClassObject(REFCLSID clsid)
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    return factory;
}

// Orders GUIDs by their raw bytes. That is not the order of their text form, but std::set needs
// only a consistent order in which equal GUIDs tie.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Keeps table order, so element 0 is the entry that a lookup from the front meets first. The
// pointers lead into g_components itself and need no release. A class that is not in the table
// gives an empty vector.
std::vector<const ComponentEntry*> EntriesOf(const CLSID& clsid)
{
    std::vector<const ComponentEntry*> entries;
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry)
        if (*entry->clsid == clsid)
            entries.push_back(entry);
    return entries;
}

}  // namespace

TEST(ComponentTableTest, ServesEachClassOnceBesidesTheSecondEntriesOfTwoFunctions)
{
    std::set<GUID, GuidLess> distinct;
    // Both flags latch: once set they stay set, so a singleton entry after a plain one, or an
    // entry without a category after a categorised one, fails the comparison.
    bool pastSingletons = false;
    bool pastUncategorised = false;
    const ComponentEntry* entry = g_components;
    for (; entry->clsid; ++entry) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(entry->className));
        ASSERT_NE(entry->className, nullptr);
        ASSERT_NE(entry->factory, nullptr);
        distinct.insert(*entry->clsid);
        // The singletons open the table and the raster functions close it.
        pastSingletons = pastSingletons || !entry->singleton;
        EXPECT_EQ(entry->singleton, pastSingletons ? 0 : 1);
        pastUncategorised = pastUncategorised || entry->categories[0];
        // Compares addresses, not GUID values: the entry has to point at CATID_RasterFunctions
        // itself.
        EXPECT_EQ(entry->categories[0], pastUncategorised ? &CATID_RasterFunctions : nullptr);
        for (int slot = 1; slot < 5; ++slot)
            EXPECT_EQ(entry->categories[slot], nullptr);
        EXPECT_EQ(entry->errorLookup, nullptr);
        EXPECT_EQ(entry->threadingModel, ThreadingModelApartment);
        EXPECT_EQ(entry->definesCategory, 0);
    }
    // The loop stops on the terminator, which must be empty in its other fields too.
    EXPECT_TRUE(!entry->className && !entry->factory);
    EXPECT_STREQ(g_components[0].className, L"RelativePathManager");

    // Two classes stand twice, first without the category and then with it.
    EXPECT_EQ(distinct.size(), std::size(c_servedClasses));
    // Collects the names met with two entries; the exact set is compared at the end, so a further
    // doubled class fails the test as well as a missing one.
    std::set<std::wstring> twice;
    for (const ServedClass& served : c_servedClasses) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(served.name));
        const std::vector<const ComponentEntry*> entries = EntriesOf(*served.clsid);
        ASSERT_FALSE(entries.empty());
        // Served names are compared as text, because the row and the entry may hold different
        // pointers to equal strings.
        EXPECT_STREQ(entries[0]->className, served.name);
        if (entries.size() == 1)
            continue;
        twice.insert(served.name);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0]->categories[0], nullptr);
        EXPECT_EQ(entries[1]->categories[0], &CATID_RasterFunctions);
    }
    EXPECT_EQ(twice, (std::set<std::wstring>{L"ContrastBrightnessFunction", L"VectorFieldFunction"}));
}

TEST(ComponentTableTest, EveryServedClassAnswersItsNameAndCLSID)
{
    struct Identity {
        const wchar_t* name;
        std::function<Unknown*()> make;
    };
    // Each TOVI_CLASS row becomes a name and a lambda that makes the class, so a class added to
    // ServedClasses.def is tested without a change here. The array ends where the included rows
    // end.
    const Identity classes[] = {
#define TOVI_CLASS(Name, ...) {L## #Name, [] { return static_cast<Unknown*>(new Name(nullptr)); }},
#include "interfaces/ServedClasses.def"
#undef TOVI_CLASS
    };
    for (const Identity& identity : classes) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(identity.name));
        Unknown* object = identity.make();
        // A new object starts with one reference. Adopt takes that one over without adding
        // another, so the object goes at the end of each round.
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
        EXPECT_STREQ(object->GetClassNameW(), identity.name);
    }
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(entry->className));
        ComPtr<IClassID> identity;
        // The memoizer singleton is the platform memoizer under another class: it answers no class
        // identity of its own.
        if (*entry->clsid == CLSID_PythonAdapterFunctionMemoizer) {
            EXPECT_EQ(entry->factory->CreateInstance(nullptr, IID_IClassID, identity.PutVoid()), E_NOINTERFACE);
            continue;
        }
        ASSERT_EQ(entry->factory->CreateInstance(nullptr, IID_IClassID, identity.PutVoid()), S_OK);
        GUID clsid = GUID_NULL;
        EXPECT_EQ(identity->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, *entry->clsid);
        EXPECT_EQ(identity->GetCLSID(nullptr), E_POINTER);
    }
    // Making the singleton entries left instances alive on this thread. This call lets the unused
    // ones go before it answers, hence S_OK at once.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComponentTableTest, LookupServesTheFirstEntryOfADoubledClass)
{
    for (const CLSID* clsid : {&CLSID_ContrastBrightnessFunction, &CLSID_VectorFieldFunction}) {
        const std::vector<const ComponentEntry*> entries = EntriesOf(*clsid);
        ASSERT_EQ(entries.size(), 2u);
        ComPtr<IClassFactory> factory = ClassObject(*clsid);
        // Pointer equality tells the two entries apart, since both carry the same CLSID.
        EXPECT_EQ(factory.Get(), entries[0]->factory);
        EXPECT_NE(factory.Get(), entries[1]->factory);
    }
}

TEST(ComponentTableTest, LookupAnswersKnownClassesOnly)
{
    for (const CLSID* clsid : {&CLSID_RedactionFunction, &CLSID_RedactionFunctionArguments, &GUID_NULL,
                               &LIBID_toviVelloset}) {
        // The variable's own address serves as a non-null marker. An unknown class leaves the out
        // pointer untouched, whereas a known class asked for an unsupported interface sets it to
        // null, as the next block shows.
        void* out = &out;
        EXPECT_EQ(DllGetClassObject(*clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, &out);
    }
    void* out = &out;
    EXPECT_EQ(DllGetClassObject(CLSID_SlopeFunction, IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_SlopeFunction, IID_IClassFactory, nullptr), E_POINTER);

    // Class objects of singleton entries answer ISingleton besides IClassFactory.
    ComPtr<ISingleton> singleton;
    EXPECT_EQ(DllGetClassObject(CLSID_RasterJSONConverter, IID_ISingleton, singleton.PutVoid()), S_OK);
}

TEST(ComponentTableTest, ClassObjectCarriesOneMoreReferenceWhileHeld)
{
    // A raw pointer, so that the test adds no reference of its own: the count reads 1 at rest, 2
    // while the client holds the factory and 1 again afterwards.
    IClassFactory* tableFactory = EntriesOf(CLSID_SlopeFunction).at(0)->factory;
    EXPECT_EQ(ReferenceCount(tableFactory), 1u);
    ComPtr<IClassFactory> factory = ClassObject(CLSID_SlopeFunction);
    EXPECT_EQ(ReferenceCount(tableFactory), 2u);
    factory = nullptr;
    EXPECT_EQ(ReferenceCount(tableFactory), 1u);
}

TEST(ComponentTableTest, UnloadTestCountsObjectsLocksAndOtherThreadsSingletons)
{
    // The steps below read absolute values of the count, so they mean something only when it
    // starts at zero.
    ASSERT_EQ(g_lockCount, 0) << "a test before this one left objects alive";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ComPtr<IClassFactory> plain = ClassObject(CLSID_RasterInfo);
    ComPtr<IUnknown> object;
    ASSERT_EQ(plain->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // A server lock blocks unloading just as a live object does, and the count returns to zero
    // only when each TRUE is matched by a FALSE.
    plain->LockServer(TRUE);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    plain->LockServer(FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Unlike the plain object above, the singleton outlives its last client reference: the count
    // stays at 1 after the release.
    ComPtr<IClassFactory> singleton = ClassObject(CLSID_RasterJSONTypeMapper);
    ASSERT_EQ(singleton->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()), S_OK);
    object = nullptr;
    EXPECT_EQ(g_lockCount, 1);
    // Answers S_FALSE for the singleton it still found, yet releases it during the same call. The
    // count is therefore 0 right after a refusal.
    EXPECT_EQ(AfCanUnloadNowNoUnload(), S_FALSE);
    EXPECT_EQ(g_lockCount, 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // Another thread's unused singleton stays until that thread asks.
    std::promise<void> created;
    // The two promises fix the order: the other thread makes and releases its singleton, this
    // thread asks while that thread is still running, and only then does the other thread ask for
    // itself.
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

TEST(ComponentTableTest, EveryFunctionIsNamedAndDescribedByTheStringsOfItsRow)
{
    // The buffer starts zeroed, so an id without a string gives an empty result. At most 255
    // characters fit besides the terminator.
    auto loaded = [](UINT id) {
        wchar_t text[256] = {};
        LoadStringW(g_hResInstance, id, text, 256);
        return std::wstring(text);
    };
    for (const ServedClass& served : c_servedClasses) {
        // Rows with a zero string id have no function name to compare.
        if (!served.nameString)
            continue;
        SCOPED_TRACE(testing::Message() << WideToUtf8(served.name));
        ComPtr<IRasterFunction> function;
        ASSERT_EQ(ClassObject(*served.clsid)->CreateInstance(nullptr, IID_IRasterFunction, function.PutVoid()), S_OK);
        BString name, description;
        ASSERT_EQ(function->get_Name(&name), S_OK);
        ASSERT_EQ(function->get_Description(&description), S_OK);
        // Without this check a missing resource could pass, because two empty strings compare
        // equal.
        EXPECT_FALSE(loaded(served.nameString).empty());
        EXPECT_EQ(std::wstring(name), loaded(served.nameString));
        EXPECT_EQ(std::wstring(description), loaded(served.descriptionString));
    }
    // Called for its effect, not its answer: it lets this thread's unused singletons go, so none
    // stays in the lock count for a later test.
    DllCanUnloadNow();
}

TEST(ComponentTableTest, ProcessAttachSetTheModuleAndItsStrings)
{
    EXPECT_EQ(g_hInstance, TOVIModuleOfAddress(reinterpret_cast<const void*>(&DllMain)));
    EXPECT_EQ(g_hResInstance, g_hInstance);
    wchar_t name[32];
    EXPECT_GT(LoadStringW(g_hResInstance, 2655, name, 32), 0);

    // Thread notifications must succeed and leave the module handles set at process attach alone.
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
