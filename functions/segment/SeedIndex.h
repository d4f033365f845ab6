// Which seeds of a region-grow function's list may reach a window of the input: each seed is
// filed under the cells of a coarse grid that its growth square meets, so that a block looks at
// the seeds near it, not at the whole list (a raster of many blocks with many seeds would
// otherwise test every seed for every block). Seeds whose squares span many cells are kept apart
// and looked at for every window: a block meets most of them anyway.
#pragma once

#include "functions/segment/RegionGrowKernels.h"

#include <cstdint>
#include <vector>

namespace region_grow {

class SeedIndex {
public:
    // Files seeds (their positions in the list) over an input of width x height cells.
    void Build(const std::vector<SeedPoint>& seeds, LONG width, LONG height);
    void Clear();
    // The positions, in ascending order, of the seeds filed under the cells that the window of
    // columns [xMin, xMax] and rows [yMin, yMax] meets (bounds included): every seed whose
    // square meets the window is among them.
    void Candidates(double xMin, double xMax, double yMin, double yMax, std::vector<std::uint32_t>* seeds) const;

private:
    // The grid cells [first, last] of the span [low, high] of cells of the input, clamped to the
    // grid.
    void CellSpan(double low, double high, LONG cells, LONG* first, LONG* last) const;

    LONG m_cell = 1;  // grid cell side, in cells of the input
    LONG m_columns = 0;
    LONG m_rows = 0;
    std::vector<std::uint32_t> m_starts;  // per grid cell, where its seeds begin in m_filed
    std::vector<std::uint32_t> m_filed;
    std::vector<std::uint32_t> m_wide;
};

}  // namespace region_grow
