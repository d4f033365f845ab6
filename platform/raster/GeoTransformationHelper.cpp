/*
 * Keeps what a caller hands over for reading back, and computes nothing from it. Setup replaces
 * the transformations and geographic system, AddPair extends a list it searches from the start,
 * and the getters report what is held at that moment. No order of calls is enforced.
 */
#include "platform/raster/GeoTransformationHelper.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>

HRESULT GeoTransformationHelper::Setup(IGeoTransformationOperationSet* transformations, ISpatialReference* geographic)
{
    // A repeated Setup replaces both objects but leaves the recorded pairs, so the count carries
    // on.
    m_transformations = ComPtr<IGeoTransformationOperationSet>(transformations);
    m_geographic = ComPtr<ISpatialReference>(geographic);
    return S_OK;
}

HRESULT GeoTransformationHelper::AddPair(ISpatialReference* from, ISpatialReference* to, LONG)
{
    return GuardedCall([&] {
        // Direction matters: after A to B, adding B to A makes the count 2, and A to B again
        // leaves it at 2.
        const bool known = std::any_of(m_pairs.begin(), m_pairs.end(), [&](const Pair& pair) {
            return IsSameSpatialReference(pair.from.Get(), from) && IsSameSpatialReference(pair.to.Get(), to);
        });
        if (!known)
            m_pairs.push_back(Pair{ComPtr<ISpatialReference>(from), ComPtr<ISpatialReference>(to)});
        return S_OK;
    });
}

HRESULT GeoTransformationHelper::get_PairCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_pairs.size());
    return S_OK;
}

HRESULT GeoTransformationHelper::get_Transformations(IGeoTransformationOperationSet** transformations)
{
    return GetOutObject(m_transformations, transformations);
}

HRESULT GeoTransformationHelper::get_GeographicCoordinateSystem(ISpatialReference** geographic)
{
    return GetOutObject(m_geographic, geographic);
}

TOVI_PLATFORM_CLASS(CLSID_GeoTransformationHelper, GeoTransformationHelper)
