// The geographic-transformation helper of a mosaic read (CLSID_GeoTransformationHelper): it keeps
// the transformations and geographic system it is set up with and counts the pairs of spatial
// references that items are read between. Rasters project on their own, so nothing here changes
// a coordinate; the record lets a caller see which pairs a read met.
#pragma once

#include "interfaces/mosaic.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class GeoTransformationHelper final : public PlatformObject<GeoTransformationHelper, IGeoTransformationHelper> {
public:
    HRESULT Setup(IGeoTransformationOperationSet* transformations, ISpatialReference* geographic) override;
    // A pair met before (the same objects, or spatial references that are the same) is not
    // counted again.
    HRESULT AddPair(ISpatialReference* from, ISpatialReference* to, LONG flags) override;
    HRESULT get_PairCount(LONG* count) override;
    HRESULT get_Transformations(IGeoTransformationOperationSet** transformations) override;
    HRESULT get_GeographicCoordinateSystem(ISpatialReference** geographic) override;

private:
    struct Pair {
        ComPtr<ISpatialReference> from;
        ComPtr<ISpatialReference> to;
    };

    ComPtr<IGeoTransformationOperationSet> m_transformations;
    ComPtr<ISpatialReference> m_geographic;
    std::vector<Pair> m_pairs;
};
