// The grid of cells a raster lies on, and the one reader of it from a raster's properties.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

#include <cstddef>

// A north-up grid of cells in map units: its outer bounds, the size of a cell (positive) and the
// number of columns and rows. A grid is made from its top-left corner (the bounds follow from the
// cells) or over its bounds (the cells follow from the bounds), so that the two always agree; a
// raster's own grid holds what the raster reports. It has no brace form: six numbers of a corner
// would brace into the bounds' fields and still compile.
struct RasterGrid {
    WKSEnvelope extent{};
    double cellX = 0.0;
    double cellY = 0.0;
    LONG width = 0;
    LONG height = 0;

    RasterGrid() = default;
    static RasterGrid FromCorner(double left, double top, double cellX, double cellY, LONG width, LONG height)
    {
        return RasterGrid({left, top - height * cellY, left + width * cellX, top}, cellX, cellY, width, height);
    }
    static RasterGrid Over(const WKSEnvelope& extent, LONG width, LONG height)
    {
        return RasterGrid(extent, (extent.XMax - extent.XMin) / width, (extent.YMax - extent.YMin) / height, width,
                          height);
    }

    double Left() const { return extent.XMin; }
    double Top() const { return extent.YMax; }
    // The grid of width x height cells whose top-left cell is (column, row) of this one.
    RasterGrid Block(double column, double row, LONG blockWidth, LONG blockHeight) const
    {
        return FromCorner(extent.XMin + column * cellX, extent.YMax - row * cellY, cellX, cellY, blockWidth,
                          blockHeight);
    }

    bool operator==(const RasterGrid& other) const
    {
        return extent.XMin == other.extent.XMin && extent.YMin == other.extent.YMin &&
               extent.XMax == other.extent.XMax && extent.YMax == other.extent.YMax && cellX == other.cellX &&
               cellY == other.cellY && width == other.width && height == other.height;
    }

private:
    RasterGrid(const WKSEnvelope& bounds, double cellWidth, double cellHeight, LONG columns, LONG rows)
        : extent(bounds), cellX(cellWidth), cellY(cellHeight), width(columns), height(rows)
    {
    }
};

// A window of a grid, in cells.
struct GridWindow {
    LONG x = 0;
    LONG y = 0;
    LONG width = 0;
    LONG height = 0;

    bool IsEmpty() const { return width <= 0 || height <= 0; }
    size_t CellCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// A grid in a spatial reference: the data's own grid (made from its corner), or the frame a raster
// reads onto (width x height cells over its extent).
struct DataGrid : RasterGrid {
    ComPtr<ISpatialReference> spatialReference;

    // The part of window that lies on the grid.
    GridWindow Clip(const GridWindow& window) const;
};

// The mean cell size a raster reports: the failure of MeanCellSize, E_FAIL for one reported as
// NULL.
TOVI_PLATFORM_API HRESULT ReadMeanCellSize(IRasterProps* props, IPnt** cellSize);
// The grid a raster reports: its extent, mean cell size, width and height (0 x 0 when the raster
// answers no size); with extent, also the envelope the extent was read from (for a caller that
// changes and puts it back). The failure of the first property that fails, E_FAIL for an extent
// or cell size reported as NULL.
TOVI_PLATFORM_API HRESULT ReadRasterGrid(IRasterProps* props, RasterGrid* grid, IEnvelope** extent = nullptr);
// The same through the raster's IRasterProps: E_NOINTERFACE for a raster without them.
TOVI_PLATFORM_API HRESULT ReadRasterGrid(IUnknown* raster, RasterGrid* grid);
// The grid of the block of width x height cells at topLeft (column, row) of raster.
TOVI_PLATFORM_API HRESULT ReadBlockGrid(IUnknown* raster, IPnt* topLeft, LONG width, LONG height, RasterGrid* grid);
