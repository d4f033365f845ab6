// Text functions of SQL expressions in a time linear in their arguments.
//
// SQLite's own instr, ltrim, rtrim and trim compare every position of one argument with every
// character of the other, so one call over two long texts can run for minutes between two looks
// of the progress handler. Registered on a connection, these take their place with the same
// answers.
#pragma once

#include <sqlite3.h>

namespace store {

// Registers instr, ltrim, rtrim and trim on the connection; E_FAIL when SQLite refuses one.
void RegisterLinearTextFunctions(sqlite3* connection);

}  // namespace store
