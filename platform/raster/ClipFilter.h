// The clip filter (IClipFilter2): the geometries it holds are burnt into every block a raster
// reads, with GDAL's rasterizer on a byte grid of the block's cells placed by the raster's frame,
// and the pixels on the clipped side are marked invalid in every plane. A cell belongs to the
// geometry when its centre does (GDAL's default rule; a centre on an edge counts as inside), so a
// cell counts as inside or outside whole, never in part. Values are left as they are.
//
// A block that no edge comes near lies wholly on one side; it is marked without burning, and a
// block the filter clears whole is known before the raster reads it (IFrameFilterCover), so that
// the raster spares the read. The raster places each block through IPixelFilter2 before Filter.
#pragma once

#include "interfaces/dataset.h"
#include "platform/geometry/Polycurve.h"
#include "platform/raster/PixelFilterFrame.h"
#include "platform/raster/PolygonRasterizer.h"
#include "platform/raster/Raster.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class OGREnvelope;

class ClipFilter final
    : public PlatformObject<ClipFilter, IClipFilter2, IPixelFilter2, IFrameFilterCover> {
public:
    ClipFilter();
    ~ClipFilter() override;

    HRESULT Add(IGeometry* geometry) override;
    HRESULT put_ClippingType(LONG type) override;
    HRESULT get_ClippingType(LONG* type) override;

    // The block where SetFrame and SetBlock placed it (topLeft is not needed): E_PENDING before
    // they were called, E_INVALIDARG for a block of another size; the failure of GDAL's
    // rasterizer as E_FAIL. A frame without cells changes nothing.
    HRESULT Filter(IPnt* topLeft, IPixelBlock* block) override;
    HRESULT SetFrame(LONG width, LONG height, IEnvelope* extent) override { return m_frame.SetFrame(width, height, extent); }
    HRESULT SetBlock(IPnt* topLeft, LONG width, LONG height) override { return m_frame.SetBlock(topLeft, width, height); }
    // S_OK for a block whose every cell lies on the clipped side; S_FALSE otherwise.
    HRESULT ClearsWholeBlock(IPnt* topLeft, IRasterProps* frame, LONG width, LONG height) override;

private:
    // Cells of a frame in map coordinates.
    using Cells = RasterGrid;
    // Where a block's cells lie: some on each side (or not known without burning), all inside,
    // all outside.
    enum class Side { Both, Inside, Outside };

    // The cells of the block the frame places, the same rows across the frame and the block's
    // first column; S_FALSE for a frame or block without cells.
    static HRESULT CellsOf(const PixelFilterFrame& frame, Cells* cells, Cells* across, double* column);
    Side SideOfCells(const Cells& cells);
    // The rings as they are for points in bounds (even-odd), with only the edges that reach into
    // its rows and columns; the rings of the rows are kept for the blocks of the same rows.
    std::vector<std::vector<WKSPoint>> RingsNear(const OGREnvelope& bounds);
    // The same, kept for the cells of the last block asked.
    Side SideOf(const Cells& cells);
    // *inside: one byte per cell of the block, non-zero where the cell's centre lies in an area.
    void BurnAreas(const Cells& cells, std::vector<unsigned char>* inside);
    // The block's burnt cells, one byte each, rows *stride bytes apart: in the strip burnt with
    // the run of blocks to its right that lie on both sides too (kept for those blocks), or, for a
    // block off the frame's columns, in m_inside.
    const unsigned char* BurnBlock(const Cells& cells, const Cells& across, double column, size_t* stride);

    // Where the next block to filter lies.
    PixelFilterFrame m_frame;
    // The rings of each geometry added, as given (their area follows the even-odd rule).
    std::vector<PointParts> m_areas;
    LONG m_type = 1;
    // The rings of the last rows asked.
    std::vector<std::vector<WKSPoint>> m_rowRings;
    double m_rowMinY = 0;
    double m_rowMaxY = 0;
    bool m_rowKnown = false;
    // The side of the last block asked.
    Cells m_sideCells;
    Side m_side = Side::Both;
    bool m_sideKnown = false;
    // The working cells of the last block, kept so that a run of same-sized blocks allocates
    // nothing: one byte per cell (for a block off the frame's columns), and the kept cells packed
    // as a mask.
    std::vector<unsigned char> m_inside;
    std::vector<BYTE> m_kept;
    // The burnt cells of the last run of blocks, from column m_stripColumn of the frame on.
    std::vector<unsigned char> m_strip;
    Cells m_stripCells;
    LONG m_stripColumn = 0;
    bool m_stripBurnt = false;
};
