// The clip filter (IClipFilter2): the geometries it holds are burnt into every block a raster
// reads, with GDAL's rasterizer on a byte grid of the block's cells placed by the raster's frame,
// and the pixels on the clipped side are marked invalid in every plane. A cell belongs to the
// geometry when its centre does (GDAL's default rule; a centre on an edge counts as inside), so a
// cell counts as inside or outside whole, never in part. Values are left as they are.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/PlatformObject.h"

#include <memory>
#include <vector>

class OGRPolygon;

class ClipFilter final : public PlatformObject<ClipFilter, IClipFilter2, IPixelFilter, IFramePixelFilter> {
public:
    ClipFilter();
    ~ClipFilter() override;

    HRESULT Add(IGeometry* geometry) override;
    HRESULT put_ClippingType(LONG type) override;
    HRESULT get_ClippingType(LONG* type) override;

    // E_NOTIMPL: without the frame of a raster the filter cannot place a block.
    HRESULT Filter(IPnt* topLeft, IPixelBlock* block) override;
    // E_INVALIDARG for a NULL argument; the failure of GDAL's rasterizer as E_FAIL. A frame
    // without cells changes nothing.
    HRESULT FilterOnFrame(IPnt* topLeft, IRasterProps* frame, IPixelBlock* block) override;

private:
    struct Cells;
    // *inside: one byte per cell of the block, non-zero where the cell's centre lies in an area.
    void BurnAreas(const Cells& cells, std::vector<unsigned char>* inside) const;

    std::vector<std::unique_ptr<OGRPolygon>> m_areas;
    LONG m_type = 1;
};
