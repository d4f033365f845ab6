"""The numpy peer of the sum case: A + B of two single-band rasters, read whole through GDAL's
bindings, added by numpy where neither holds its NoData (NoData -9999 elsewhere) and written as a
tiled GeoTIFF like the library's.

usage: sum_numpy.py a.tif b.tif out.tif
"""
import sys

from osgeo import gdal

gdal.UseExceptions()

NODATA = -9999.0


def main():
    first, second, output = sys.argv[1:4]
    a, b = gdal.Open(first), gdal.Open(second)
    first, second = a.GetRasterBand(1), b.GetRasterBand(1)
    x, y = first.ReadAsArray(), second.ReadAsArray()
    total = x + y
    total[(x == first.GetNoDataValue()) | (y == second.GetNoDataValue())] = NODATA
    out = gdal.GetDriverByName("GTiff").Create(output, a.RasterXSize, a.RasterYSize, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"])
    out.SetGeoTransform(a.GetGeoTransform())
    out.SetProjection(a.GetProjection())
    out.GetRasterBand(1).SetNoDataValue(NODATA)
    out.GetRasterBand(1).WriteArray(total)
    out = None


if __name__ == "__main__":
    main()
