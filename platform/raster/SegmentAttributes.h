// The segment-attribute engine: the segments of a block of a segmented raster, numbered, and the
// attributes that make up each segment's feature vector.
//
// A segment is a 4-connected region of valid pixels (plane 0's mask) whose values are equal in
// every plane; regions are joined by union-find in one pass over the block. Segments are numbered
// 0 .. count - 1 in the order their first pixel comes in row-major order, and GetActiveAttributes
// answers them in that order.
//
// The selection is read from a classifier definition's member "SegmentAttributes", an object of
// six boolean members and two counts:
//   "Count"           the segment's pixel count                                     (flag 0)
//   "Mean"            the mean of each band of the segmented raster                 (flag 1)
//   "Mean2"           the mean of each band of the second raster                    (flag 2)
//   "StdDev2"         the standard deviation of each band of the second raster      (flag 3)
//   "Compactness"     4 pi area / perimeter^2 of the segment                       (flag 4)
//   "Rectangularity"  area / area of the segment's bounding rectangle               (flag 5)
//   "BandCount"       the band count the means of the segmented raster expect      (count 0)
//   "BandCount2"      the band count the attributes of the second raster expect    (count 1)
// A missing flag is false and a missing count 0; the attributes stand in the feature vector in
// the order of the list, bands in their order.
#pragma once

#include "interfaces/json.h"
#include "interfaces/raster.h"

#include <vector>

struct UsedAttributes {
    enum Flag { Count = 0, Mean = 1, Mean2 = 2, StdDev2 = 3, Compactness = 4, Rectangularity = 5, FlagCount = 6 };

    BYTE flags[FlagCount] = {};
    LONG bandCount = 0;
    LONG bandCount2 = 0;

    // E_POINTER for a NULL object; E_INVALIDARG when "SegmentAttributes" is missing, is no object,
    // holds a count outside 0..256 or selects no attribute. The selection is unchanged on failure.
    TOVI_PLATFORM_API HRESULT ReadFromJson(IJSONObject* definition);
    // The feature count: one per selected attribute, one per band for the band attributes.
    TOVI_PLATFORM_API LONG NumActiveCols() const;
};

class SegmentAttributes {
public:
    // Numbers the segments of segmentBlock into indexBlock (one signed 32-bit plane of the same
    // size): each pixel that belongs to a segment is valid and holds its segment's number, every
    // other pixel is invalid. E_POINTER for a NULL block, E_INVALIDARG for blocks of other sizes
    // or an index block of another type.
    TOVI_PLATFORM_API HRESULT CreateIndexBlockFromSegmentBlock(IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock,
                                                               LONG* count);
    // The same, leaving out (invalid, in no segment) every pixel whose inter-index (plane 0 of
    // interIndexBlock, of the same size, read as signed 32-bit) is valid and positive.
    TOVI_PLATFORM_API HRESULT CreateIntraIndexBlockFromSegmentBlock(IPixelBlock3* interIndexBlock,
                                                                    IPixelBlock3* segmentBlock,
                                                                    IPixelBlock3* indexBlock, LONG* count);
    // The attributes used selects of count segments numbered in indexBlock: segmentBlock gives the
    // bands of the segmented raster, secondBlock (NULL when used needs none) those of the second
    // raster, both of the index block's size. E_INVALIDARG for blocks of other sizes, band counts
    // below the selection's or an index outside 0 .. count - 1.
    TOVI_PLATFORM_API HRESULT Compute(IPixelBlock3* indexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* secondBlock,
                                      LONG count, const UsedAttributes& used);
    // The feature vector of segment i (UsedAttributes::NumActiveCols values); E_INVALIDARG for
    // an i outside the computed segments.
    TOVI_PLATFORM_API HRESULT GetActiveAttributes(LONG i, std::vector<double>* values) const;

private:
    HRESULT Number(IPixelBlock3* interIndexBlock, IPixelBlock3* segmentBlock, IPixelBlock3* indexBlock, LONG* count);

    LONG m_columns = 0;
    std::vector<double> m_attributes;  // m_columns per segment
};
