// The per-thread memoizer that clients use to keep Python adapter functions for reuse.
#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/framework/Array.h"
#include "platform/framework/ObjectMemoizer.h"
#include "platform/framework/Variant.h"
#include "platform/framework/afcore.h"
#include "platform/win/PlatformClass.h"
#include "platform/win/combase.h"
#include "runtime/ClassIds.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Asks for IID_IUnknown because COM promises the same pointer for that query on whichever
// interface of an object it is made. Pointers of different interface types can then be compared as
// objects. A failed query is recorded by EXPECT_EQ and leaves the returned pointer empty.
ComPtr<IUnknown> Identity(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    return identity;
}

// The memoizer is a per-thread singleton: each test lets the thread's instance go.
class PythonAdapterFunctionMemoizerTest : public testing::Test {
protected:
    // TearDown runs after the test body has returned, so the body's local ComPtrs have already
    // released their references when this call is made.
    void TearDown() override { DllCanUnloadNow(); }

    // Uses EXPECT_EQ rather than ASSERT_EQ because a fatal assertion needs a function returning
    // void. On failure the caller gets an empty pointer and has to check it itself.
    static ComPtr<IObjectMemoizer> ThreadsMemoizer()
    {
        ComPtr<IObjectMemoizer> memoizer;
        EXPECT_EQ(AfCreateInstance(CLSID_PythonAdapterFunctionMemoizer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IObjectMemoizer, memoizer.PutVoid()),
                  S_OK);
        return memoizer;
    }
};

