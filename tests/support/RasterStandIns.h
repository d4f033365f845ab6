// Stand-ins for rasters a caller may hand over.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/PlatformObject.h"

// A caller's raster that answers IRaster and IRasterProps and does nothing: every operation is
// E_NOTIMPL until Derived gives it an answer.
template <class Derived>
class NothingRaster : public PlatformObject<Derived, IRaster, IRasterProps> {
public:
    HRESULT CreatePixelBlock(IPnt*, IPixelBlock**) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IPixelBlock*) override { return E_NOTIMPL; }
    HRESULT get_ResampleMethod(rstResamplingTypes*) override { return E_NOTIMPL; }
    HRESULT put_ResampleMethod(rstResamplingTypes) override { return E_NOTIMPL; }
    HRESULT get_Width(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Width(LONG) override { return E_NOTIMPL; }
    HRESULT get_Height(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Height(LONG) override { return E_NOTIMPL; }
    HRESULT get_PixelType(rstPixelType*) override { return E_NOTIMPL; }
    HRESULT put_PixelType(rstPixelType) override { return E_NOTIMPL; }
    HRESULT get_MapModel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_MapModel(LONG) override { return E_NOTIMPL; }
    HRESULT get_NoDataValue(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_NoDataValue(VARIANT) override { return E_NOTIMPL; }
    HRESULT MeanCellSize(IPnt**) override { return E_NOTIMPL; }
    HRESULT get_IsInteger(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_SpatialReference(ISpatialReference**) override { return E_NOTIMPL; }
    HRESULT put_SpatialReference(ISpatialReference*) override { return E_NOTIMPL; }
    HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }
    HRESULT put_Extent(IEnvelope*) override { return E_NOTIMPL; }
};

// An output raster of no pixels: the helper reads nothing for it (S_FALSE).
class RasterOfNoPixels final : public NothingRaster<RasterOfNoPixels> {
public:
    HRESULT get_Width(LONG* width) override { return *width = 0, S_OK; }
    HRESULT get_Height(LONG* height) override { return *height = 0, S_OK; }
};
