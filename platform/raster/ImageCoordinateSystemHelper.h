// The image coordinate system helper of a mosaic item (CLSID_ImageCoordinateSystemHelper): a
// pass-through that keeps the item's dataset and final raster and answers the dataset's own
// spatial reference as the item's image coordinate system. No sensor model lies behind it, so
// taking an item into image space changes none of its pixels, and the object id, complete name
// and image-space flag it is told play no part.
#pragma once

#include "interfaces/mosaic.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

class ImageCoordinateSystemHelper final
    : public PlatformObject<ImageCoordinateSystemHelper, IImageCoordinateSystemHelper> {
public:
    HRESULT putref_Dataset(IRasterDataset* dataset) override;
    HRESULT put_RasterID(LONG) override { return S_OK; }
    HRESULT put_CompleteName(BSTR) override { return S_OK; }
    HRESULT get_ImageCoordinateSystem(ISpatialReference** system) override;
    HRESULT put_InImageSpace(VARIANT_BOOL) override { return S_OK; }
    HRESULT get_Dataset(IRasterDataset** dataset) override;
    HRESULT putref_Raster(IRaster* raster) override;
    HRESULT get_Raster(IRaster** raster) override;

private:
    ComPtr<IRasterDataset> m_dataset;
    ComPtr<IRaster> m_raster;
};
