#include "platform/raster/GdalBlockIo.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

bool ItemIs(GDALMajorObjectH object, const char* name, const char* value)
{
    const char* item = GDALGetMetadataItem(object, name, "IMAGE_STRUCTURE");
    return item && EQUAL(item, value);
}

bool IsGeoTiff(GDALDatasetH dataset)
{
    GDALDriverH driver = GDALGetDatasetDriver(dataset);
    return driver && std::string(GDALGetDriverShortName(driver)) == "GTiff";
}

void CopyRows(const unsigned char* from, size_t fromLine, unsigned char* to, size_t toLine, size_t rowBytes,
              int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(to + y * toLine, from + y * fromLine, rowBytes);
}

}  // namespace

GdalBlockIo::GdalBlockIo(GDALDatasetH dataset, GDALRasterBandH band, GDALDataType type)
    : m_rasterWidth(GDALGetRasterBandXSize(band)), m_rasterHeight(GDALGetRasterBandYSize(band)),
      m_pixelSize(static_cast<size_t>(GDALGetDataTypeSizeBytes(type)))
{
    GDALGetBlockSize(band, &m_blockWidth, &m_blockHeight);
    // A block of pixel-interleaved bands is written with the other bands' blocks, which GDAL
    // takes from its cache; blocks of fewer bits than their type are packed and unpacked through
    // a block buffer of the driver's own.
    const bool served = IsGeoTiff(dataset) && GDALGetRasterDataType(band) == type &&
                        (GDALGetRasterCount(dataset) == 1 || ItemIs(dataset, "INTERLEAVE", "BAND")) &&
                        !GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE") && m_blockWidth > 0 &&
                        m_blockHeight > 0;
    // Past the cache a compressed block read twice would be decoded twice: such a file is read
    // through the cache, which keeps the decoded block for the next reader.
    const char* compression = GDALGetMetadataItem(dataset, "COMPRESSION", "IMAGE_STRUCTURE");
    m_reads = served && (!compression || EQUAL(compression, "NONE"));
    m_writes = served && GDALGetAccess(dataset) == GA_Update;
}

GdalBlockIo GdalBlockIo::MaskWriter(GDALDatasetH dataset, GDALRasterBandH mask)
{
    GdalBlockIo io(dataset, mask, GDT_Byte);
    io.m_reads = false;
    io.m_writes = IsGeoTiff(dataset) && GDALGetRasterDataType(mask) == GDT_Byte &&
                  GDALGetAccess(dataset) == GA_Update && io.m_blockWidth > 0 && io.m_blockHeight > 0;
    return io;
}

bool GdalBlockIo::IsBlock(const GridWindow& window) const
{
    return window.x % m_blockWidth == 0 && window.y % m_blockHeight == 0 && window.x >= 0 && window.y >= 0 &&
           window.width == std::min(m_blockWidth, m_rasterWidth - window.x) &&
           window.height == std::min(m_blockHeight, m_rasterHeight - window.y);
}

std::optional<CPLErr> GdalBlockIo::Transfer(GDALRWFlag direction, GDALRasterBandH handle, const GridWindow& window,
                                            void* values, size_t lineBytes)
{
    if (!(direction == GF_Read ? m_reads : m_writes) || !IsBlock(window))
        return std::nullopt;
    GDALRasterBand* band = GDALRasterBand::FromHandle(handle);
    const int column = window.x / m_blockWidth, row = window.y / m_blockHeight;
    if (GDALRasterBlock* held = band->TryGetLockedBlockRef(column, row)) {
        held->DropLock();
        return std::nullopt;
    }
    const size_t blockLine = static_cast<size_t>(m_blockWidth) * m_pixelSize;
    const bool edge = window.width < m_blockWidth || window.height < m_blockHeight;
    // A driver leaves the buffer of a block it writes as it was: the cache keeps that buffer on as
    // the block's clean copy once flushed.
    if (!edge && lineBytes == blockLine)
        return direction == GF_Read ? band->ReadBlock(column, row, values) : band->WriteBlock(column, row, values);
    const size_t rowBytes = static_cast<size_t>(window.width) * m_pixelSize;
    auto* caller = static_cast<unsigned char*>(values);
    m_scratch.resize(blockLine * static_cast<size_t>(m_blockHeight));
    if (direction == GF_Read) {
        const CPLErr error = band->ReadBlock(column, row, m_scratch.data());
        if (error == CE_None)
            CopyRows(m_scratch.data(), blockLine, caller, lineBytes, rowBytes, window.height);
        return error;
    }
    // What lies past the raster's edge is padding in the file: zeros, whatever the scratch held.
    if (edge)
        std::fill(m_scratch.begin(), m_scratch.end(), 0);
    CopyRows(caller, lineBytes, m_scratch.data(), blockLine, rowBytes, window.height);
    return band->WriteBlock(column, row, m_scratch.data());
}
