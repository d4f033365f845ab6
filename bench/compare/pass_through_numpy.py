"""numpy's side of the python case: a single-band raster copied block by block (256 x 256 windows
read as arrays through GDAL's bindings and written back), NoData kept, to a tiled GeoTIFF like
the library's.

    pass_through_numpy.py <in.tif> <out.tif>
"""
import sys

from osgeo import gdal

sys.path.insert(0, sys.path[0])
from cases import TILED  # noqa: E402  (beside this file)

gdal.UseExceptions()
BLOCK = 256


def main():
    source, output = sys.argv[1:3]
    dataset = gdal.Open(source)
    band = dataset.GetRasterBand(1)
    out = gdal.GetDriverByName("GTiff").Create(output, dataset.RasterXSize, dataset.RasterYSize, 1,
                                              band.DataType, TILED)
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    target = out.GetRasterBand(1)
    if band.GetNoDataValue() is not None:
        target.SetNoDataValue(band.GetNoDataValue())
    for row in range(0, dataset.RasterYSize, BLOCK):
        height = min(BLOCK, dataset.RasterYSize - row)
        for column in range(0, dataset.RasterXSize, BLOCK):
            width = min(BLOCK, dataset.RasterXSize - column)
            target.WriteArray(band.ReadAsArray(column, row, width, height), column, row)
    out = None


if __name__ == "__main__":
    main()
