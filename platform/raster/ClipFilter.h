// The clip filter (IClipFilter2): the geometries it holds are burnt into every block a raster
// reads, with GDAL's rasterizer on a byte grid of the block's cells placed by the raster's frame,
// and the pixels on the clipped side are marked invalid in every plane. A cell belongs to the
// geometry when its centre does (GDAL's default rule; a centre on an edge counts as inside), so a
// cell counts as inside or outside whole, never in part. Values are left as they are.
#pragma once

#include "interfaces/dataset.h"
#include "platform/geometry/Polycurve.h"
#include "platform/win/PlatformObject.h"

#include <vector>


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
    // Cells of a frame in map coordinates: the upper-left corner, the cell size and the count.
    struct Cells {
        double left = 0;
        double top = 0;
        double cellX = 0;
        double cellY = 0;
        LONG width = 0;
        LONG height = 0;
        bool operator==(const Cells&) const = default;
    };
    // *inside: one byte per cell of the block, non-zero where the cell's centre lies in an area.
    void BurnAreas(const Cells& cells, std::vector<unsigned char>* inside) const;

    // The rings of each geometry added, as given (their area follows the even-odd rule).
    std::vector<PointParts> m_areas;
    LONG m_type = 1;
    // The working cells of the last block, kept so that a run of same-sized blocks allocates
    // nothing: one byte per cell, and the kept cells packed as a mask.
    std::vector<unsigned char> m_inside;
    std::vector<BYTE> m_kept;
    // The burnt cells of the last row of blocks across the frame.
    std::vector<unsigned char> m_strip;
    Cells m_stripCells;
    bool m_stripBurnt = false;
};
