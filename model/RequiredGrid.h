// The grid a read cannot go on without.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/RequireInterface.h"

// The extent and mean cell size of a raster's properties (no width or height). A property
// answered with success and nothing is a missing object: its debug line and E_POINTER, thrown, as
// every other failure of the reads is. answered, when given, receives the extent as answered.
inline RasterGrid RequiredGrid(IRasterProps* props, ComPtr<IEnvelope>* answered = nullptr)
{
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    ThrowIfFailed(props->get_Extent(extent.Put()));
    ThrowIfMissing(extent);
    ThrowIfFailed(props->MeanCellSize(cell.Put()));
    ThrowIfMissing(cell);
    RasterGrid grid;
    ThrowIfFailed(extent->QueryCoords(&grid.extent.XMin, &grid.extent.YMin, &grid.extent.XMax, &grid.extent.YMax));
    ThrowIfFailed(cell->QueryCoords(&grid.cellX, &grid.cellY));
    if (answered)
        *answered = extent;
    return grid;
}
