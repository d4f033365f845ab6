/*
 * Keeps one process-wide list of connections, each joining a workspace's folder, a sink and the
 * helper that made it. Helpers add to the list and remove their own entries. Firing an event looks
 * entries up by folder, so a sink connected through one workspace object also hears of deletions
 * made through another on the same folder. Sinks are called with the list unlocked, so they may
 * connect or disconnect while they answer.
 */
#include "platform/raster/WorkspaceEvents.h"

#include "platform/framework/BString.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Connection {
    std::wstring workspace;  // the workspace's canonical folder
    IWorkspaceEvents* sink;  // no reference: see the header
    const void* owner;       // the helper that made it

    // All three members count: one sink connected to one folder through two helpers makes two
    // connections and is called twice.
    bool operator==(const Connection&) const = default;
};

class ConnectionRegistry {
public:
    void Add(const Connection& connection)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A repeated connection is dropped, so connecting for many datasets of one workspace still
        // gives one call per event.
        if (!Holds(connection))
            m_connections.push_back(connection);
    }

    void RemoveAll(const void* owner)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase_if(m_connections, [&](const Connection& held) { return held.owner == owner; });
    }

    std::vector<Connection> Of(const std::wstring& workspace)
    {
        // The result is a copy in connection order. Its sink pointers may go stale once the lock
        // is released, so pass each entry to Holding before using its sink.
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Connection> found;
        for (const Connection& held : m_connections)
            if (held.workspace == workspace)
                found.push_back(held);
        return found;
    }

    // The sink of connection with a reference, while the connection still stands.
    ComPtr<IWorkspaceEvents> Holding(const Connection& connection)
    {
        // The check and the new reference share one lock, so a RemoveAll on another thread comes
        // either before the check or after the reference is taken.
        std::lock_guard<std::mutex> lock(m_lock);
        return Holds(connection) ? ComPtr<IWorkspaceEvents>(connection.sink) : nullptr;
    }

private:
    // The caller must hold m_lock; locking again here would deadlock, since std::mutex is not
    // recursive.
    bool Holds(const Connection& connection) const
    {
        return std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end();
    }

    std::mutex m_lock;
    std::vector<Connection> m_connections;
};

ConnectionRegistry& Registry()
{
    static ConnectionRegistry registry;
    return registry;
}

HRESULT FolderOf(IWorkspace* workspace, std::wstring* folder)
{
    BString path;
    HRESULT hr = workspace->get_PathName(&path);
    if (SUCCEEDED(hr))
        *folder = path ? static_cast<const wchar_t*>(path) : L"";
    return hr;
}

class WorkspaceEventsHelper final : public PlatformObject<WorkspaceEventsHelper, IConnectionHelper> {
public:
    ~WorkspaceEventsHelper() { Registry().RemoveAll(this); }

    HRESULT Connect(IUnknown* source, IUnknown* sink) override
    {
        auto workspace = QueryTo<IWorkspace>(source);
        auto events = QueryTo<IWorkspaceEvents>(sink);
        if (!workspace || !events)
            return E_INVALIDARG;
        std::wstring folder;
        HRESULT hr = FolderOf(workspace.Get(), &folder);
        if (FAILED(hr))
            return hr;
        try {
            // Only the raw sink pointer is stored; the reference in events ends with this call.
            Registry().Add(Connection{folder, events.Get(), this});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT DisconnectAll() override
    {
        Registry().RemoveAll(this);
        return S_OK;
    }
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_WorkspaceEventsHelper, WorkspaceEventsHelper)

HRESULT FireWorkspaceDatasetDeleted(IWorkspace* workspace, IDataset* dataset)
{
    if (!workspace || !dataset)
        return E_INVALIDARG;
    try {
        std::wstring folder;
        HRESULT hr = FolderOf(workspace, &folder);
        if (FAILED(hr))
            return hr;
        // With sinks A and B in the copy, if A's answer disconnects B, Holding returns null for B
        // and B is skipped. A sink connected during the loop is not in the copy and waits for the
        // next event. Results of the sinks are ignored, so one failure does not stop the others.
        for (const Connection& connection : Registry().Of(folder))
            if (ComPtr<IWorkspaceEvents> sink = Registry().Holding(connection))
                sink->OnDeleteDataset(dataset);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ChildEventOperator::Operate(IUnknown* object)
{
    if (!m_connection)
        return S_OK;
    // The object is not looked at here: the first one met already ends every connection.
    if (!m_connect)
        return m_connection->DisconnectAll();
    auto dataset = QueryTo<IDataset>(object);
    ComPtr<IWorkspace> workspace;
    if (!dataset || FAILED(dataset->get_Workspace(workspace.Put())) || !workspace || !m_sink)
        return S_OK;
    m_connection->Connect(workspace.Get(), m_sink.Get());
    return S_OK;
}
