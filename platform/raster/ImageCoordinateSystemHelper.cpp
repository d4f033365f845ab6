/*
 * Holds a dataset and a raster, set independently of each other. The coordinate system is not
 * stored: each request asks the current dataset, which must therefore be set first.
 */
#include "platform/raster/ImageCoordinateSystemHelper.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

HRESULT ImageCoordinateSystemHelper::putref_Dataset(IRasterDataset* dataset)
{
    m_dataset = ComPtr<IRasterDataset>(dataset);
    return S_OK;
}

HRESULT ImageCoordinateSystemHelper::get_ImageCoordinateSystem(ISpatialReference** system)
{
    if (!system)
        return E_POINTER;
    *system = nullptr;
    auto geo = QueryTo<IGeoDataset>(m_dataset.Get());
    // E_PENDING also answers for a dataset that does not offer IGeoDataset.
    return geo ? geo->get_SpatialReference(system) : E_PENDING;
}

HRESULT ImageCoordinateSystemHelper::get_Dataset(IRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    // An unset dataset gives E_PENDING here, while get_Raster leaves an unset raster to
    // GetOutObject.
    return m_dataset ? GetOutObject(m_dataset, dataset) : E_PENDING;
}

HRESULT ImageCoordinateSystemHelper::putref_Raster(IRaster* raster)
{
    m_raster = ComPtr<IRaster>(raster);
    return S_OK;
}

HRESULT ImageCoordinateSystemHelper::get_Raster(IRaster** raster) { return GetOutObject(m_raster, raster); }

TOVI_PLATFORM_CLASS(CLSID_ImageCoordinateSystemHelper, ImageCoordinateSystemHelper)
