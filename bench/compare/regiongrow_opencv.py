"""OpenCV's side of the region-grow comparison: the single-band raster read whole through GDAL,
each seed of the "SeedPoints" list flooded by floodFill on the original pixels (fixed range,
8-connected, the tolerance just below the threshold since the library compares strictly, inside
the square the seed's ring fences), its region painted with the seed's fill value or its own
value, later seeds over earlier ones; written to a tiled GeoTIFF. With "-" for the seeds the
raster is only read and written.

    regiongrow_opencv.py <in.tif> <seeds.json | -> <out.tif>
"""
import json
import math
import sys

import cv2
import numpy as np
from osgeo import gdal

sys.path.insert(0, sys.path[0])
from cases import TILED  # noqa: E402  (beside this file)

gdal.UseExceptions()
cv2.setNumThreads(0)
FLAGS = 8 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8)


def grow(image, out, seed, transform):
    x0, cell_x, _, y1, _, cell_y = transform
    cell_y = -cell_y
    column = math.floor((seed["geometry"]["x"] - x0) / cell_x)
    row = math.floor((y1 - seed["geometry"]["y"]) / cell_y)
    height, width = image.shape
    if not (0 <= column < width and 0 <= row < height):
        return
    reach = max(math.trunc(2.0 * seed["MaxGrowthRadius"] / (cell_x + cell_y) + 0.5), 1) - 1
    r0, r1 = max(row - reach, 0), min(row + reach, height - 1)
    c0, c1 = max(column - reach, 0), min(column + reach, width - 1)
    window = np.ascontiguousarray(image[r0:r1 + 1, c0:c1 + 1])
    mask = np.zeros((window.shape[0] + 2, window.shape[1] + 2), np.uint8)
    tolerance = math.ceil(seed["SimilarityThreshold"]) - 1
    cv2.floodFill(window, mask, (column - c0, row - r0), 0, tolerance, tolerance, FLAGS)
    fill = seed.get("FillValue", -1.0)
    value = image[row, column] if fill == -1.0 else int(fill)
    out[r0:r1 + 1, c0:c1 + 1][mask[1:-1, 1:-1] == 1] = value


def main():
    source, seeds, output = sys.argv[1:4]
    dataset = gdal.Open(source)
    image = dataset.GetRasterBand(1).ReadAsArray()
    out = image.copy()
    if seeds != "-":
        with open(seeds) as file:
            for seed in json.load(file):
                grow(image, out, seed, dataset.GetGeoTransform())
    result = gdal.GetDriverByName("GTiff").Create(output, image.shape[1], image.shape[0], 1, gdal.GDT_Byte, TILED)
    result.SetGeoTransform(dataset.GetGeoTransform())
    result.SetProjection(dataset.GetProjection())
    result.GetRasterBand(1).WriteArray(out)
    result = None


if __name__ == "__main__":
    main()
