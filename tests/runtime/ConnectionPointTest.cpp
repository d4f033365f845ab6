/*
 * Drives connection points through their COM interfaces, from a container that offers two event
 * interfaces to sinks that connect by Advise and leave by Unadvise. Most checks read a sink's
 * reference count, which shows when the point takes or drops its hold. Enumerators matter to that
 * timing: while one is alive, Unadvise only marks a connection, and the sink is released when the
 * last enumerator goes. The fixture is built anew for each test, so cookies start at 100 again.
 * Pointers that an enumerator delivers are owned by the caller and have to be released.
 */
#include "runtime/ConnectionPoint.h"

#include "tests/runtime/AllocationFailure.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TOVI_DECLARE_IID(ITestEvents, "5A3E6C1B-0F7D-4E92-8B14-6D2C9A7E3F01")
TOVI_DECLARE_IID(ITestOtherEvents, "5A3E6C1B-0F7D-4E92-8B14-6D2C9A7E3F02")

struct ITestEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Changed() = 0;
};

// A second event interface, which gives the container a point that no sink connects to.
struct ITestOtherEvents : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Deleted() = 0;
};

namespace {

// The sink's Changed is not called here; the class exists to be connected and to have its
// references counted.
class TestSink : public ComClass<TestSink, ITestEvents> {
public:
    TestSink() : ComClass(nullptr) {}
    HRESULT Changed() override { return S_OK; }
};

// An object that offers no event interface at all.
class Deaf : public Unknown {
public:
    Deaf() : Unknown(nullptr) {}
};

// Adds the points in the order of the list, which is also the order in which the enumerator
// delivers them. An empty list makes a container without points.
class TestContainer : public ConnectionPointContainer {
public:
    explicit TestContainer(std::vector<IID> outgoing) : ConnectionPointContainer(nullptr)
    {
        for (const IID& iid : outgoing)
            AddConnectionPoint(iid);
    }
};

// Takes over the reference the caller already owns without adding one. Followed by Reset it
// releases a raw pointer that an enumerator delivered.
template <class T>
ComPtr<T> Adopt(T* object)
{
    return ComPtr<T>::Adopt(object);
}

// The downcast holds because the sinks in these tests are TestSink objects. Reading the count this
// way does not change it.
LONG RefsOf(ITestEvents* sink) { return static_cast<TestSink*>(sink)->GetReferenceCount(); }

class ConnectionPointTest : public testing::Test {
protected:
    void SetUp() override
    {
        container = Adopt<IConnectionPointContainer>(new TestContainer({IID_ITestEvents, IID_ITestOtherEvents}));
        // ASSERT stops the set-up here, since the tests would otherwise call through a null point.
        ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.Put()), S_OK);
        for (auto& sink : sinks)
            sink = Adopt<ITestEvents>(new TestSink());
    }

    // Connects the sink with that index in sinks and returns its cookie. The same sink may be
    // connected several times, and each connection gets its own cookie and reference.
    DWORD Advise(int sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sinks[sink].Get(), &cookie), S_OK);
        return cookie;
    }

    // Needs at least one connection: a point without any answers OLE_E_NOCONNECTION and hands out
    // no enumerator.
    ComPtr<IEnumConnections> Connections()
    {
        ComPtr<IEnumConnections> connections;
        EXPECT_EQ(point->EnumConnections(connections.Put()), S_OK);
        return connections;
    }

    // The cookies the enumerator delivers from its position on; the delivered sinks are released.
    static std::vector<DWORD> Cookies(IEnumConnections* connections, ULONG count, HRESULT expected)
    {
        std::vector<CONNECTDATA> data(count);
        // Starts at a value no test asks for, so a Next that did not write the count would show.
        ULONG fetched = 99;
        EXPECT_EQ(connections->Next(count, data.data(), &fetched), expected);
        std::vector<DWORD> cookies;
        for (ULONG i = 0; i < fetched; ++i) {
            cookies.push_back(data[i].dwCookie);
            // Each delivered sink carries a reference for the caller. Keeping it would raise the
            // counts that the tests read through RefsOf.
            Adopt(data[i].pUnk).Reset();
        }
        return cookies;
    }

    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    // Each sink starts with the one reference held here, so a count of 2 means that one connection
    // holds it as well.
    ComPtr<ITestEvents> sinks[3];
};

TEST_F(ConnectionPointTest, CookiesCountFromAHundredAndAreNeverReused)
{
    EXPECT_EQ(Advise(0), 100u);
    EXPECT_EQ(Advise(1), 101u);
    EXPECT_EQ(Advise(2), 102u);
    EXPECT_EQ(point->Unadvise(101), S_OK);
    // Sink 1 gets 103 although 101 is free again, so an old cookie cannot reach a newer
    // connection.
    EXPECT_EQ(Advise(1), 103u);
    // Four are asked for and three are live, hence S_FALSE along with the three cookies.
    EXPECT_EQ(Cookies(Connections().Get(), 4, S_FALSE), (std::vector<DWORD>{100, 102, 103}));
}

