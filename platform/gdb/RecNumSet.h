// A set of record numbers 1 .. count, walked upwards. Numbers outside that range are never held,
// so a walk hands out only records that exist.
#pragma once

#include "platform/win/wintypes.h"

#include <vector>

class RecNumSet {
public:
    // An empty set for records 1 .. count (none for a count below 1).
    explicit RecNumSet(LONG count);

    LONG Count() const { return static_cast<LONG>(m_bits.size()); }
    void SetAll();
    void ClearAll();
    // Numbers outside 1 .. count are ignored.
    void Add(LONG number);
    bool Contains(LONG number) const;
    // Keeps the numbers held by both sets.
    void And(const RecNumSet& other);
    // Removes and answers the smallest number held; 0 when the set is empty.
    LONG GetNext();

private:
    std::vector<bool> m_bits;
    size_t m_next = 0;  // no number below m_next + 1 is held
};
