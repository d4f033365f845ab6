// Connection points through which an object raises events to the sinks its clients connect.
// A container holds one point per outgoing interface; each point keeps its connections with
// cookies counted from 100 and never reused. While enumerators of a point are alive, Unadvise
// only marks a connection, so that an event being raised through an enumerator never meets a
// released sink; the marked connections go when the last enumerator does.
#pragma once

#include "runtime/BaseArray.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <new>

// One connection: the sink queried for the outgoing interface (one reference), its cookie, and
// whether it was removed while enumerators were alive.
struct CONNECTINFO {
    IUnknown* sink;
    DWORD cookie;
    LONG deleted;
};

class CEnumConnections_;

class ConnectionPoint : public ComClass<ConnectionPoint, IConnectionPoint> {
public:
    // container: the owner, held without a reference (the container holds the point and
    // detaches itself before it goes).
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid);
    ~ConnectionPoint() override;

    const wchar_t* GetClassNameW() override { return L"ConnectionPoint"; }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    // The container is going away; GetConnectionPointContainer answers E_UNEXPECTED from now on
    // rather than query an object that no longer exists (a client may hold the point longer).
    void DetachContainer() { m_container = nullptr; }

private:
    friend class CEnumConnections_;

    void EnumCreated() { ++m_enumeratorCount; }
    // The last enumerator gone: the marked connections are dropped.
    void EnumDeleted();
    // Removes the connection at index, then releases its sink (which may call back into the point).
    void Drop(LONG index);

    IConnectionPointContainer* m_container;
    IID m_iid;
    DWORD m_nextCookie = 100;
    BaseArray<CONNECTINFO> m_connections;
    LONG m_enumeratorCount = 0;
};

// Enumerates the live connections of a point, from a position that survives Unadvise.
class CEnumConnections_ : public ComClass<CEnumConnections_, IEnumConnections> {
public:
    explicit CEnumConnections_(ConnectionPoint& point, LONG position = 0);
    ~CEnumConnections_() override;

    const wchar_t* GetClassNameW() override { return L"EnumConnections"; }

    HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConnections** copy) override;

private:
    const CONNECTINFO* Connections() const { return m_point.m_connections.Buffer(); }
    LONG ConnectionCount() const { return m_point.m_connections.Count(); }

    LONG m_position;
    ConnectionPoint& m_point;
    ComPtr<IConnectionPoint> m_pointReference;
};

// Enumerates a snapshot of interface pointers (Item) taken from an owner that it keeps alive,
// so the snapshot's pointers need no references of their own.
template <class EnumInterface, class Item, const IID& EnumIid = IidOf<EnumInterface>::value>
class Enumerator : public ComClass<Enumerator<EnumInterface, Item, EnumIid>, EnumInterface> {
public:
    Enumerator(IUnknown* owner, const BaseArray<Item>& items, LONG position = 0)
        : Enumerator::ComClass(nullptr), m_owner(owner), m_position(position), m_snapshot(items)
    {
    }

    const wchar_t* GetClassNameW() override { return L"ENUM_TYPE"; }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != EnumIid)
            return this->Unknown::InternalQueryInterface(iid, out);
        *out = static_cast<EnumInterface*>(this);
        this->InternalAddRef();
        return S_OK;
    }

    // Delivers up to count items; S_OK also when fewer remained, S_FALSE only at the end.
    HRESULT Next(ULONG count, Item* items, ULONG* fetched) override
    {
        if (!items || !fetched)
            return E_POINTER;
        std::fill_n(items, count, nullptr);
        *fetched = 0;
        if (m_position >= m_snapshot.Count())
            return S_FALSE;
        for (; *fetched < count && m_position < m_snapshot.Count(); ++m_position)
            items[(*fetched)++] = ComPtr(m_snapshot[m_position]).Detach();
        return S_OK;
    }

    // Past the end, the position stays at the end, so that a large count cannot overflow it;
    // Next answers the same at the end as past it.
    HRESULT Skip(ULONG count) override
    {
        m_position = static_cast<LONG>(std::min<LONGLONG>(LONGLONG{m_position} + count, m_snapshot.Count()));
        return m_position < m_snapshot.Count() ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }

    HRESULT Clone(EnumInterface** copy) override
    {
        if (!copy)
            return E_POINTER;
        try {
            *copy = new Enumerator(m_owner.Get(), m_snapshot, m_position);
        } catch (const std::bad_alloc&) {
            *copy = nullptr;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ComPtr<IUnknown> m_owner;
    LONG m_position;
    BaseArray<Item> m_snapshot;
};

// Base of objects that raise events: derived classes add one point per outgoing interface.
class ConnectionPointContainer : public ComClass<ConnectionPointContainer, IConnectionPointContainer> {
public:
    explicit ConnectionPointContainer(IUnknown* outer);
    ~ConnectionPointContainer() override;

    const wchar_t* GetClassNameW() override { return L"ConnectionPointContainer"; }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    // Adds a point for the outgoing interface iid; E_OUTOFMEMORY when it cannot be added.
    HRESULT AddConnectionPoint(REFIID iid);

private:
    BaseArray<IConnectionPoint*> m_points;  // one reference each, all of class ConnectionPoint
};
