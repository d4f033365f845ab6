// Tables of the catalog store, their rows and cursors.
//
// Where clauses go to SQLite as written, so their dialect is SQLite's: "=" on texts is
// case-sensitive (LOWER() or LIKE compare without case, for ASCII letters), texts are quoted with
// single quotes, and a clause may hold subqueries over the table ("LowPS = (SELECT MIN(LowPS)
// FROM T)"). A clause SQLite cannot read answers E_INVALIDARG. Sub-fields are not applied: rows
// always carry every field, at the table's own positions.
//
// Cursors: a search cursor steps a prepared statement (a recycling one refills a single row
// object); an update cursor walks the object IDs its filter selected when it was opened; an
// insert cursor writes rows inside one transaction, which Flush or the cursor's release commits.
// Rows stored and deleted raise object-class events, insert and update cursors cursor events
// (StoreEvents.h).
#pragma once

#include "platform/gdb/StoreDatabase.h"

namespace store {

// A new table object over the table of schema in database; workspace answers get_Workspace.
ComPtr<ITable> OpenTable(std::shared_ptr<Database> database, Schema schema, IWorkspace* workspace);

}  // namespace store
