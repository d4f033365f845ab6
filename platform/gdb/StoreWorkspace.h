// Workspaces of the catalog store and their names: a workspace is one SQLite database, a file
// (CLSID_TableWorkspaceFactory; the process's scratch file, CLSID_ScratchWorkspaceFactory) or
// memory (CLSID_InMemoryWorkspaceFactory). Workspaces of one file share one connection while any
// is open, so that the transactions of their insert cursors do not wait for one another.
#pragma once

#include "platform/gdb/StoreDatabase.h"

// Platform-private: the classes of the names of store workspaces and their tables, as a stream
// holds them (a workspace in memory has no name a stream can hold).
TOVI_DECLARE_CLSID(StoreWorkspaceName, "C1D0BA86-9BA3-4EE4-B4B5-8E42EEAEE5BA")
TOVI_DECLARE_CLSID(StoreTableName, "B4D8A657-54B0-454B-B387-0DFF5579B471")

// Platform-private: the name that opens a store workspace again.
TOVI_DECLARE_IID(IStoreWorkspace, "A97152F0-0B61-4A4E-BB63-60BA109E5C1F")
struct IStoreWorkspace : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_WorkspaceName(IWorkspaceName** name) = 0;
};

namespace store {

// A workspace over database, made by the factory of that class.
ComPtr<IWorkspace> CreateWorkspace(std::shared_ptr<Database> database, const CLSID& factory);
// A new name (IName, IDatasetName) that opens the table of that name in the workspace again.
ComPtr<IName> TableNameOf(IWorkspace* workspace, const std::wstring& table);

}  // namespace store