TEST_F(ConnectionPointTest, ConnectionHoldsOneReferenceOnTheSink)
{
    EXPECT_EQ(RefsOf(sinks[0].Get()), 1);
    DWORD cookie = Advise(0);
    EXPECT_EQ(RefsOf(sinks[0].Get()), 2);
    // The enumerator is a temporary that is gone after this statement. The unchanged count shows
    // that neither it nor the delivered pointer kept a reference.
    Cookies(Connections().Get(), 1, S_OK);
    EXPECT_EQ(RefsOf(sinks[0].Get()), 2);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(RefsOf(sinks[0].Get()), 1);

    Advise(1);
    Advise(2);
    // Both references have to go, since the point held by a client outlives its container and
    // would keep its sinks.
    point.Reset();
    container.Reset();  // the point goes with its container and lets its sinks go
    EXPECT_EQ(RefsOf(sinks[1].Get()), 1);
    EXPECT_EQ(RefsOf(sinks[2].Get()), 1);
}

TEST_F(ConnectionPointTest, UnadviseWhileEnumeratingDefersTheRelease)
{
    Advise(0);
    DWORD removed = Advise(1);
    Advise(2);
    ComPtr<IEnumConnections> connections = Connections();
    // With an enumerator alive the connection is only marked: it keeps its reference on the sink
    // and its cookie is still accepted, but Next passes over it.
    EXPECT_EQ(point->Unadvise(removed), S_OK);
    EXPECT_EQ(point->Unadvise(removed), S_OK) << "a marked connection is still found";
    EXPECT_EQ(RefsOf(sinks[1].Get()), 2);
    EXPECT_EQ(Cookies(connections.Get(), 3, S_FALSE), (std::vector<DWORD>{100, 102}));

    // The removal waits for the last enumerator, not for the one that was alive when Unadvise was
    // called.
    ComPtr<IEnumConnections> second = Connections();
    connections.Reset();
    EXPECT_EQ(RefsOf(sinks[1].Get()), 2) << "another enumerator is alive";
    second.Reset();
    EXPECT_EQ(RefsOf(sinks[1].Get()), 1);
    // The record is now really gone, so the cookie that was accepted twice before is unknown.
    EXPECT_EQ(point->Unadvise(removed), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Cookies(Connections().Get(), 3, S_FALSE), (std::vector<DWORD>{100, 102}));
}

TEST_F(ConnectionPointTest, CloneContinuesFromTheSamePositionAndKeepsRemovalsPending)
{
    Advise(0);
    DWORD removed = Advise(1);
    Advise(2);
    ComPtr<IEnumConnections> connections = Connections();
    EXPECT_EQ(Cookies(connections.Get(), 1, S_OK), (std::vector<DWORD>{100}));
    ComPtr<IEnumConnections> clone;
    ASSERT_EQ(connections->Clone(clone.Put()), S_OK);
    // The original goes before Unadvise, so the clone alone must count as a live enumerator for
    // the release to be put off.
    connections.Reset();
    EXPECT_EQ(point->Unadvise(removed), S_OK);
    EXPECT_EQ(RefsOf(sinks[1].Get()), 2);
    // The clone starts after 100, passes over the marked 101 and finds only 102 for the two asked
    // for.
    EXPECT_EQ(Cookies(clone.Get(), 2, S_FALSE), (std::vector<DWORD>{102}));
    clone.Reset();
    EXPECT_EQ(RefsOf(sinks[1].Get()), 1);
}

TEST_F(ConnectionPointTest, SkipPassesOnlyLiveConnections)
{
    Advise(0);
    DWORD removed = Advise(1);
    Advise(2);
    ComPtr<IEnumConnections> connections = Connections();
    point->Unadvise(removed);
    EXPECT_EQ(connections->Skip(0), S_OK);
    // Live connections are 100 and 102. Skipping two passes both, since the marked 101 between
    // them does not count, and leaves nothing for Next.
    EXPECT_EQ(connections->Skip(2), S_OK);
    EXPECT_EQ(Cookies(connections.Get(), 1, S_FALSE), std::vector<DWORD>{});
    EXPECT_EQ(connections->Reset(), S_OK);
    // Three are asked for but only two are live, so the skip falls short.
    EXPECT_EQ(connections->Skip(3), S_FALSE);
    connections->Reset();
    EXPECT_EQ(connections->Skip(1), S_OK);
    EXPECT_EQ(Cookies(connections.Get(), 1, S_OK), std::vector<DWORD>{102});
}

