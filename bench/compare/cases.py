"""The comparison cases of compare.py. A case has a name, makes its inputs once (inputs(folder,
size) answers a dict of paths, reusing files already there), lists its contenders, names its
yardstick (the contender every ratio is taken to) and says how closely outputs must agree.

A contender's command(folder) answers (argv, output path): it runs in an empty folder of its own
and writes the raster that is compared there. Later cases add their peers (gdaldem, gdalwarp,
gdal_translate, OpenCV) the same way.
"""
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from osgeo import gdal

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3.11"  # Debian's, with numpy and GDAL's bindings
TILED = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"]


@dataclass
class Contender:
    name: str
    command: object  # folder -> (argv, output path)
    env: dict = field(default_factory=dict)


@dataclass
class Case:
    name: str
    inputs: object      # (folder, size) -> {name: path}
    contenders: object  # (build folder, inputs) -> [Contender]
    yardstick: str
    tolerance: float = 0.0


def float_raster(path, size, seed, rows_at_once=1024):
    """A size x size single-band 32-bit float tiled GeoTIFF of random values, written in strips so
    that its making needs little memory; kept when it exists already."""
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".partial.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(str(partial), size, size, 1, gdal.GDT_Float32, TILED)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0))
    reference = gdal.osr.SpatialReference()
    reference.ImportFromEPSG(32633)
    dataset.SetProjection(reference.ExportToWkt())
    generator = np.random.default_rng(seed)
    band = dataset.GetRasterBand(1)
    for row in range(0, size, rows_at_once):
        height = min(rows_at_once, size - row)
        band.WriteArray(generator.uniform(-1000.0, 1000.0, (height, size)).astype(np.float32), 0, row)
    dataset = None
    partial.rename(path)
    return path


def two_float_rasters(folder, size):
    return {"a": float_raster(folder / "a.tif", size, 1), "b": float_raster(folder / "b.tif", size, 2)}


def sum_contenders(build, inputs):
    a, b = str(inputs["a"]), str(inputs["b"])
    return [
        Contender("library", lambda f: ([str(build / "examples" / "arithmetic_chain"), a, b, str(f)], f / "sum.tif")),
        Contender("gdal loop", lambda f: ([str(build / "bench" / "gdal_block_loop"), a, b, str(f / "sum.tif")],
                                          f / "sum.tif")),
        Contender("numpy", lambda f: ([PYTHON, str(HERE / "sum_numpy.py"), a, b, str(f / "sum.tif")], f / "sum.tif")),
        Contender("gdal_calc", lambda f: ([PYTHON, "/usr/bin/gdal_calc.py", "--quiet", "-A", a, "-B", b,
                                           "--calc=A+B", "--type=Float32", "--outfile", str(f / "sum.tif")]
                                          + [f"--co={option}" for option in TILED], f / "sum.tif")),
    ]


ALL = [
    Case("sum", two_float_rasters, sum_contenders, yardstick="gdal loop"),
]

if __name__ == "__main__":
    sys.exit("run compare.py")
