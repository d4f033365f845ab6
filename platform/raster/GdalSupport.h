// What the raster workspace needs of GDAL: one-time set-up of the drivers, owned dataset handles,
// and the mapping between GDAL's data types and the platform's pixel types. Loading the platform
// installs a quiet error handler: GDAL's messages never reach stderr, failures are answered as
// result codes.
#pragma once

#include "interfaces/dataset.h"
#include "platform/raster/RasterErrors.h"

#include <gdal.h>

#include <memory>
#include <string>

// The block cache GDAL keeps when GDAL_CACHEMAX does not say otherwise.
constexpr GIntBig c_defaultGdalCacheBytes = 64 * 1024 * 1024;
// Registers GDAL's drivers and sets the block cache, once per process.
void EnsureGdal();

struct GdalDatasetCloser {
    void operator()(GDALDatasetH dataset) const { GDALClose(dataset); }
};
using GdalDatasetPtr = std::unique_ptr<void, GdalDatasetCloser>;

// The GDAL data type that holds a pixel type (the sub-byte and signed 8-bit types as bytes);
// GDT_Unknown for PT_UNKNOWN.
GDALDataType GdalTypeOf(rstPixelType type);

// The pixel type of a band as GDAL holds it: its data type, with the signed-byte and NBITS
// metadata refining bytes. PT_UNKNOWN for types the platform has no pixel type for (64-bit
// integers).
rstPixelType PixelTypeOfBand(GDALRasterBandH band);

// How a GeoTIFF is laid out: its tiles and its compression (a storage definition's settings).
struct TiffLayout {
    LONG tileWidth = 256;
    LONG tileHeight = 256;
    toviRasterCompressionType compression = toviRasterCompressionUncompressed;
    LONG quality = 75;
};

// The creation options of a file raster of that driver holding pixelType (tiled GeoTIFF as
// layout says, BigTIFF where the file may pass 4 GiB; NBITS and signed-byte markers for the
// types GDAL keeps in bytes).
std::string CreationOptionsText(const std::string& driver, rstPixelType pixelType, const TiffLayout& layout = {});

// Whether every tile or strip of every band of an opened GeoTIFF lies inside its file: a file cut
// short after its directory was written opens, but its last blocks are gone.
bool TiffBlocksInsideFile(GDALDatasetH handle, const std::string& file);

// The driver name for a format given to the workspace: "TIFF" names GeoTIFF ("GTiff").
std::string GdalDriverName(const std::wstring& format);
