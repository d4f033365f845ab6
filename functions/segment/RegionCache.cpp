/*
 * Grown regions are kept by seed with a running byte total; Find and Keep stamp an entry with the
 * current block, and Trim evicts by oldest stamp.
 */
#include "functions/segment/RegionCache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace region_grow {

void RegionCache::Clear()
{
    m_entries.clear();
    m_bytes = 0;
}

const Region* RegionCache::Find(size_t seed)
{
    const auto found = m_entries.find(seed);
    if (found == m_entries.end())
        return nullptr;
    found->second.block = m_block;
    return &found->second.region;
}

const Region& RegionCache::Keep(size_t seed, Region region)
{
    region.runs.shrink_to_fit();
    Entry& entry = m_entries[seed];
    // An earlier region of this seed comes off the total before it is replaced.
    m_bytes -= entry.region.Bytes();
    entry.region = std::move(region);
    entry.block = m_block;
    m_bytes += entry.region.Bytes();
    if (m_bytes > m_budget)
        Trim();
    // Still valid after Trim, which skips the current block's entries; erasing others moves
    // nothing in an unordered_map.
    return entry.region;
}

// Down to three quarters of the budget, so that a full cache is not sorted again at every region.
void RegionCache::Trim()
{
    std::vector<std::pair<std::uint64_t, size_t>> older;
    for (const auto& [seed, entry] : m_entries)
        if (entry.block < m_block)
            older.emplace_back(entry.block, seed);
    std::sort(older.begin(), older.end());
    for (const auto& [block, seed] : older) {
        // Dividing first cannot overflow; a budget of 1003 gives 750.
        if (m_bytes <= m_budget / 4 * 3)
            break;
        const auto found = m_entries.find(seed);
        m_bytes -= found->second.region.Bytes();
        m_entries.erase(found);
    }
}

}  // namespace region_grow