TEST_F(PythonAdapterFunctionMemoizerTest, EachThreadGetsItsOwnInstanceAnsweringThePlatformMemoizer)
{
    // Requested as IUnknown, this pointer is the singleton's own identity, which the identity of
    // the memoizer interface is compared with below.
    ComPtr<IUnknown> singleton;
    ASSERT_EQ(AfCreateInstance(CLSID_PythonAdapterFunctionMemoizer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               singleton.PutVoid()),
              S_OK);
    ComPtr<IObjectMemoizer> memoizer = ThreadsMemoizer();
    ASSERT_TRUE(memoizer);
    EXPECT_EQ(Identity(memoizer.Get()).Get(), singleton.Get()) << "the aggregated memoizer answers for the singleton";
    // Beyond its identity the singleton answers what the platform memoizer answers, no more.
    ComPtr<IUnknown> platform;
    // A plain platform memoizer serves as the reference: the expected HRESULT of each interface is
    // taken from it instead of being written down here.
    ASSERT_EQ(AfCreateInstance(CLSID_ObjectMemoizer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, platform.PutVoid()),
              S_OK);
    for (const IID& iid : {IID_IObjectMemoizer, IID_IClassID, IID_ISupportErrorInfo}) {
        ComPtr<IUnknown> theirs, ours;
        const HRESULT expected = platform->QueryInterface(iid, theirs.PutVoid());
        EXPECT_EQ(singleton->QueryInterface(iid, ours.PutVoid()), expected) << GuidToText(iid);
        EXPECT_EQ(static_cast<bool>(ours), static_cast<bool>(theirs)) << GuidToText(iid);
    }
    LONG capacity = 0;
    memoizer->get_Capacity(&capacity);
    EXPECT_EQ(capacity, 1000);
    // An entry left in this thread's memoizer makes the later count of 0 meaningful: a memoizer
    // shared between threads would report 1.
    ComPtr<IUnknown> kept;
    ASSERT_EQ(AfCreateInstance(CLSID_Array, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, kept.PutVoid()), S_OK);
    ASSERT_EQ(memoizer->Store(Variant(L"kept"), kept.Get()), S_OK);

    // This address outlives its object, so it is only compared and not dereferenced. The
    // comparison holds because this thread keeps its singleton alive meanwhile, so the other
    // instance cannot reuse that address.
    IUnknown* theirs = nullptr;
    LONG theirCount = -1;
    std::thread other([&] {
        ComPtr<IObjectMemoizer> their = ThreadsMemoizer();
        theirs = Identity(their.Get()).Get();
        their->get_Count(&theirCount);
        // The reference goes before DllCanUnloadNow, and the call is made on this thread because
        // TearDown runs only on the test's own thread.
        their = nullptr;
        DllCanUnloadNow();
    });
    other.join();
    EXPECT_NE(theirs, singleton.Get());
    EXPECT_EQ(theirCount, 0);

    memoizer->Clear();
    ComPtr<IUnknown> refused;
    // A non-null outer object asks for aggregation. The singleton aggregates the platform memoizer
    // but refuses to be aggregated itself.
    EXPECT_EQ(AfCreateInstance(CLSID_PythonAdapterFunctionMemoizer, singleton.Get(), CLSCTX_INPROC_SERVER,
                               IID_IUnknown, refused.PutVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST_F(PythonAdapterFunctionMemoizerTest, KeepsAnAdapterFunctionUnderItsScriptAndArguments)
{
    ComPtr<IRasterFunction> function;
    ASSERT_EQ(AfCreateInstance(CLSID_PythonAdapterFunction, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterFunction,
                               function.PutVoid()),
              S_OK);
    ComPtr<IObjectMemoizer> memoizer = ThreadsMemoizer();
    ASSERT_EQ(memoizer->Store(Variant(L"/scripts/doubler.py|factor=2"), function.Get()), S_OK);

    ComPtr<IUnknown> again;
    EXPECT_EQ(memoizer->Lookup(Variant(L"/scripts/doubler.py|factor=2"), again.Put()), S_OK);
    // Lookup hands back an IUnknown while an IRasterFunction pointer was stored, so both are
    // reduced to their identity first.
    EXPECT_EQ(Identity(again.Get()).Get(), Identity(function.Get()).Get());
    // One key differs only in the argument and the other only in the script. Each must miss with
    // S_FALSE and leave the result empty.
    for (const wchar_t* other : {L"/scripts/doubler.py|factor=3", L"/scripts/halver.py|factor=2"}) {
        ComPtr<IUnknown> none;
        EXPECT_EQ(memoizer->Lookup(Variant(other), none.Put()), S_FALSE) << other;
        EXPECT_FALSE(none);
    }
    memoizer->Clear();
}

// Has the shape of a class object getter, so it can be registered as a maker. It clears the out
// pointer before failing, as COM expects.
HRESULT RefusingClassObject(REFIID, void** out)
{
    *out = nullptr;
    return E_ACCESSDENIED;
}

TEST_F(PythonAdapterFunctionMemoizerTest, FailsWithTheCodeOfAPlatformMemoizerThatCannotServe)
{
    struct Case {
        const char* sentence;
        ClassFactoryMaker maker;
        HRESULT expected;
    } const cases[] = {
        {"the memoizer cannot be created", &RefusingClassObject, E_ACCESSDENIED},
        {"the object made answers no IObjectMemoizer", &PlatformClassFactory<Array>::GetClassObject, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        TOVIRegisterPlatformClass(CLSID_ObjectMemoizer, c.maker);
        ComPtr<IUnknown> singleton;
        const HRESULT hr = AfCreateInstance(CLSID_PythonAdapterFunctionMemoizer, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IUnknown, singleton.PutVoid());
        // The real maker is put back before the expectations run, so the next case and the request
        // after the loop find a working class again.
        TOVIRegisterPlatformClass(CLSID_ObjectMemoizer, &PlatformClassFactory<ObjectMemoizer>::GetClassObject);
        EXPECT_EQ(hr, c.expected) << c.sentence;
        EXPECT_FALSE(singleton) << c.sentence;
    }
    // Shows that a failed creation is not remembered for the thread: the same request succeeds
    // after two failures.
    EXPECT_TRUE(ThreadsMemoizer()) << "a later request succeeds once the platform memoizer serves";
}

}  // namespace
