// The defences of the SQLite connections of the platform's stores against what others hand them:
// databases (files, record sets) and SQL text (where clauses, query definitions).
//
// A where clause or the sub-fields of a query definition are pasted into the store's SQL, so the
// text is checked first to be expression text and nothing more: it closes no parenthesis it did
// not open, ends no statement and opens no comment, and names no keyword at its top level that
// would start another part of a statement. What such text may read and call is then limited by
// the connection's authorizer (see Database::Confined); how long one statement may run and how
// long a value or a statement may grow by the limits set here.
#pragma once

#include <sqlite3.h>

#include <string>

namespace store {

// Sets the limits and switches of a new connection: defensive mode, no trusted schema, no
// triggers, no views, no FTS3 tokenizer, no extensions, bounded lengths and depths. E_FAIL when
// SQLite refuses one.
void Defend(sqlite3* connection);

// E_INVALIDARG unless text is expression text as described above (an empty text passes).
void CheckExpressionText(const std::wstring& text);

// Whether an expression from others may call the SQL function of that name (ignoring case).
bool IsExpressionFunction(const char* name);

}  // namespace store
