#include "platform/raster/GdalSupport.h"

#include "platform/raster/GdalFileGuards.h"

#include "platform/win/winbase.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// GDAL's messages never reach stderr from the platform's process: failures are answered as
// result codes, and the last message stays in CPLGetLastErrorMsg.
[[maybe_unused]] const bool quietErrors = (CPLSetErrorHandler(CPLQuietErrorHandler), true);

}  // namespace

void EnsureGdal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        InstallGdalFileGuards();
        // GDAL's block cache defaults to a share of the machine's memory, so that saving a large
        // raster would keep that much of it in written blocks; rasters are read and written here
        // a row of blocks at a time, which a small cache holds. GDAL_CACHEMAX, when set, decides.
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr))
            GDALSetCacheMax64(c_defaultGdalCacheBytes);
    });
}

GDALDataType GdalTypeOf(rstPixelType type)
{
    switch (type) {
    case PT_U1:
    case PT_U2:
    case PT_U4:
    case PT_UCHAR:
    case PT_CHAR:
        return GDT_Byte;
    case PT_USHORT:
        return GDT_UInt16;
    case PT_SHORT:
        return GDT_Int16;
    case PT_ULONG:
        return GDT_UInt32;
    case PT_LONG:
        return GDT_Int32;
    case PT_FLOAT:
        return GDT_Float32;
    case PT_DOUBLE:
        return GDT_Float64;
    case PT_COMPLEX:
        return GDT_CFloat32;
    case PT_DCOMPLEX:
        return GDT_CFloat64;
    case PT_CSHORT:
        return GDT_CInt16;
    case PT_CLONG:
        return GDT_CInt32;
    default:
        return GDT_Unknown;
    }
}

namespace {

rstPixelType ByteType(GDALRasterBandH band)
{
    const char* pixelType = GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
    if (pixelType && std::strcmp(pixelType, "SIGNEDBYTE") == 0)
        return PT_CHAR;
    const char* nbits = GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE");
    const int bits = nbits ? std::atoi(nbits) : 8;
    return bits == 1 ? PT_U1 : bits == 2 ? PT_U2 : bits <= 4 ? PT_U4 : PT_UCHAR;
}

}  // namespace

rstPixelType PixelTypeOfBand(GDALRasterBandH band)
{
    switch (GDALGetRasterDataType(band)) {
    case GDT_Byte:
        return ByteType(band);
    case GDT_UInt16:
        return PT_USHORT;
    case GDT_Int16:
        return PT_SHORT;
    case GDT_UInt32:
        return PT_ULONG;
    case GDT_Int32:
        return PT_LONG;
    case GDT_Float32:
        return PT_FLOAT;
    case GDT_Float64:
        return PT_DOUBLE;
    case GDT_CFloat32:
        return PT_COMPLEX;
    case GDT_CFloat64:
        return PT_DCOMPLEX;
    case GDT_CInt16:
        return PT_CSHORT;
    case GDT_CInt32:
        return PT_CLONG;
    default:
        return PT_UNKNOWN;
    }
}

std::string CreationOptionsText(const std::string& driver, rstPixelType pixelType, const TiffLayout& layout)
{
    if (driver != "GTiff")
        return {};
    std::string options = "TILED=YES BLOCKXSIZE=" + std::to_string(layout.tileWidth) +
                          " BLOCKYSIZE=" + std::to_string(layout.tileHeight) + " BIGTIFF=IF_SAFER";
    switch (layout.compression) {
    case toviRasterCompressionLossless:
        // The fastest deflate level: a cache is written to be read soon, not to be archived.
        options += " COMPRESS=DEFLATE ZLEVEL=1";
        break;
    case toviRasterCompressionJPEG:
        options += " COMPRESS=JPEG JPEG_QUALITY=" + std::to_string(layout.quality);
        break;
    default:
        break;
    }
    switch (pixelType) {
    case PT_U1:
        return options + " NBITS=1";
    case PT_U2:
        return options + " NBITS=2";
    case PT_U4:
        return options + " NBITS=4";
    case PT_CHAR:
        return options + " PIXELTYPE=SIGNEDBYTE";
    default:
        return options;
    }
}

std::string GdalDriverName(const std::wstring& format)
{
    const std::string name = WideToUtf8(format);
    if (EQUAL(name.c_str(), "TIFF") || EQUAL(name.c_str(), "GTiff"))
        return "GTiff";
    return name;
}

bool TiffBlocksInsideFile(GDALDatasetH handle, const std::string& file)
{
    GDALDriverH driver = GDALGetDatasetDriver(handle);
    if (!driver || std::string(GDALGetDriverShortName(driver)) != "GTiff")
        return true;
    VSIStatBufL status;
    if (VSIStatL(file.c_str(), &status) != 0)
        return false;
    const auto size = static_cast<unsigned long long>(status.st_size);
    for (int b = 1; b <= GDALGetRasterCount(handle); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(handle, b);
        int blockWidth = 0, blockHeight = 0;
        GDALGetBlockSize(band, &blockWidth, &blockHeight);
        if (blockWidth < 1 || blockHeight < 1)
            return false;
        const int columns = (GDALGetRasterXSize(handle) + blockWidth - 1) / blockWidth;
        const int rows = (GDALGetRasterYSize(handle) + blockHeight - 1) / blockHeight;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const std::string key = std::to_string(x) + "_" + std::to_string(y);
                const char* offset = GDALGetMetadataItem(band, ("BLOCK_OFFSET_" + key).c_str(), "TIFF");
                const char* bytes = GDALGetMetadataItem(band, ("BLOCK_SIZE_" + key).c_str(), "TIFF");
                // A block never written (sparse) has neither: it reads as zeros, not past the end.
                if (offset && bytes && std::strtoull(offset, nullptr, 10) + std::strtoull(bytes, nullptr, 10) > size)
                    return false;
            }
    }
    return true;
}
