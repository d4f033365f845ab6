/*
 * Lets clients subscribe sinks to an object's outgoing interfaces and lets the object walk those
 * subscriptions to raise events. A container finds the point for an interface, Advise on that
 * point queries and stores the sink, and an enumerator hands the stored sinks out again.
 * Connection enumerators read the point's own array and share its enumerator count, which decides
 * whether Unadvise removes a record or only marks it. The enumerator of points works on a copy of
 * the container's array instead.
 */
#include "runtime/ConnectionPoint.h"

namespace {

using ConnectionPointEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint*>;

// Hands a new object's query for iid to out and drops the creation reference; the object goes
// when the query fails.
template <class Object>
HRESULT QueryNew(Object* object, REFIID iid, void** out)
{
    ComPtr<IUnknown> created = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
    return created->QueryInterface(iid, out);
}

}  // namespace

// ---- ConnectionPoint ------------------------------------------------------------------------
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid)
    : ComClass(nullptr), m_container(container), m_iid(iid)
{
}

ConnectionPoint::~ConnectionPoint()
{
    // No enumerator can be alive here, since each holds a reference to the point; marked and
    // unmarked sinks are released alike.
    for (LONG i = 0; i < m_connections.Count(); ++i)
        ComPtr<IUnknown>::Adopt(m_connections[i].sink).Reset();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    *container = nullptr;
    if (!m_container)
        return E_UNEXPECTED;
    return m_container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    // The stored pointer is the sink's answer for m_iid, kept as IUnknown, so whoever raises the
    // event may treat it as that interface.
    ComPtr<IUnknown> queried;
    if (FAILED(sink->QueryInterface(m_iid, queried.PutVoid())) || !queried)
        return CONNECT_E_CANNOTCONNECT;
    // A connection that cannot be recorded is refused: a cookie without a connection would
    // leave the client believing it receives events.
    if (!m_connections.Insert(CONNECTINFO{queried.Get(), m_nextCookie, 0}, -1))
        return E_OUTOFMEMORY;
    // Up to here a failure releases the queried reference by itself and uses up no cookie: the
    // first success returns 100, the next 101.
    queried.Detach();  // the record holds the reference now
    *cookie = m_nextCookie++;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    if (cookie == 0)
        return E_INVALIDARG;
    const CONNECTINFO* connections = m_connections.Buffer();
    for (LONG i = 0; i < m_connections.Count(); ++i) {
        if (connections[i].cookie != cookie)
            continue;
        // Removing a record now would shift the later ones under an enumerator's position, and it
        // would miss one.
        if (m_enumeratorCount != 0)
            m_connections[i].deleted = 1;
        else
            Drop(i);
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    *connections = nullptr;
    // Marked connections still count, so a point with nothing but marked ones yields an enumerator
    // that delivers none.
    if (m_connections.Count() == 0)
        return OLE_E_NOCONNECTION;
    auto* enumerator = new (std::nothrow) CEnumConnections_(*this);
    if (!enumerator)
        return E_OUTOFMEMORY;
    // If the query fails, the enumerator is destroyed and its destructor takes back the count its
    // constructor added.
    return QueryNew(enumerator, IID_IEnumConnections, reinterpret_cast<void**>(connections));
}

void ConnectionPoint::EnumDeleted()
{
    if (--m_enumeratorCount != 0)
        return;
    // After a drop the index stays, because the next record has moved into it: with records 0 and
    // 1 both marked, index 0 is dropped twice.
    for (LONG i = 0; i < m_connections.Count();) {
        if (m_connections[i].deleted)
            Drop(i);
        else
            ++i;
    }
}

void ConnectionPoint::Drop(LONG index)
{
    // The local takes over the record's reference and releases it on return, when the array no
    // longer lists the sink.
    ComPtr<IUnknown> sink = ComPtr<IUnknown>::Adopt(m_connections[index].sink);
    m_connections.Remove(index);
}

// ---- CEnumConnections_ ------------------------------------------------------------------------
CEnumConnections_::CEnumConnections_(ConnectionPoint& point, LONG position)
    : ComClass(nullptr), m_position(position), m_point(point), m_pointReference(&point)
{
    m_point.EnumCreated();
}

// The body runs before m_pointReference is released, so the point still exists while it drops its
// marked connections.
CEnumConnections_::~CEnumConnections_() { m_point.EnumDeleted(); }

HRESULT CEnumConnections_::Next(ULONG count, CONNECTDATA* connections, ULONG* fetched)
{
    if (!connections || (!fetched && count > 1))
        return E_POINTER;
    ULONG delivered = 0;
    // Skipped records advance the position but not the count: with 100 live, 101 marked and 102
    // live, Next(2) delivers 100 and 102, leaves the position at 3 and returns S_OK.
    for (; delivered < count && m_position < ConnectionCount(); ++m_position) {
        const CONNECTINFO& connection = Connections()[m_position];
        if (connection.deleted || !connection.sink)
            continue;
        // The temporary takes a new reference and Detach passes it to the caller, who must release
        // it.
        connections[delivered].pUnk = ComPtr(connection.sink).Detach();
        connections[delivered].dwCookie = connection.cookie;
        ++delivered;
    }
    if (fetched)
        *fetched = delivered;
    return delivered == count ? S_OK : S_FALSE;
}

HRESULT CEnumConnections_::Skip(ULONG count)
{
    ULONG passed = 0;
    for (; passed < count && m_position < ConnectionCount(); ++m_position) {
        if (!Connections()[m_position].deleted)
            ++passed;
    }
    return passed == count ? S_OK : S_FALSE;
}

HRESULT CEnumConnections_::Reset()
{
    m_position = 0;
    return S_OK;
}

HRESULT CEnumConnections_::Clone(IEnumConnections** copy)
{
    // The copy starts at the same position over the same live array, and counts as a further
    // enumerator that delays removal.
    if (!copy)
        return E_POINTER;
    *copy = new (std::nothrow) CEnumConnections_(m_point, m_position);
    return *copy ? S_OK : E_OUTOFMEMORY;
}

// ---- ConnectionPointContainer -----------------------------------------------------------------
ConnectionPointContainer::ConnectionPointContainer(IUnknown* outer) : ComClass(outer) {}

ConnectionPointContainer::~ConnectionPointContainer()
{
    for (LONG i = 0; i < m_points.Count(); ++i) {
        static_cast<ConnectionPoint*>(m_points[i])->DetachContainer();
        ComPtr<IConnectionPoint>::Adopt(m_points[i]).Reset();
    }
}

HRESULT ConnectionPointContainer::AddConnectionPoint(REFIID iid)
{
    ConnectionPoint* created;
    try {
        created = new ConnectionPoint(this, iid);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ComPtr<IConnectionPoint> point;
    HRESULT hr = QueryNew(created, IID_IConnectionPoint, point.PutVoid());
    if (FAILED(hr))
        return hr;
    // On failure the local holds the only reference, so the new point is destroyed on return.
    if (!m_points.Insert(point.Get(), -1))
        return E_OUTOFMEMORY;
    point.Detach();  // the array holds the reference now
    return S_OK;
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (!points)
        return E_POINTER;
    *points = nullptr;
    if (m_points.Count() == 0)
        return OLE_E_NOCONNECTION;
    ConnectionPointEnumerator* enumerator;
    try {
        // The enumerator keeps this container alive, and with it the copied pointers; points added
        // later do not appear in it.
        enumerator = new ConnectionPointEnumerator(static_cast<IConnectionPointContainer*>(this), m_points);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return QueryNew(enumerator, IID_IEnumConnectionPoints, reinterpret_cast<void**>(points));
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (LONG i = 0; i < m_points.Count(); ++i) {
        IID outgoing;
        if (SUCCEEDED(m_points[i]->GetConnectionInterface(&outgoing)) && outgoing == iid)
            return m_points[i]->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(point));
    }
    return E_NOINTERFACE;
}
