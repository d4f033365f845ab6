"""The numpy peer of the sum case: A + B of two single-band rasters, read whole through GDAL's
bindings, added by numpy and written as a tiled GeoTIFF like the library's.

usage: sum_numpy.py a.tif b.tif out.tif
"""
import sys

from osgeo import gdal

gdal.UseExceptions()


def main():
    first, second, output = sys.argv[1:4]
    a, b = gdal.Open(first), gdal.Open(second)
    total = a.GetRasterBand(1).ReadAsArray() + b.GetRasterBand(1).ReadAsArray()
    out = gdal.GetDriverByName("GTiff").Create(output, a.RasterXSize, a.RasterYSize, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"])
    out.SetGeoTransform(a.GetGeoTransform())
    out.SetProjection(a.GetProjection())
    out.GetRasterBand(1).WriteArray(total)
    out = None


if __name__ == "__main__":
    main()
