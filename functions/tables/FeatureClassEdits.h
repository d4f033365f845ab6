// Whether a feature class may have changed since a moment. A class that keeps a change stamp (a
// table of the store, whose stamp sees the edits of every connection to its database, in this
// process or another) is watched through it; any other counts as changed at every look.
#pragma once

#include "interfaces/gdb.h"
#include "platform/win/ComPtr.h"

#include <cstdint>

class FeatureClassEdits {
public:
    // Watches featureClass from now on, instead of the class watched before.
    void Watch(IUnknown* featureClass);
    // A number that changes with every edit of the watched class; a new one at every call when
    // the class cannot be watched, or its stamp cannot be read.
    std::uint64_t Stamp();

private:
    ComPtr<ITableChanges> m_changes;
    std::uint64_t m_unwatched = 0;
};
