"""The numpy side of the remap and selection comparisons, on the whole array of a 16-bit GeoTIFF:
numpy.select over 20 ranges of 205 values from 0 onto 1 .. 20 ("select"), the same through a
lookup table and numpy.take ("take"), or 1 where numpy.isin finds one of 10 values ("isin");
everything else NoData (65535), written as a tiled GeoTIFF.

    remap_numpy.py select|take|isin <in.tif> <out.tif>
"""
import sys

import numpy as np
from osgeo import gdal

NODATA = 65535


def main(mode, source, target):
    dataset = gdal.Open(source)
    a = dataset.GetRasterBand(1).ReadAsArray()
    if mode == "select":
        conditions = [(a >= 205 * k) & (a < 205 * (k + 1)) for k in range(20)]
        result = np.select(conditions, [k + 1 for k in range(20)], NODATA).astype(np.uint16)
    elif mode == "take":
        table = np.full(65536, NODATA, np.uint16)
        for k in range(20):
            table[205 * k:205 * (k + 1)] = k + 1
        result = np.take(table, a)
    else:
        result = np.where(np.isin(a, [1000 + 300 * k for k in range(10)]), 1, NODATA).astype(np.uint16)
    out = gdal.GetDriverByName("GTiff").Create(target, a.shape[1], a.shape[0], 1, gdal.GDT_UInt16,
                                               ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"])
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    band = out.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(result)
    out = None


if __name__ == "__main__":
    main(*sys.argv[1:4])
