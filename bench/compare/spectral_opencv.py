"""OpenCV's side of the spectral comparison: every band of the raster read through GDAL, the bands
mixed by cv2.transform with the same N x N matrix on one thread (float arithmetic, halves rounded
to even and saturated to 8 bits), written as a tiled GeoTIFF like the library's.

    spectral_opencv.py <in.tif> <out.tif> w...
"""
import sys

import cv2
import numpy as np
from osgeo import gdal

sys.path.insert(0, sys.path[0])
from cases import TILED  # noqa: E402  (beside this file)

gdal.UseExceptions()
cv2.setNumThreads(0)


def main():
    source, output = sys.argv[1:3]
    dataset = gdal.Open(source)
    bands = dataset.RasterCount
    matrix = np.array([float(w) for w in sys.argv[3:]], dtype=np.float64).reshape(bands, bands)
    pixels = np.dstack([dataset.GetRasterBand(b + 1).ReadAsArray() for b in range(bands)])
    mixed = cv2.transform(pixels, matrix)
    out = gdal.GetDriverByName("GTiff").Create(output, dataset.RasterXSize, dataset.RasterYSize, bands,
                                              gdal.GDT_Byte, TILED)
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    for b in range(bands):
        out.GetRasterBand(b + 1).WriteArray(mixed[:, :, b])
    out = None


if __name__ == "__main__":
    main()
