/*
 * Keeps one list of connections for each events' interface and calls a table's sinks when an event
 * is fired for its key. A helper's Connect asks the source for its key and the sink for the
 * interface, and enters both under the helper's own address; DisconnectAll and the destructor take
 * out what stands under that address. Firing copies the table's sinks out of the list under the
 * lock, then calls them without it.
 */
#include "platform/gdb/StoreEvents.h"

#include "platform/framework/ComCall.h"
#include "platform/win/PlatformClass.h"

#include <mutex>
#include <vector>

namespace store {

namespace {

template <class Sink>
class SinkRegistry {
public:
    static SinkRegistry& Instance()
    {
        static SinkRegistry registry;
        return registry;
    }

    void Add(const TableKey& key, Sink* sink, const void* owner)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Connecting the same sink to the same table twice through one helper leaves one entry.
        // Through two helpers it leaves two, so that the sink stays connected when the first of
        // them disconnects.
        for (const Connection& held : m_connections)
            if (held.key == key && held.sink == sink && held.owner == owner)
                return;
        m_connections.push_back(Connection{key, sink, owner});
    }

    void RemoveAll(const void* owner)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase_if(m_connections, [&](const Connection& held) { return held.owner == owner; });
    }

    // The sinks of the table, each once and with a reference, in the order they connected.
    std::vector<ComPtr<Sink>> Of(const TableKey& key)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<ComPtr<Sink>> sinks;
        for (const Connection& held : m_connections) {
            if (!(held.key == key))
                continue;
            // Two helpers may have connected the same sink to this table; the second entry must
            // not make it hear of one event twice.
            bool seen = false;
            for (const auto& sink : sinks)
                seen = seen || sink.Get() == held.sink;
            if (!seen)
                sinks.emplace_back(held.sink);
        }
        return sinks;
    }

private:
    struct Connection {
        TableKey key;
        Sink* sink;  // no reference: see the header
        const void* owner;
    };
    std::mutex m_lock;
    std::vector<Connection> m_connections;
};

template <class Sink>
class EventsHelper final : public PlatformObject<EventsHelper<Sink>, IConnectionHelper> {
public:
    ~EventsHelper() override { SinkRegistry<Sink>::Instance().RemoveAll(this); }

    // E_INVALIDARG for a source that is no store table or a sink without the events' interface.
    HRESULT Connect(IUnknown* source, IUnknown* sink) override
    {
        auto table = QueryTo<IStoreTable>(source);
        auto events = QueryTo<Sink>(sink);
        if (!table || !events)
            return E_INVALIDARG;
        return GuardedCall([&] {
            SinkRegistry<Sink>::Instance().Add(table->Key(), events.Get(), this);
            return S_OK;
        });
    }
    HRESULT DisconnectAll() override
    {
        SinkRegistry<Sink>::Instance().RemoveAll(this);
        return S_OK;
    }
};

template <class Sink>
void Fire(const TableKey& key, const std::function<void(Sink*)>& call)
{
    // Of has released the lock by the time the first sink is called, so a sink may connect or
    // disconnect from within the call; with the lock held, that would lock a non-recursive mutex
    // twice. A sink disconnected during the round is still called in it, since the copy was made
    // before.
    for (const ComPtr<Sink>& sink : SinkRegistry<Sink>::Instance().Of(key))
        call(sink.Get());
}

}  // namespace

void FireObjectClassEvent(const TableKey& key, const std::function<void(IObjectClassEvents*)>& call)
{
    Fire<IObjectClassEvents>(key, call);
}

void FireCursorEvent(const TableKey& key, const std::function<void(IInternalCursorEvents*)>& call)
{
    Fire<IInternalCursorEvents>(key, call);
}

}  // namespace store

using ObjectClassEventsHelper = store::EventsHelper<IObjectClassEvents>;
using InternalCursorEventsHelper = store::EventsHelper<IInternalCursorEvents>;
TOVI_PLATFORM_CLASS(CLSID_ObjectClassEventsHelper, ObjectClassEventsHelper)
TOVI_PLATFORM_CLASS(CLSID_InternalCursorEventsHelper, InternalCursorEventsHelper)
