// ID sets of the platform from and to lists of ids, for the tests of filters and searches.
#pragma once

#include "interfaces/gdb.h"
#include "tests/platform/TestSupport.h"

#include <vector>

// A new ID set holding ids, in their order.
inline ComPtr<IFIDSet> FIDSetOf(const std::vector<LONG>& ids)
{
    auto set = Create<IFIDSet>(CLSID_FIDSet);
    for (LONG id : ids)
        set->Add(id);
    return set;
}

// The ids of set, in the order it gives them.
inline std::vector<LONG> IdsOf(IFIDSet* set)
{
    std::vector<LONG> ids;
    LONG id = -1;
    set->Reset();
    while (set->Next(&id) == S_OK)
        ids.push_back(id);
    return ids;
}
