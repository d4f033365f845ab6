// The block routines of mosaicking: one band of a source block combined into a target block by
// an operator code or an operator object, with the source's top-left pixel at (column, row) of
// the target. Pixels are row-major arrays of the pixel type given, masks in the BitMask layout
// (set = valid); only pixels valid in the source take part, and the part of the source outside
// the target is left out. Every routine writes the target's pixels and mask in place.
//
// Codes: 1 fills only target pixels that are still invalid; 2 lets the later valid value win;
// 3 and 4 keep the minimum and maximum; 7 the sum (saturated to the pixel type). Any other code
// combines nothing and answers S_FALSE: the mean (5), blend (6) and caller's (64) operators need
// their operator object.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/mosaic.h"
#include "interfaces/raster.h"

namespace platform {

struct MosaicWindow {
    LONG column = 0;
    LONG row = 0;
    LONG sourceWidth = 0;
    LONG sourceHeight = 0;
    LONG targetWidth = 0;
    LONG targetHeight = 0;
};

// E_INVALIDARG for a NULL array or a negative size; E_NOTIMPL for a complex or unknown type.
TOVI_PLATFORM_API HRESULT Mosaic(const MosaicWindow& window, rstPixelType type, LONG code, const void* sourcePixels,
                                 const BYTE* sourceMask, void* targetPixels, BYTE* targetMask);
// The same through an operator object: E_POINTER for a NULL operator.
TOVI_PLATFORM_API HRESULT Mosaic(const MosaicWindow& window, rstPixelType type, IMosaicOperator* mosaicOperator,
                                 const void* sourcePixels, const BYTE* sourceMask, void* targetPixels,
                                 BYTE* targetMask);
// Code 1 on pixels of one byte (types 0 to 4); index, the item's position in the read, does not
// change the result.
TOVI_PLATFORM_API HRESULT Mosaic8(const MosaicWindow& window, LONG index, const BYTE* sourcePixels,
                                  const BYTE* sourceMask, BYTE* targetPixels, BYTE* targetMask);

// Moves the edges of extent outward onto the grid of cells cellX x cellY through origin (NULL:
// through the extent's upper-left corner), so that it holds whole cells. An edge within a
// millionth of a cell of a grid line is taken as on it. E_INVALIDARG for a NULL or empty extent
// or a cell size that is not a positive finite number.
TOVI_PLATFORM_API HRESULT SnapToCellSize(IEnvelope* extent, double cellX, double cellY, IPnt* origin);

// The statistics and histogram of a band over two parts (elements 0 and 1 of the arrays):
// minimum and maximum of both, mean and standard deviation weighted by the parts' histogram
// totals (equally when either has none), histograms of the same bins added bin by bin. A part
// whose statistics are not valid gives the other part's. S_FALSE, and nothing handed out, when
// the arrays do not hold two parts or the histograms have different bins. E_POINTER for a NULL
// out-pointer.
TOVI_PLATFORM_API HRESULT AggregateHistogramStatistics(IRasterStatisticsArray* statistics,
                                                       IRasterHistogramArray* histograms,
                                                       IRasterStatistics** aggregateStatistics,
                                                       IRasterHistogram** aggregateHistogram);

}  // namespace platform