TEST_F(ConnectionPointTest, NextOfTwoWithOneLeft)
{
    Advise(0);
    EXPECT_EQ(Cookies(Connections().Get(), 2, S_FALSE), std::vector<DWORD>{100});

    auto single = Adopt<IConnectionPointContainer>(new TestContainer({IID_ITestEvents}));
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(single->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* delivered[2] = {};
    ULONG fetched = 99;
    // The two enumerators differ here: with one item left and two asked for, connections answer
    // S_FALSE but points answer S_OK. The caller has to read the fetched count, and S_FALSE comes
    // only when nothing was delivered.
    EXPECT_EQ(points->Next(2, delivered, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_NE(delivered[0], nullptr);
    EXPECT_EQ(delivered[1], nullptr);
    Adopt(delivered[0]).Reset();
    EXPECT_EQ(points->Next(1, delivered, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(ConnectionPointTest, ConnectionPointEnumeratorWalksThePointsInOrder)
{
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
    container.Reset();  // the enumerator keeps the container and its points alive
    point.Reset();
    EXPECT_EQ(points->Skip(1), S_OK);
    ComPtr<IEnumConnectionPoints> clone;
    ASSERT_EQ(points->Clone(clone.Put()), S_OK);
    // A skip past the end reports S_FALSE; Reset then brings this enumerator back to the first
    // point, while the clone stays at the second.
    EXPECT_EQ(points->Skip(5), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);

    const IID* expected[] = {&IID_ITestEvents, &IID_ITestOtherEvents};
    IConnectionPoint* delivered[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(points->Next(2, delivered, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    for (int i = 0; i < 2; ++i) {
        IID iid;
        EXPECT_EQ(delivered[i]->GetConnectionInterface(&iid), S_OK);
        EXPECT_EQ(iid, *expected[i]);
        Adopt(delivered[i]).Reset();
    }
    ASSERT_EQ(clone->Next(1, delivered, &fetched), S_OK);
    IID iid;
    delivered[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_ITestOtherEvents) << "the clone starts where the original was";
    Adopt(delivered[0]).Reset();
}

TEST_F(ConnectionPointTest, PointKnowsItsContainerUntilTheContainerGoes)
{
    ComPtr<IConnectionPointContainer> found;
    ASSERT_EQ(point->GetConnectionPointContainer(found.Put()), S_OK);
    // Compared as IUnknown because COM guarantees a single pointer per object only for that
    // interface.
    EXPECT_EQ(found.As<IUnknown>(), container.As<IUnknown>());
    ComPtr<IConnectionPoint> other;
    ASSERT_EQ(container->FindConnectionPoint(IID_ITestOtherEvents, other.Put()), S_OK);
    EXPECT_NE(other.Get(), point.Get());

    // The container lives while either reference is held, so both go before the point is asked
    // again.
    found.Reset();
    container.Reset();
    EXPECT_EQ(point->GetConnectionPointContainer(found.Put()), E_UNEXPECTED);
    EXPECT_EQ(found.Get(), nullptr);
    // A point that has lost its container still accepts and drops connections.
    DWORD cookie = Advise(0);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ConnectionPointTest, AdviseThatCannotRecordTheConnectionFails)
{
    DWORD last = 0;
    // Fills the list to the capacity of a fresh array, so the next Advise has to grow it and meets
    // the failing heap. The remainder by 3 spreads the connections over the sinks.
    for (LONG i = 0; i < BaseArray<CONNECTINFO>().Capacity(); ++i)
        last = Advise(i % 3);
    DWORD cookie = 7;
    {
        // The failure ends with this block, so that the Advise below can allocate again.
        ScopedHeapFailure failing;
        EXPECT_EQ(point->Advise(sinks[0].Get(), &cookie), E_OUTOFMEMORY);
    }
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(Advise(0), last + 1) << "the refused connection used no cookie";
    point.Reset();
    container.Reset();
    // Only the test's reference is left, so the refused Advise did not keep the one it may have
    // taken on the sink.
    EXPECT_EQ(RefsOf(sinks[0].Get()), 1);
}

// Each row: what a call answers and whether it cleared its out pointer.
struct Outcome {
    HRESULT hr;
    // Stays true for calls that have no out value to clear.
    bool cleared = true;
};

TEST_F(ConnectionPointTest, FailuresAnswerTheirCodes)
{
    auto empty = Adopt<IConnectionPointContainer>(new TestContainer({}));
    auto deaf = Adopt<IUnknown>((new Deaf())->GetInternalUnknown());
    struct Row {
        const char* call;
        std::function<Outcome()> run;
        HRESULT expected;
    };
    // The rows run in order on one fixture and their connections add up, so no row may rely on how
    // many the first point holds.
    const Row rows[] = {
        {"Unadvise(0)", [&] { return Outcome{point->Unadvise(0)}; }, E_INVALIDARG},
        {"Unadvise of an unknown cookie", [&] { Advise(0); return Outcome{point->Unadvise(7)}; },
         CONNECT_E_NOCONNECTION},
        {"Advise of a sink without the interface",
         [&] {
             DWORD cookie = 5;
             HRESULT hr = point->Advise(deaf.Get(), &cookie);
             return Outcome{hr, cookie == 0};
         },
         CONNECT_E_CANNOTCONNECT},
        {"Advise of no sink",
         [&] {
             DWORD cookie = 5;
             HRESULT hr = point->Advise(nullptr, &cookie);
             return Outcome{hr, cookie == 0};
         },
         E_POINTER},
        {"Advise without a cookie slot", [&] { return Outcome{point->Advise(sinks[0].Get(), nullptr)}; }, E_POINTER},
        {"EnumConnections with no connections",
         [&] {
             ComPtr<IConnectionPoint> other;
             // Uses the second point because earlier rows have already connected a sink to the
             // first.
             container->FindConnectionPoint(IID_ITestOtherEvents, other.Put());
             // A non-null marker that is only compared and must not be dereferenced; null
             // afterwards proves that the call cleared it.
             IEnumConnections* out = reinterpret_cast<IEnumConnections*>(1);
             HRESULT hr = other->EnumConnections(&out);
             return Outcome{hr, out == nullptr};
         },
         OLE_E_NOCONNECTION},
        {"EnumConnectionPoints with no points",
         [&] {
             IEnumConnectionPoints* out = reinterpret_cast<IEnumConnectionPoints*>(1);
             HRESULT hr = empty->EnumConnectionPoints(&out);
             return Outcome{hr, out == nullptr};
         },
         OLE_E_NOCONNECTION},
        {"FindConnectionPoint of an interface without a point",
         [&] {
             IConnectionPoint* out = reinterpret_cast<IConnectionPoint*>(1);
             HRESULT hr = container->FindConnectionPoint(IID_IStream, &out);
             return Outcome{hr, out == nullptr};
         },
         E_NOINTERFACE},
        {"FindConnectionPoint without an out slot",
         [&] { return Outcome{container->FindConnectionPoint(IID_ITestEvents, nullptr)}; }, E_POINTER},
        {"EnumConnectionPoints without an out slot", [&] { return Outcome{container->EnumConnectionPoints(nullptr)}; },
         E_POINTER},
        {"EnumConnections without an out slot", [&] { return Outcome{point->EnumConnections(nullptr)}; }, E_POINTER},
        {"GetConnectionInterface without an out slot", [&] { return Outcome{point->GetConnectionInterface(nullptr)}; },
         E_POINTER},
        {"GetConnectionPointContainer without an out slot",
         [&] { return Outcome{point->GetConnectionPointContainer(nullptr)}; }, E_POINTER},
        {"connections Next without an array",
         [&] {
             // Connects first, because without a connection there would be no enumerator to call.
             Advise(0);
             return Outcome{Connections()->Next(1, nullptr, nullptr)};
         },
         E_POINTER},
        {"connections Next of two without a fetched count",
         [&] {
             // The count may be left out only when a single connection is asked for; with two the
             // caller could not tell how many arrived.
             Advise(0);
             CONNECTDATA data[2];
             return Outcome{Connections()->Next(2, data, nullptr)};
         },
         E_POINTER},
        {"connections Clone without an out slot", [&] { Advise(0); return Outcome{Connections()->Clone(nullptr)}; },
         E_POINTER},
        {"points Next without a fetched count",
         [&] {
             // Stricter than the connection enumerator: the points enumerator wants the fetched
             // count even for a single item.
             ComPtr<IEnumConnectionPoints> points;
             container->EnumConnectionPoints(points.Put());
             IConnectionPoint* out[1];
             return Outcome{points->Next(1, out, nullptr)};
         },
         E_POINTER},
        {"points Clone without an out slot",
         [&] {
             ComPtr<IEnumConnectionPoints> points;
             container->EnumConnectionPoints(points.Put());
             return Outcome{points->Clone(nullptr)};
         },
         E_POINTER},
    };
    for (const Row& row : rows) {
        Outcome outcome = row.run();
        EXPECT_EQ(outcome.hr, row.expected) << row.call;
        EXPECT_TRUE(outcome.cleared) << row.call << " left its out value";
    }
}

TEST_F(ConnectionPointTest, ConnectionsNextDeliversOneWithoutAFetchedCount)
{
    Advise(0);
    CONNECTDATA data{};
    EXPECT_EQ(Connections()->Next(1, &data, nullptr), S_OK);
    EXPECT_EQ(data.dwCookie, 100u);
    Adopt(data.pUnk).Reset();
}

}  // namespace
