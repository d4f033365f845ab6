// The segment-attribute engine: which attributes of the segments of a segmented raster make up a
// segment's feature vector.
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
