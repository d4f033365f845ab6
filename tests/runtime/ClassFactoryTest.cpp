/*
 * Checks how plain and singleton class factories create, share and release COM objects, mainly by
 * watching the global lock count. A probe class numbers its instances and counts final releases,
 * so a test can tell a shared object from a new one and see when one goes away. The tests take the
 * lock count first, create through the factory, and expect the count back at its old value after
 * the clean-up. For a singleton that clean-up has two steps in fixed order: the caller drops its
 * pointers, then asks the factory to release the unused instance.
 */
#include "runtime/ClassFactory.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

TOVI_DECLARE_IID(IFactoryTestProbe, "8A51C0D4-2F6B-4C7E-9E21-3D4B5A6C7F01")

struct IFactoryTestProbe : IUnknown {
    using InterfaceBase = IUnknown;
    virtual LONG Serial() = 0;
};

namespace {

// Never reset, so serials start at 1 and do not repeat within a run. The increment is not atomic;
// the threaded test constructs on one thread at a time, because the main thread waits in join
// meanwhile.
LONG g_constructed = 0;
// Shared by the tests, so each one that reads it sets it to 0 first.
int g_factoryFinalReleases = 0;

// Each object carries the serial number of its construction.
class Probe : public ComClass<Probe, IFactoryTestProbe> {
public:
    explicit Probe(IUnknown* outer) : ComClass(outer), m_serial(++g_constructed) {}
    LONG Serial() override { return m_serial; }
    void FinalRelease() override { ++g_factoryFinalReleases; }

private:
    LONG m_serial;
};

struct RaiseBadAlloc {
    static void Raise() { throw std::bad_alloc(); }
};
// The thrown code differs from the expected E_FAIL, which shows that a thrown HRESULT is not
// passed on to the caller.
struct RaiseHResult {
    static void Raise() { throw E_INVALIDARG; }
};
struct RaiseText {
    static void Raise() { throw "Reserved is less than elements"; }
};

// Throws from its constructor after the object base is made.
template <class Raising>
class Throwing : public ComClass<Throwing<Raising>, IFactoryTestProbe> {
public:
    // The base is complete when the body throws, so unwinding runs its destructor; the lock count
    // can then be checked for a leftover.
    explicit Throwing(IUnknown* outer) : ComClass<Throwing<Raising>, IFactoryTestProbe>(outer) { Raising::Raise(); }
    LONG Serial() override { return 0; }
};

// An outer object that lives on the stack: its reference counts are constants and it never deletes
// itself. It refuses every interface, so a query that succeeds on an aggregated object cannot have
// been answered here.
class FactoryOuter final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

template <class Factory>
ComPtr<IClassFactory> MakeFactory()
{
    // Adopt takes over the reference the new factory starts with; adding another would keep the
    // factory alive after its last pointer is gone.
    return ComPtr<IClassFactory>::Adopt(new Factory);
}

using FactoryMaker = ComPtr<IClassFactory> (*)();
constexpr FactoryMaker Plain = &MakeFactory<ClassFactory<Probe>>;
constexpr FactoryMaker Singleton = &MakeFactory<SingletonClassFactory<Probe>>;

// Does nothing for a plain factory, which does not offer ISingleton, so the tests can call it for
// both kinds. It acts for the calling thread.
void ReleaseUnused(const ComPtr<IClassFactory>& factory)
{
    if (ComPtr<ISingleton> singleton = factory.As<ISingleton>())
        singleton->ReleaseInstanceIfUnused();
}

ComPtr<IFactoryTestProbe> Create(const ComPtr<IClassFactory>& factory)
{
    ComPtr<IFactoryTestProbe> probe;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On failure the caller gets an empty pointer.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFactoryTestProbe, probe.PutVoid()), S_OK);
    return probe;
}

// What a call leaves in the out pointer: the old value, null, the requested interface, or the
// inner unknown of an aggregated object.
enum class Out { Untouched, Null, Set, Inner };

}  // namespace

