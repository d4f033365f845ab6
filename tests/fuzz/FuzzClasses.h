// The server's classes that answer an interface, in component-table order: what the fuzzers of
// function forms choose from, and what their seeds are generated for, so that a class added to
// the table is fuzzed and seeded without a list to keep.
#pragma once

#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "runtime/ComponentTable.h"

#include <string>
#include <vector>

struct FuzzClass {
    const CLSID* clsid;
    std::wstring name;
};

template <class I>
std::vector<FuzzClass> ClassesAnswering()
{
    std::vector<FuzzClass> classes;
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        ComPtr<I> made;
        if (SUCCEEDED(AfCreateInstance(*entry->clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value,
                                       made.PutVoid())) &&
            made)
            classes.push_back({entry->clsid, entry->className});
    }
    return classes;
}
