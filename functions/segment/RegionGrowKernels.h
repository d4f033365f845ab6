// The region-grow function's pixel work: growing the region of a seed, and painting grown regions
// over the input.
//
// A seed's region is the pixels 8-connected to the seed through pixels valid in band 0 that lie
// strictly inside the fence ring at Chebyshev distance r = trunc(growthRadius + 0.5) and whose
// band vector lies closer than similarityThreshold (Euclidean, over all bands) to the seed
// pixel's. Every candidate is compared with the seed pixel, so the region does not depend on the
// order of the search, nor on the window it is grown in as long as that holds the ring. Each seed
// grows as if no other existed; where regions overlap the later one painted stays. A radius below
// 1 (NaN included) keeps the seed pixel alone, and one beyond the block is the block's edge: no
// radius lets the growth run unbounded or the ring be computed from a value an integer cannot
// hold.
#pragma once

#include "interfaces/raster.h"

#include <vector>

namespace region_grow {

struct SeedPoint {
    // Position in the input raster, in cells.
    LONG column = 0;
    LONG row = 0;
    // In cells of the input raster.
    double growthRadius = 0.0;
    // In pixel-value units.
    double similarityThreshold = 0.0;
    // -1: the region takes the seed pixel's own values.
    double fillValue = -1.0;
};

// The columns first to last, both included, of one row.
struct Run {
    LONG row = 0;
    LONG first = 0;
    LONG last = 0;
};

// A grown region: its runs, ordered by row and column, and what it paints in each band (the
// seed's fill value, or the seed pixel's own value). No runs when the seed pixel is NoData.
struct Region {
    std::vector<Run> runs;
    std::vector<double> colour;

    // Moves the runs by columns and rows.
    void Shift(LONG columns, LONG rows);
    // What the region holds in memory.
    size_t Bytes() const;
};

// The most bands a block may have.
constexpr LONG c_maxBands = 32;

// The region of seed grown from (column, row) of the block, in the block's cells. S_OK; S_FALSE
// when the seed pixel is NoData (no runs); E_POINTER for a NULL block. Then, first found first
// answered: E_FAIL for a seed outside the block, E_NOTIMPL for more than c_maxBands bands,
// E_POINTER for a block without IPixelBlock3, E_NOTIMPL for a pixel type without a kernel
// (complex, undecided).
HRESULT GrowRegion(const SeedPoint& seed, LONG column, LONG row, IPixelBlock* block, Region* region);

// Paints the regions in order, a later one over an earlier, on the block whose top-left cell is
// (left, top) in the regions' cells: every band of a cell a region covers takes the region's
// colour (converted to the pixel type: integers truncated, no clamping). Validity is left as it
// is. E_POINTER, E_NOTIMPL as above, also with no regions; E_INVALIDARG for a region with fewer
// colours than the block has bands.
HRESULT UpdatePixels(const std::vector<const Region*>& regions, LONG left, LONG top, IPixelBlock* block);

}  // namespace region_grow
