// Workspace events of folder workspaces. A sink connected to a workspace (through a workspace
// events helper, CLSID_WorkspaceEventsHelper) hears of every dataset deleted from it. A
// connection holds no reference to its sink: the helper that made it ends it, at the latest when
// the helper goes, and the sink's owner releases the helper before the sink goes.
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/win/ComPtr.h"

// Tells every sink connected to workspace's events, in the order they connected, that dataset
// was deleted from it. A sink disconnected by an earlier sink's answer is not called. S_OK;
// E_INVALIDARG for a NULL argument.
TOVI_PLATFORM_API HRESULT FireWorkspaceDatasetDeleted(IWorkspace* workspace, IDataset* dataset);

// Connects sink, through connection, to the workspace of every dataset a walk meets (connect
// true); disconnecting (false) ends every connection made through connection.
class TOVI_PLATFORM_API ChildEventOperator final : public ForeachOperator {
public:
    ChildEventOperator(IConnectionHelper* connection, IWorkspaceEvents* sink, bool connect)
        : m_connection(connection), m_sink(sink), m_connect(connect)
    {
    }
    HRESULT Operate(IUnknown* object) override;

private:
    ComPtr<IConnectionHelper> m_connection;
    ComPtr<IWorkspaceEvents> m_sink;
    bool m_connect;
};
