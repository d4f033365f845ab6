// Whether a feature class may have changed since a moment. A class of the store tells every edit
// made through its tables (rows stored or deleted, the rows of insert and update cursors, their
// flushes) to the listeners connected to it, which count them; a class that tells none cannot be
// watched and counts as changed at every look.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/gdb.h"
#include "platform/win/ComPtr.h"

#include <atomic>
#include <cstdint>

class FeatureClassEdits {
public:
    FeatureClassEdits() = default;
    FeatureClassEdits(const FeatureClassEdits&) = delete;
    FeatureClassEdits& operator=(const FeatureClassEdits&) = delete;
    ~FeatureClassEdits() { Stop(); }

    // Watches featureClass from now on, instead of the class watched before.
    void Watch(IUnknown* featureClass);
    void Stop();
    // A number that changes with every edit of the watched class; a new one at every call when
    // the class cannot be watched.
    std::uint64_t Stamp();

private:
    class Listener;

    std::atomic<std::uint64_t> m_unwatched{0};
    // Declared before the helpers, so that the helpers, which hold no reference to it, go first.
    ComPtr<IUnknown> m_listener;
    std::atomic<std::uint64_t>* m_count = nullptr;
    ComPtr<IConnectionHelper> m_classEvents;
    ComPtr<IConnectionHelper> m_cursorEvents;
};
