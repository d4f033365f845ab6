// Events of store tables. A sink connected to a table (through CLSID_ObjectClassEventsHelper or
// CLSID_InternalCursorEventsHelper) hears of the edits made to that table through any table
// object of the same database: rows stored or deleted (object-class events), and the work of
// insert and update cursors (cursor events). Search cursors raise none.
//
// A connection holds no reference to its sink: the helper that made it ends it, at the latest
// when the helper goes, and the sink's owner releases the helper before the sink goes.
#pragma once

#include "interfaces/gdb.h"
#include "platform/win/ComPtr.h"

#include <functional>
#include <string>

namespace store {

// A table of one database: the database's serial number and the table's name in lower case.
struct TableKey {
    unsigned long long database = 0;
    std::wstring table;

    bool operator==(const TableKey&) const = default;
};

void FireObjectClassEvent(const TableKey& key, const std::function<void(IObjectClassEvents*)>& call);
void FireCursorEvent(const TableKey& key, const std::function<void(IInternalCursorEvents*)>& call);

}  // namespace store

// Platform-private: the key of a store table, for the helpers that connect to its events.
TOVI_DECLARE_IID(IStoreTable, "943A5114-2D3C-4987-A87D-81F01C23619E")
struct IStoreTable : IUnknown {
    using InterfaceBase = IUnknown;
    virtual store::TableKey Key() const = 0;
};
