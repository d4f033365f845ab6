// The yardstick of the pipeline comparisons: A + B of two single-band 32-bit float rasters written
// to a tiled GeoTIFF by the plainest C++ loop over GDAL blocks (read both windows, add, write),
// with the creation options the library's raster workspace uses.
//
//     gdal_block_loop <a.tif> <b.tif> <out.tif>
#include <gdal.h>
#include <cpl_string.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int c_block = 256;

bool Sum(GDALDatasetH a, GDALDatasetH b, GDALDatasetH out)
{
    const int width = GDALGetRasterXSize(a), height = GDALGetRasterYSize(a);
    GDALRasterBandH bandA = GDALGetRasterBand(a, 1), bandB = GDALGetRasterBand(b, 1), bandOut = GDALGetRasterBand(out, 1);
    std::vector<float> x(c_block * c_block), y(c_block * c_block);
    for (int row = 0; row < height; row += c_block)
        for (int column = 0; column < width; column += c_block) {
            const int w = std::min(c_block, width - column), h = std::min(c_block, height - row);
            if (GDALRasterIO(bandA, GF_Read, column, row, w, h, x.data(), w, h, GDT_Float32, 0, 0) != CE_None ||
                GDALRasterIO(bandB, GF_Read, column, row, w, h, y.data(), w, h, GDT_Float32, 0, 0) != CE_None)
                return false;
            for (int i = 0; i < w * h; ++i)
                x[i] += y[i];
            if (GDALRasterIO(bandOut, GF_Write, column, row, w, h, x.data(), w, h, GDT_Float32, 0, 0) != CE_None)
                return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <a.tif> <b.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    GDALAllRegister();
    GDALDatasetH a = GDALOpen(argv[1], GA_ReadOnly), b = GDALOpen(argv[2], GA_ReadOnly);
    if (!a || !b)
        return 1;
    char** options = CSLTokenizeString("TILED=YES BLOCKXSIZE=256 BLOCKYSIZE=256 BIGTIFF=IF_SAFER");
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), argv[3], GDALGetRasterXSize(a), GDALGetRasterYSize(a),
                                  1, GDT_Float32, options);
    CSLDestroy(options);
    if (!out)
        return 1;
    double transform[6];
    if (GDALGetGeoTransform(a, transform) == CE_None)
        GDALSetGeoTransform(out, transform);
    GDALSetProjection(out, GDALGetProjectionRef(a));
    const bool done = Sum(a, b, out);
    GDALClose(out);
    GDALClose(b);
    GDALClose(a);
    return done ? 0 : 1;
}
