// Query definitions over the tables of a store workspace (IQueryDef).
#pragma once

#include "platform/gdb/StoreDatabase.h"

namespace store {

ComPtr<IQueryDef> CreateQueryDef(std::shared_ptr<Database> database);

}  // namespace store