TEST(ClassFactoryTest, CreateInstanceAnswersByAggregationAndInterface)
{
    struct Case {
        const char* what;
        FactoryMaker factory;
        bool outer;
        const IID& iid;
        HRESULT expected;
        Out out;
        LONG liveObjects;    // g_lockCount rise while the answer is held
        int finalReleases;   // during the call
    };
    const Case cases[] = {
        {"plain, own interface", Plain, false, IID_IFactoryTestProbe, S_OK, Out::Set, 1, 0},
        {"plain, interface the class lacks", Plain, false, IID_IStream, E_NOINTERFACE, Out::Null, 0, 0},
        {"plain, aggregated for IUnknown", Plain, true, IID_IUnknown, S_OK, Out::Inner, 1, 0},
        {"plain, aggregated for another interface", Plain, true, IID_IFactoryTestProbe, CLASS_E_NOAGGREGATION,
         Out::Untouched, 0, 0},
        {"singleton, own interface", Singleton, false, IID_IFactoryTestProbe, S_OK, Out::Set, 1, 0},
        {"singleton, interface the class lacks", Singleton, false, IID_IStream, E_NOINTERFACE, Out::Null, 0, 1},
        {"singleton, aggregated even for IUnknown", Singleton, true, IID_IUnknown, CLASS_E_NOAGGREGATION, Out::Null,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IClassFactory> factory = c.factory();
        FactoryOuter outer;
        // Read after the factory is made, so the rise below comes from the created object alone.
        const LONG before = g_lockCount;
        g_factoryFinalReleases = 0;
        // A known non-null start value separates an out pointer that was left alone from one that
        // was set to null.
        void* out = &outer;
        EXPECT_EQ(factory->CreateInstance(c.outer ? &outer : nullptr, c.iid, &out), c.expected);
        EXPECT_EQ(g_lockCount - before, c.liveObjects);
        // A refused interface costs the singleton factory one final release, as its fresh instance
        // is dropped again during the call; the plain factory's row expects none.
        EXPECT_EQ(g_factoryFinalReleases, c.finalReleases);
        switch (c.out) {
        case Out::Untouched:
            EXPECT_EQ(out, &outer);
            break;
        case Out::Null:
            EXPECT_EQ(out, nullptr);
            break;
        case Out::Set:
            ASSERT_NE(out, nullptr);
            EXPECT_GT(static_cast<IFactoryTestProbe*>(out)->Serial(), 0);
            break;
        case Out::Inner: {
            // The non-delegating unknown: its queries do not reach the outer object.
            ComPtr<IFactoryTestProbe> probe;
            // The probe pointer goes out of scope with this block, before the inner object is
            // released below.
            ASSERT_EQ(static_cast<IUnknown*>(out)->QueryInterface(IID_IFactoryTestProbe, probe.PutVoid()), S_OK);
            break;
        }
        }
        if (c.expected == S_OK)
            static_cast<IUnknown*>(out)->Release();
        // Releasing the answer is not enough for a singleton, whose factory still holds the
        // instance; without this call the lock count would stay one too high.
        ReleaseUnused(factory);
        EXPECT_EQ(g_lockCount, before);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST(ClassFactoryTest, FactoryAnswersItsInterfacesAndLocksTheServer)
{
    struct Case {
        FactoryMaker factory;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {Plain, IID_IUnknown, S_OK},         {Plain, IID_IClassFactory, S_OK},   {Plain, IID_ISingleton, E_NOINTERFACE},
        {Singleton, IID_IUnknown, S_OK},     {Singleton, IID_ISingleton, S_OK},  {Singleton, IID_IStream, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        ComPtr<IClassFactory> factory = c.factory();
        // Starts non-null, so the null check after a refusal proves that the factory cleared it.
        void* out = &out;
        EXPECT_EQ(factory->QueryInterface(c.iid, &out), c.expected);
        if (c.expected == S_OK)
            static_cast<IUnknown*>(out)->Release();
        else
            EXPECT_EQ(out, nullptr);
        EXPECT_EQ(factory->QueryInterface(c.iid, nullptr), E_POINTER);

        const LONG before = g_lockCount;
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(g_lockCount, before + 1);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        EXPECT_EQ(g_lockCount, before);
    }
}

TEST(ClassFactoryTest, ConstructorExceptionsBecomeCodesAndLeaveNothing)
{
    struct Case {
        const char* what;
        FactoryMaker factory;
        HRESULT expected;
    };
    const Case cases[] = {
        {"plain, bad_alloc", &MakeFactory<ClassFactory<Throwing<RaiseBadAlloc>>>, E_OUTOFMEMORY},
        {"plain, thrown HRESULT", &MakeFactory<ClassFactory<Throwing<RaiseHResult>>>, E_FAIL},
        {"plain, thrown text", &MakeFactory<ClassFactory<Throwing<RaiseText>>>, E_FAIL},
        {"singleton, bad_alloc", &MakeFactory<SingletonClassFactory<Throwing<RaiseBadAlloc>>>, E_OUTOFMEMORY},
        {"singleton, thrown HRESULT", &MakeFactory<SingletonClassFactory<Throwing<RaiseHResult>>>, E_FAIL},
        {"singleton, thrown text", &MakeFactory<SingletonClassFactory<Throwing<RaiseText>>>, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IClassFactory> factory = c.factory();
        const LONG before = g_lockCount;
        // Starts as null, so the check below shows only that no pointer to a half-built object was
        // handed out.
        void* out = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        // Covers both the object base made before the throw and, for the singleton, an entry that
        // might have stayed behind.
        EXPECT_EQ(g_lockCount, before);
    }
}

TEST(ClassFactoryTest, SingletonKeepsOneInstancePerThread)
{
    ComPtr<IClassFactory> factory = Singleton();
    // EntryCount is not part of IClassFactory, so the test goes to the concrete type.
    auto* table = static_cast<SingletonClassFactory<Probe>*>(factory.Get());
    const LONG before = g_lockCount;
    ComPtr<IFactoryTestProbe> mine = Create(factory);
    // The second pointer is a temporary and is released at the end of the statement, leaving only
    // the one in mine.
    EXPECT_EQ(Create(factory).Get(), mine.Get());
    EXPECT_EQ(table->EntryCount(), 1u);

    // Written by the other thread and read only after join, which orders the accesses without a
    // lock.
    LONG otherSerial = 0;
    LONG liveWhileBothHeld = 0;
    ULONG entriesWhileBothHeld = 0;
    std::thread other([&] {
        ComPtr<IFactoryTestProbe> theirs = Create(factory);
        EXPECT_EQ(Create(factory).Get(), theirs.Get());
        otherSerial = theirs->Serial();
        // Measured while both threads hold an instance: two live objects and two entries.
        liveWhileBothHeld = g_lockCount - before;
        entriesWhileBothHeld = table->EntryCount();
        // Instances belong to threads, so this thread has to clean up its own before it ends. The
        // pointer goes first, since an instance still held is not released.
        theirs = nullptr;
        ReleaseUnused(factory);
    });
    other.join();
    EXPECT_NE(otherSerial, mine->Serial());
    EXPECT_EQ(liveWhileBothHeld, 2);
    EXPECT_EQ(entriesWhileBothHeld, 2u);
    // Back to one: the other thread's clean-up left this thread's instance alone.
    EXPECT_EQ(g_lockCount, before + 1);
    EXPECT_EQ(table->EntryCount(), 1u);

    mine = nullptr;
    ReleaseUnused(factory);
    EXPECT_EQ(g_lockCount, before);
    EXPECT_EQ(table->EntryCount(), 0u);
}

TEST(ClassFactoryTest, ReleaseInstanceIfUnusedDropsOnlyAnInstanceNobodyHolds)
{
    ComPtr<IClassFactory> factory = Singleton();
    const LONG before = g_lockCount;
    g_factoryFinalReleases = 0;
    ComPtr<IFactoryTestProbe> held = Create(factory);
    const LONG serial = held->Serial();

    ReleaseUnused(factory);
    EXPECT_EQ(g_factoryFinalReleases, 0);
    void* refused = &refused;
    // The same refusal that drops a fresh instance must spare one that is already in use; the
    // unchanged serial below confirms it.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Create(factory)->Serial(), serial);

    held = nullptr;
    // The caller's last pointer is gone, but the factory's own reference still keeps the object
    // alive.
    EXPECT_EQ(g_factoryFinalReleases, 0);
    ReleaseUnused(factory);
    EXPECT_EQ(g_factoryFinalReleases, 1);
    EXPECT_EQ(g_lockCount, before);

    // After the release the factory has to construct again, which shows as a new serial.
    EXPECT_NE(Create(factory)->Serial(), serial);
    ReleaseUnused(factory);
    EXPECT_EQ(g_lockCount, before);
}

TEST(ClassFactoryTest, DestroyingTheSingletonFactoryDropsTheCallersUnusedInstance)
{
    // Taken before the factory exists, so the rise of exactly one also shows that the factory
    // itself is not counted.
    const LONG before = g_lockCount;
    ComPtr<IClassFactory> factory = Singleton();
    // The returned pointer is dropped at once; only the factory keeps the instance alive from
    // here.
    Create(factory);
    EXPECT_EQ(g_lockCount, before + 1);
    // Frees the last reference to the factory without ReleaseInstanceIfUnused, so its destruction
    // alone must let the instance go.
    factory = nullptr;
    EXPECT_EQ(g_lockCount, before);
}
