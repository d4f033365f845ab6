/*
 * Reads a raster's extent, cell size and dimensions into a RasterGrid and cuts windows and blocks
 * out of such grids. ReadBlockGrid builds on ReadRasterGrid, which builds on ReadMeanCellSize.
 * Results are gathered in locals and handed over only after the required calls succeed, so a
 * failed read leaves the caller's grid unchanged.
 */
#include "platform/raster/RasterGrid.h"

#include <algorithm>

GridWindow DataGrid::Clip(const GridWindow& window) const
{
    // On a grid of 100 x 80, the window {-5, 70, 20, 20} has its edges cut to 0..15 and 70..80,
    // which gives {0, 70, 15, 10}.
    const LONG x0 = std::max<LONG>(window.x, 0), y0 = std::max<LONG>(window.y, 0);
    const LONG x1 = std::min<LONG>(window.x + window.width, width), y1 = std::min<LONG>(window.y + window.height, height);
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

HRESULT ReadMeanCellSize(IRasterProps* props, IPnt** cellSize)
{
    if (!props || !cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    ComPtr<IPnt> read;
    HRESULT hr = props->MeanCellSize(read.Put());
    // A success that delivers no object is turned into a failure, so callers can use the cell size
    // after checking hr alone.
    if (SUCCEEDED(hr) && !read)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        *cellSize = read.Detach();
    return hr;
}

HRESULT ReadRasterGrid(IRasterProps* props, RasterGrid* grid, IEnvelope** envelope)
{
    if (!props || !grid)
        return E_POINTER;
    if (envelope)
        *envelope = nullptr;
    ComPtr<IEnvelope> extent;
    ComPtr<IPnt> cell;
    RasterGrid read;
    HRESULT hr = props->get_Extent(extent.Put());
    if (SUCCEEDED(hr))
        hr = ReadMeanCellSize(props, cell.Put());
    if (SUCCEEDED(hr) && !extent)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = extent->QueryCoords(&read.extent.XMin, &read.extent.YMin, &read.extent.XMax, &read.extent.YMax);
    if (SUCCEEDED(hr))
        hr = cell->QueryCoords(&read.cellX, &read.cellY);
    if (FAILED(hr))
        return hr;
    // A raster that answers its extent and cell size but not its size still has a cell size to read.
    if (FAILED(props->get_Width(&read.width)) || FAILED(props->get_Height(&read.height)))
        read.width = read.height = 0;
    *grid = read;
    if (envelope)
        *envelope = extent.Detach();
    return hr;
}

HRESULT ReadRasterGrid(IUnknown* raster, RasterGrid* grid)
{
    if (!raster)
        return E_POINTER;
    const ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    return props ? ReadRasterGrid(props.Get(), grid) : E_NOINTERFACE;
}

HRESULT ReadBlockGrid(IUnknown* raster, IPnt* topLeft, LONG width, LONG height, RasterGrid* grid)
{
    if (!topLeft)
        return E_POINTER;
    RasterGrid whole;
    double column = 0.0, row = 0.0;
    HRESULT hr = ReadRasterGrid(raster, &whole);
    if (SUCCEEDED(hr))
        hr = topLeft->QueryCoords(&column, &row);
    // Rows count downwards from the top: with cells of 30 and a top-left corner at (1000, 5000),
    // column 2 and row 3 put the block's corner at (1060, 4910).
    if (SUCCEEDED(hr))
        *grid = whole.Block(column, row, width, height);
    return hr;
}
