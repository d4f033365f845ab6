"""OpenCV's side of the filter comparisons: the whole single-band raster read through GDAL, filtered
by filter2D (the convolution case's 3 x 3 kernel) or boxFilter (3 x 3 mean) on one thread, and
written as a tiled GeoTIFF like the library's.

    filter_opencv.py <convolution|focal> <in.tif> <out.tif>
"""
import sys

import cv2
import numpy as np
from osgeo import gdal

sys.path.insert(0, sys.path[0])
from cases import CONVOLUTION_KERNEL, TILED  # noqa: E402  (beside this file)

gdal.UseExceptions()
cv2.setNumThreads(0)


def main():
    mode, source, output = sys.argv[1:4]
    dataset = gdal.Open(source)
    values = dataset.GetRasterBand(1).ReadAsArray()
    if mode == "convolution":
        kernel = np.array(CONVOLUTION_KERNEL, dtype=np.float64).reshape(3, 3)
        filtered = cv2.filter2D(values, -1, kernel, borderType=cv2.BORDER_REPLICATE)
    else:
        filtered = cv2.boxFilter(values, -1, (3, 3), normalize=True, borderType=cv2.BORDER_REPLICATE)
    out = gdal.GetDriverByName("GTiff").Create(output, dataset.RasterXSize, dataset.RasterYSize, 1,
                                              gdal.GDT_Float32, TILED)
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    out.GetRasterBand(1).WriteArray(filtered)
    out = None


if __name__ == "__main__":
    main()
