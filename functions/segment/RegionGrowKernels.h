// The region-grow function's pixel work on one frame block: growing the region of each seed, and
// painting the grown regions over the input.
//
// A seed's region is the pixels 8-connected to the seed through pixels valid in band 0 that lie
// strictly inside the fence ring at Chebyshev distance r = trunc(growthRadius + 0.5) and whose
// band vector lies closer than similarityThreshold (Euclidean, over all bands) to the seed
// pixel's. Every candidate is compared with the seed pixel, so the region does not depend on the
// order of the search. Each seed grows as if no other existed; where regions overlap the later
// seed's label stays. A radius below 1 (NaN included) keeps the seed pixel alone, and one beyond
// the block is the block's edge: no radius lets the growth run unbounded or the ring be computed
// from a value an integer cannot hold.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/BitMask.h"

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

// The widened frame a frame block was read over, in cells of the input raster.
struct Frame {
    double xMin = 0.0;
    double yMin = 0.0;
};

// The most bands a frame block may have.
constexpr LONG c_maxBands = 32;

// Grows seed from (column, row) of the frame block, writing label and the validity bit of every
// pixel it claims into band 0 of the label block (signed 32-bit). visited has the frame block's
// size; it is cleared first. S_OK; S_FALSE when the seed pixel is NoData (nothing labelled);
// E_POINTER for a NULL block or one without IPixelBlock3; E_FAIL for a seed outside the block;
// E_NOTIMPL for more than c_maxBands bands or a pixel type without a kernel (complex,
// undecided).
HRESULT GrowRegion(const SeedPoint& seed, LONG column, LONG row, LONG label, BitMask& visited, IPixelBlock* frame,
                   IPixelBlock* labels);

// Paints every labelled pixel of the frame block, in every band, with its seed's fill value
// (converted to the pixel type: integers truncated, no clamping) or, for a fill value of -1, with
// the seed pixel's input values. Validity is left as it is. E_POINTER, E_NOTIMPL as above;
// E_INVALIDARG for a label that names no seed of the list or a seed pixel outside the block.
HRESULT UpdatePixels(const std::vector<SeedPoint>& seeds, const Frame& frame, IPixelBlock* frameBlock,
                     IPixelBlock* labels);

}  // namespace region_grow
