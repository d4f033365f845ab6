"""OpenCV's side of the mean-shift comparison: the RGB raster read through GDAL in blocks of 256 x
256, each filtered by pyrMeanShiftFiltering (sp 7, sr 6.5, no pyramid, at most 100 iterations)
on its window grown by 128 pixels on every side (clipped to the raster), as the library's
segmentation sees it, on one thread; the block's part written to a tiled GeoTIFF.

    meanshift_opencv.py <in.tif> <out.tif>
"""
import sys

import cv2
import numpy as np
from osgeo import gdal

sys.path.insert(0, sys.path[0])
from cases import TILED  # noqa: E402  (beside this file)

gdal.UseExceptions()
cv2.setNumThreads(0)
BLOCK, FRAME = 256, 128


def main():
    source, output = sys.argv[1:3]
    dataset = gdal.Open(source)
    width, height = dataset.RasterXSize, dataset.RasterYSize
    out = gdal.GetDriverByName("GTiff").Create(output, width, height, 3, gdal.GDT_Byte, TILED)
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    criteria = (cv2.TERM_CRITERIA_MAX_ITER + cv2.TERM_CRITERIA_EPS, 100, 1)
    for y in range(0, height, BLOCK):
        for x in range(0, width, BLOCK):
            x0, y0 = max(x - FRAME, 0), max(y - FRAME, 0)
            x1, y1 = min(x + BLOCK + FRAME, width), min(y + BLOCK + FRAME, height)
            window = np.dstack([dataset.GetRasterBand(b).ReadAsArray(x0, y0, x1 - x0, y1 - y0) for b in (1, 2, 3)])
            filtered = cv2.pyrMeanShiftFiltering(np.ascontiguousarray(window), 7, 6.5, maxLevel=0, termcrit=criteria)
            w, h = min(BLOCK, width - x), min(BLOCK, height - y)
            for b in range(3):
                out.GetRasterBand(b + 1).WriteArray(filtered[y - y0:y - y0 + h, x - x0:x - x0 + w, b], x, y)
    out = None


if __name__ == "__main__":
    main()
