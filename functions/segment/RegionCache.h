// The regions a region-grow function has grown, by seed, kept so that a seed whose square reaches
// several blocks grows once, not once per block: with radii up to the raster's size, growing
// afresh for every block would read the whole raster for each block, the work growing with the
// square of the block count. The cache holds at most a budget of bytes (more
// only while the regions of one block alone need it): past it the regions least recently used go,
// and a block that asks for one again grows it again, with the same result.
#pragma once

#include "functions/segment/RegionGrowKernels.h"

#include <cstdint>
#include <unordered_map>

namespace region_grow {

class RegionCache {
public:
    explicit RegionCache(size_t budget) : m_budget(budget) {}

    // Lets every region go.
    void Clear();
    // Starts a block: the regions found or kept from now on stay at least until the next block.
    void NextBlock() { ++m_block; }
    // The region kept for seed, or NULL.
    const Region* Find(size_t seed);
    // Keeps region as seed's and answers it; regions of earlier blocks go while the cache holds
    // more than its budget.
    const Region& Keep(size_t seed, Region region);
    // The bytes the kept regions hold.
    size_t Bytes() const { return m_bytes; }

private:
    struct Entry {
        Region region;
        std::uint64_t block = 0;  // the last block that used it
    };
    void Trim();

    size_t m_budget;
    size_t m_bytes = 0;
    std::uint64_t m_block = 0;
    std::unordered_map<size_t, Entry> m_entries;
};

}  // namespace region_grow
