// Reads and writes of single blocks of a GeoTIFF band straight between the caller's buffer and
// the file, past GDAL's block cache. Through the cache each block would be copied into a cache
// block and out again, and blocks written would wait there, dirty, until evicted or flushed:
// the cache would fill with them and its pages would be faulted in anew for every file written.
//
// Only a window that is exactly one block of the band's grid (clipped at the raster's edge) goes
// past the cache, and only while the cache holds nothing of that block: a block GDAL holds, read
// before or written in part, is read and written through the cache, which stays its one copy.
// A compressed file is read through the cache, so that a block read twice is decoded once.
#pragma once

#include "platform/raster/Resampling.h"

#include <gdal.h>

#include <optional>
#include <vector>

class GdalBlockIo {
public:
    // For band of dataset, transferred as values of type. Only a band of a GeoTIFF whose blocks
    // hold it alone (one band, or bands stored apart) and hold whole bytes of type is served.
    GdalBlockIo(GDALDatasetH dataset, GDALRasterBandH band, GDALDataType type);

    // For the mask of a GeoTIFF open for update: whole blocks of bytes are written past the cache
    // (the driver packs them to bits as it would from a cached block); reads keep to the cache.
    static GdalBlockIo MaskWriter(GDALDatasetH dataset, GDALRasterBandH mask);

    // Leaves every write to the cache: a lossy codec would change a block's values as it goes to
    // the file, which a block kept in the cache is spared until it is flushed.
    void KeepWritesCached() { m_writes = false; }

    // Reads or writes window of band (rows of values lineBytes apart) when the direct path serves
    // it: GDAL's result then, nothing when the caller is to go through the cache.
    std::optional<CPLErr> Transfer(GDALRWFlag direction, GDALRasterBandH band, const GridWindow& window,
                                   void* values, size_t lineBytes);

private:
    bool m_reads = false;
    bool m_writes = false;
    int m_blockWidth = 0;
    int m_blockHeight = 0;
    int m_rasterWidth = 0;
    int m_rasterHeight = 0;
    size_t m_pixelSize = 0;
    // A whole block, for windows at the raster's edge and rows spaced unlike the block's; kept
    // from call to call.
    std::vector<unsigned char> m_scratch;

    // Whether window is one block of the band's grid, clipped at the raster's edge.
    bool IsBlock(const GridWindow& window) const;
};
