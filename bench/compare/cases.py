"""The comparison cases of compare.py. A case has a name, makes its inputs once (inputs(folder,
size) answers a dict of paths, reusing files already there), lists its contenders, names its
yardstick (the contender every ratio is taken to) and says how closely outputs must agree.

A contender's command(folder) answers (argv, output path): it runs in an empty folder of its own
and writes the raster that is compared there. Later cases add their peers (gdaldem, gdalwarp,
gdal_translate, OpenCV) the same way.
"""
import json
import math
import os
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from osgeo import gdal, osr

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3.11"  # Debian's, with numpy and GDAL's bindings
TILED = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"]


@dataclass
class Contender:
    name: str
    command: object  # folder -> (argv, output path)
    env: dict = field(default_factory=dict)
    # Brings the contender's output values (a float64 array) to the other contenders' scale
    # before they are compared; None: as they are.
    normalise: object = None
    # False for a contender timed beside the others but computing something else (the plain read
    # a function is measured against): its output is not compared.
    compared: bool = True


@dataclass
class Case:
    name: str
    inputs: object      # (folder, size) -> {name: path}
    contenders: object  # (build folder, inputs) -> [Contender]
    yardstick: str
    tolerance: float = 0.0
    # Cells left out of the agreement on every side (the ring a 3 x 3 neighbourhood cannot fill,
    # which each tool leaves NoData its own way), and the period of angular outputs.
    ring: int = 0
    period: float = 0.0
    # inputs -> cells(row, height): the cells of those rows whose outputs are compared (None: all).
    cells: object = None
    # Set for every contender: by default all of them run with the GDAL block cache the library
    # sets for itself, so that none is measured filling a larger cache than the others.
    env: dict = field(default_factory=lambda: {"GDAL_CACHEMAX": "64"})


NODATA = -9999.0


def generated_raster(path, size, rows, no_data=None, rows_at_once=1024, data_type=gdal.GDT_Float32):
    """A size x size single-band tiled GeoTIFF (32-bit float unless data_type says otherwise) on
    10 m cells whose rows come from rows(first row, height), with the NoData given, written in
    strips so that its making needs little memory; kept when it exists already."""
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".partial.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(str(partial), size, size, 1, data_type, TILED)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0))
    reference = gdal.osr.SpatialReference()
    reference.ImportFromEPSG(32633)
    dataset.SetProjection(reference.ExportToWkt())
    band = dataset.GetRasterBand(1)
    if no_data is not None:
        band.SetNoDataValue(no_data)
    for row in range(0, size, rows_at_once):
        band.WriteArray(rows(row, min(rows_at_once, size - row)), 0, row)
    dataset = None
    partial.rename(path)
    return path


def float_raster(path, size, seed):
    """Random values, NoData (-9999) in about one cell in a hundred."""
    generator = np.random.default_rng(seed)

    def rows(row, height):
        values = generator.uniform(-1000.0, 1000.0, (height, size))
        values[generator.random((height, size)) < 0.01] = NODATA
        return values
    return generated_raster(path, size, rows, NODATA)


def two_float_rasters(folder, size):
    return {"a": float_raster(folder / "a.tif", size, 1), "b": float_raster(folder / "b.tif", size, 2)}


def registry_of(build):
    """The environment of a client that finds the library through the registry: a registry file
    of the build's own, in which the build's library is registered, so that the client runs the
    build under test whatever the user's registry names."""
    registry = build / "compare-registry"
    environment = dict(os.environ, TOVI_REGISTRY_FILE=str(registry))
    subprocess.run([str(build / "platform" / "tovi-register"), str(build / "libtoviVelloset.so")], env=environment,
                   check=True, stdout=subprocess.DEVNULL)
    return {"TOVI_REGISTRY_FILE": str(registry)}


def sum_contenders(build, inputs):
    a, b = str(inputs["a"]), str(inputs["b"])
    return [
        Contender("library", lambda f: ([str(build / "examples" / "arithmetic_chain"), a, b, str(f), "F32"],
                                        f / "sum.tif"), env=registry_of(build)),
        Contender("gdal loop", lambda f: ([str(build / "bench" / "gdal_block_loop"), a, b, str(f / "sum.tif")],
                                          f / "sum.tif")),
        Contender("numpy", lambda f: ([PYTHON, str(HERE / "sum_numpy.py"), a, b, str(f / "sum.tif")], f / "sum.tif")),
        Contender("gdal_calc", lambda f: ([PYTHON, "/usr/bin/gdal_calc.py", "--quiet", "-A", a, "-B", b,
                                           "--calc=A+B", "--type=Float32", f"--NoDataValue={NODATA}",
                                           "--outfile", str(f / "sum.tif")]
                                          + [f"--co={option}" for option in TILED], f / "sum.tif")),
    ]


def calculator_contenders(expression, numpy_expression, gdal_calc_options=()):
    """The raster calculator over A and B (calculator_chain) beside gdal_calc.py with the same
    expression in numpy terms, both writing 64-bit float into the tiled GeoTIFF."""
    def contenders(build, inputs):
        a, b = str(inputs["a"]), str(inputs["b"])
        return [
            Contender("library", lambda f: ([str(build / "bench" / "calculator_chain"), expression, a, b,
                                             str(f / "calc.tif")], f / "calc.tif")),
            Contender("gdal_calc", lambda f: ([PYTHON, "/usr/bin/gdal_calc.py", "--quiet", "-A", a, "-B", b,
                                               f"--calc={numpy_expression}", "--type=Float64",
                                               f"--NoDataValue={NODATA}", "--outfile", str(f / "calc.tif")]
                                              + list(gdal_calc_options)
                                              + [f"--co={option}" for option in TILED], f / "calc.tif")),
        ]
    return contenders


def calculator_sum_contenders(build, inputs):
    """A + B through the calculator beside the same sum through the arithmetic function, both in
    64-bit float: compiling an expression should add no cost per pixel."""
    a, b = str(inputs["a"]), str(inputs["b"])
    return [
        Contender("calculator", lambda f: ([str(build / "bench" / "calculator_chain"), "A + B", a, b,
                                            str(f / "sum.tif")], f / "sum.tif")),
        Contender("arithmetic", lambda f: ([str(build / "examples" / "arithmetic_chain"), a, b, str(f), "F64"],
                                           f / "sum.tif"), env=registry_of(build)),
    ]


def terrain_raster(path, size):
    """A smooth terrain (ridges and valleys some hundred metres high, with a metre of noise),
    without NoData."""
    generator = np.random.default_rng(3)
    x = np.arange(size, dtype=np.float64)[np.newaxis, :]

    def rows(row, height):
        y = np.arange(row, row + height, dtype=np.float64)[:, np.newaxis]
        return (500.0 + 300.0 * np.sin(x / 700.0) * np.cos(y / 900.0) + 80.0 * np.sin((x + 2.0 * y) / 150.0)
                + generator.uniform(-1.0, 1.0, (height, size)))
    return generated_raster(path, size, rows)


def terrain_input(folder, size):
    return {"dem": terrain_raster(folder / "dem.tif", size)}


def terrain_contenders(mode, normalise=None):
    """The library's terrain_chain and gdaldem (its defaults: Horn's gradient, z-factor 1,
    azimuth 315, altitude 45) on the same DEM, both writing the tiled GeoTIFF the library's raster
    workspace writes."""
    def contenders(build, inputs):
        dem = str(inputs["dem"])
        out = f"{mode}.tif"
        return [
            Contender("library", lambda f: ([str(build / "bench" / "terrain_chain"), mode, dem, str(f / out)], f / out)),
            Contender("gdaldem", lambda f: (["gdaldem", mode, "-q", dem, str(f / out)]
                                            + [a for option in TILED for a in ("-co", option)], f / out),
                      normalise=normalise),
        ]
    return contenders


def steep_cells(minimum_degrees):
    """The cells of the DEM whose Horn slope reaches minimum_degrees. gdaldem sums its 3 x 3
    windows in single precision, which on nearly flat ground leaves too few bits of the gradient
    to tell its direction within a thousandth of a degree."""
    def chooser(inputs):
        dem = gdal.Open(str(inputs["dem"]))
        band, cell = dem.GetRasterBand(1), dem.GetGeoTransform()[1]
        def cells(row, height):
            top, bottom = max(row - 1, 0), min(row + height + 1, dem.RasterYSize)
            z = np.pad(band.ReadAsArray(0, top, dem.RasterXSize, bottom - top).astype(np.float64),
                       ((row - top == 0, row + height + 1 - bottom), (1, 1)), mode="edge")
            east = z[:-2, 2:] + 2 * z[1:-1, 2:] + z[2:, 2:] - z[:-2, :-2] - 2 * z[1:-1, :-2] - z[2:, :-2]
            south = z[2:, :-2] + 2 * z[2:, 1:-1] + z[2:, 2:] - z[:-2, :-2] - 2 * z[:-2, 1:-1] - z[:-2, 2:]
            return np.hypot(east, south) / (8 * cell) >= np.tan(np.radians(minimum_degrees))
        return cells
    return chooser


def gdaldem_shade(values):
    """gdaldem's hillshade, 1 + 254 c (1 where the surface turns away, 0 only on its NoData
    ring), on the library's scale of 255 c."""
    return (values - 1.0) * 255.0 / 254.0


STRETCH_RANGE = (100, 4000)


def u16_raster(path, size):
    """12-bit values (0 .. 4095) of a smooth field with noise, in 16 bits, without NoData."""
    generator = np.random.default_rng(5)
    x = np.arange(size, dtype=np.float64)[np.newaxis, :]

    def rows(row, height):
        y = np.arange(row, row + height, dtype=np.float64)[:, np.newaxis]
        values = 2048 + 1900 * np.sin(x / 500.0) * np.cos(y / 800.0) + generator.uniform(-140, 140, (height, size))
        return np.clip(values, 0, 4095).astype(np.uint16)
    return generated_raster(path, size, rows, data_type=gdal.GDT_UInt16)


def stretch_contenders(build, inputs):
    """A minimum-maximum stretch of the 16-bit raster from STRETCH_RANGE onto 0 .. 255 in bytes: the
    library's stretch_chain and gdal_translate's linear scaling, both writing the tiled GeoTIFF."""
    raster, (low, high) = str(inputs["u16"]), STRETCH_RANGE
    return [
        Contender("library", lambda f: ([str(build / "bench" / "stretch_chain"), raster, str(low), str(high),
                                         str(f / "stretch.tif")], f / "stretch.tif")),
        Contender("gdal_translate", lambda f: (["gdal_translate", "-q", "-ot", "Byte", "-scale", str(low), str(high),
                                                "0", "255", raster, str(f / "stretch.tif")]
                                               + [a for option in TILED for a in ("-co", option)],
                                               f / "stretch.tif")),
    ]


def classified_raster(path, size, rows_at_once=1024):
    """A size x size single-band unsigned 8-bit tiled GeoTIFF of 256 classes in patches, with a
    colour table of 256 random opaque colours; kept when it exists already."""
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".partial.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(str(partial), size, size, 1, gdal.GDT_Byte, TILED)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0))
    reference = gdal.osr.SpatialReference()
    reference.ImportFromEPSG(32633)
    dataset.SetProjection(reference.ExportToWkt())
    band = dataset.GetRasterBand(1)
    generator = np.random.default_rng(5)
    table = gdal.ColorTable()
    for i, (red, green, blue) in enumerate(generator.integers(0, 256, (256, 3))):
        table.SetColorEntry(i, (int(red), int(green), int(blue), 255))
    band.SetRasterColorTable(table)
    x = np.arange(size)[np.newaxis, :]
    for row in range(0, size, rows_at_once):
        y = np.arange(row, min(row + rows_at_once, size))[:, np.newaxis]
        classes = (x // 37 * 7 + y // 29 * 13 + generator.integers(0, 3, (y.shape[0], size))) % 256
        band.WriteArray(classes.astype(np.uint8), 0, row)
    dataset = None
    partial.rename(path)
    return path


def classified_input(folder, size):
    return {"classes": classified_raster(folder / "classes.tif", size)}


def colormap_rgb_contenders(build, inputs):
    """The library's colour_chain and gdal_translate -expand rgb on the same colour-table raster,
    both writing a tiled three-band GeoTIFF."""
    classes = str(inputs["classes"])
    return [
        Contender("library", lambda f: ([str(build / "bench" / "colour_chain"), "rgb", classes, str(f / "rgb.tif")],
                                        f / "rgb.tif")),
        Contender("gdal_translate", lambda f: (["gdal_translate", "-q", "-expand", "rgb", classes, str(f / "rgb.tif")]
                                               + [a for option in TILED for a in ("-co", option)], f / "rgb.tif")),
    ]
SPECTRAL_MATRIX = [0.6, 0.3, 0.1, -0.2, 1.1, 0.1, 0.25, 0.25, 0.7]


def spectral_raster(path, size, rows_at_once=1024):
    """A size x size three-band unsigned 8-bit tiled GeoTIFF without NoData, each band its own
    smooth pattern with noise; kept when it exists already."""
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".partial.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(str(partial), size, size, 3, gdal.GDT_Byte,
                                                  TILED + ["INTERLEAVE=BAND"])
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0))
    reference = gdal.osr.SpatialReference()
    reference.ImportFromEPSG(32633)
    dataset.SetProjection(reference.ExportToWkt())
    generator = np.random.default_rng(11)
    for row in range(0, size, rows_at_once):
        y, x = np.mgrid[row:min(row + rows_at_once, size), 0:size]
        for band in range(3):
            values = 128 + 100 * np.sin(x / (50.0 + 20 * band)) * np.cos(y / (70.0 - 10 * band))
            values += generator.integers(-20, 21, values.shape)
            dataset.GetRasterBand(band + 1).WriteArray(np.clip(values, 0, 255).astype(np.uint8), 0, row)
    dataset = None
    partial.rename(path)
    return path


def spectral_contenders(build, inputs):
    """The library's spectral conversion through its function raster dataset against cv2.transform
    with the same matrix, both writing a tiled three-band GeoTIFF."""
    image = str(inputs["image"])
    weights = [repr(w) for w in SPECTRAL_MATRIX]
    return [
        Contender("library", lambda f: ([str(build / "bench" / "colour_chain"), "spectral", image, str(f / "out.tif")]
                                        + weights, f / "out.tif")),
        Contender("opencv", lambda f: ([PYTHON, str(HERE / "spectral_opencv.py"), image, str(f / "out.tif")] + weights,
                                       f / "out.tif")),
    ]


def pansharpen_inputs(folder, size):
    """A 4-band 16-bit multispectral GeoTIFF of (size / 4)^2 cells of 40 m and a 16-bit pan of
    size^2 cells of 10 m over it, the pan the mean of the bands with detail of its own."""
    folder.mkdir(parents=True, exist_ok=True)
    ms, pan = folder / "ms.tif", folder / "pan.tif"
    side = size // 4
    origin = (500000.0, 4000000.0 + 10.0 * size)
    reference = gdal.osr.SpatialReference()
    reference.ImportFromEPSG(32633)

    def create(path, width, bands, cell):
        dataset = gdal.GetDriverByName("GTiff").Create(str(path), width, width, bands, gdal.GDT_UInt16, TILED)
        dataset.SetGeoTransform((origin[0], cell, 0.0, origin[1], 0.0, -cell))
        dataset.SetProjection(reference.ExportToWkt())
        return dataset

    def band_rows(band, row, height, width, cell):
        y, x = np.mgrid[row:row + height, 0:width] * cell
        return 1500 + 400 * band + 300 * np.sin(x / (900.0 + 100 * band) + band) * np.cos(y / 1100.0)

    if not ms.exists():
        dataset = create(ms, side, 4, 40.0)
        for band in range(4):
            dataset.GetRasterBand(band + 1).WriteArray(band_rows(band, 0, side, side, 40.0).astype(np.uint16))
        dataset = None
    if not pan.exists():
        dataset = create(pan, size, 1, 10.0)
        for row in range(0, size, 1024):
            height = min(1024, size - row)
            values = sum(band_rows(b, row, height, size, 10.0) for b in range(4)) / 4
            y, x = np.mgrid[row:row + height, 0:size]
            values += 40 * np.sin(x / 3.0) * np.cos(y / 5.0)
            dataset.GetRasterBand(1).WriteArray(values.astype(np.uint16), 0, row)
        dataset = None
    return {"ms": str(ms), "pan": str(pan)}


def library_pansharpening(name, method, build, inputs):
    """The library's pansharpen_chain by method on the case's inputs."""
    chain, ms, pan = str(build / "bench" / "pansharpen_chain"), inputs["ms"], inputs["pan"]
    return Contender(name, lambda f: ([chain, method, ms, pan, str(f / "out.tif")], f / "out.tif"))


def brovey_contenders(build, inputs):
    """Weighted Brovey by the library and by GDAL's pansharpened VRT on one thread."""
    ms, pan = inputs["ms"], inputs["pan"]
    return [library_pansharpening("library", "brovey", build, inputs),
            Contender("gdal", lambda f: ([PYTHON, str(HERE / "pansharpen_gdal.py"), ms, pan, str(f / "out.tif")],
                                         f / "out.tif"), env={"GDAL_NUM_THREADS": "1"})]


def gram_schmidt_contenders(build, inputs):
    """Gram-Schmidt beside the library's own weighted Brovey on the same data: no Debian package
    sharpens by Gram-Schmidt, so the Brovey run is the yardstick of time only."""
    return [library_pansharpening("library", "gram-schmidt", build, inputs),
            library_pansharpening("brovey", "brovey", build, inputs)]


def reprojection_grid(source, epsg, cell):
    """The grid the reproject function registers for source in EPSG:epsg at cell: the source's
    bounds taken into the target (edges densified with 21 points), counts rounded up from a fifth
    of a cell, the lower-left corner moved to the nearest multiple of the cell size."""
    dataset = gdal.Open(str(source))
    x0, dx, _, y1, _, dy = dataset.GetGeoTransform()
    x1, y0 = x0 + dx * dataset.RasterXSize, y1 + dy * dataset.RasterYSize
    origin, target = gdal.osr.SpatialReference(), gdal.osr.SpatialReference()
    origin.ImportFromWkt(dataset.GetProjection())
    target.ImportFromEPSG(epsg)
    for reference in (origin, target):
        reference.SetAxisMappingStrategy(gdal.osr.OAMS_TRADITIONAL_GIS_ORDER)
    xmin, ymin, xmax, ymax = gdal.osr.CoordinateTransformation(origin, target).TransformBounds(x0, y0, x1, y1, 21)
    columns, rows = int((xmax - xmin) / cell + 0.8), int((ymax - ymin) / cell + 0.8)
    left, bottom = math.floor(xmin / cell + 0.5) * cell, math.floor(ymin / cell + 0.5) * cell
    return [left, bottom, left + columns * cell, bottom + rows * cell], [columns, rows]


REPROJECTION_EPSG, REPROJECTION_CELL = 3857, 12.5


def reprojection_input(folder, size):
    return {"dem": terrain_raster(folder / "dem.tif", size)}


def reprojection_contenders(method):
    """The library's reproject_chain and gdalwarp, one thread each, on one target grid; both
    transform every pixel exactly (gdalwarp's -et 0; its default approximates within 0.125 pixel)
    and weigh bilinear samples by the plain 2 x 2 kernel (XSCALE, YSCALE 1). The library masks the
    target cells that fall outside the source; gdalwarp marks them NoData only when given one (else
    it writes them as valid zeros), so it is given one, and the two agree on which cells are data."""
    def contenders(build, inputs):
        dem = str(inputs["dem"])
        extent, size = reprojection_grid(dem, REPROJECTION_EPSG, REPROJECTION_CELL)
        scale = ["-wo", "XSCALE=1", "-wo", "YSCALE=1"] if method == "bilinear" else []
        return [
            Contender("library", lambda f: ([str(build / "bench" / "reproject_chain"), method, dem,
                                             str(REPROJECTION_EPSG), str(REPROJECTION_CELL), str(f / "out.tif")],
                                            f / "out.tif")),
            Contender("gdalwarp", lambda f: (["gdalwarp", "-q", "-t_srs", f"EPSG:{REPROJECTION_EPSG}", "-et", "0",
                                              "-dstnodata", repr(NODATA), "-r", method] + scale
                                             + ["-te"] + [repr(v) for v in extent] + ["-ts"] + [str(v) for v in size]
                                             + [a for option in TILED for a in ("-co", option)] + [dem, str(f / "out.tif")],
                                             f / "out.tif")),
        ]
    return contenders


def reprojection_interior(inputs):
    """The output cells whose bilinear samples lie two cells or more inside the source: edges are
    each tool's own (the library weighs the samples that exist, gdalwarp its own way)."""
    dem = gdal.Open(str(inputs["dem"]))
    inside = gdal.GetDriverByName("MEM").Create("", dem.RasterXSize, dem.RasterYSize, 1, gdal.GDT_Byte)
    inside.SetGeoTransform(dem.GetGeoTransform())
    inside.SetProjection(dem.GetProjection())
    inside.GetRasterBand(1).Fill(0)
    inside.GetRasterBand(1).WriteArray(np.ones((dem.RasterYSize - 4, dem.RasterXSize - 4), np.uint8), 2, 2)
    extent, size = reprojection_grid(inputs["dem"], REPROJECTION_EPSG, REPROJECTION_CELL)
    warped = gdal.Warp("", inside, format="MEM", dstSRS=f"EPSG:{REPROJECTION_EPSG}", outputBounds=extent,
                       width=size[0], height=size[1], resampleAlg="near", errorThreshold=0)
    # The lambda keeps the warped dataset alive: its band is only valid while the dataset is.
    return lambda row, height: warped.GetRasterBand(1).ReadAsArray(0, row, warped.RasterXSize, height) == 1


def scattered_points(folder, size):
    """size * size / 42 random points (100,000 for 2048) over (0, 0) .. (size, size), the four
    corners among them, with z on a smooth random surface: a text file of x,y,z lines and a VRT
    that hands it to gdal_grid."""
    csv, vrt = folder / "points.csv", folder / "points.vrt"
    if not csv.exists():
        folder.mkdir(parents=True, exist_ok=True)
        generator = np.random.default_rng(9)
        count = size * size // 42
        xy = generator.uniform(0.0, size, (count, 2))
        xy[:4] = [[0, 0], [size, 0], [0, size], [size, size]]
        z = 100.0 * np.sin(xy[:, 0] / 300.0) * np.cos(xy[:, 1] / 200.0) + generator.uniform(-1.0, 1.0, count)
        np.savetxt(csv, np.column_stack([xy, z]), delimiter=",", header="x,y,z", comments="", fmt="%.17g")
        vrt.write_text(f"""<OGRVRTDataSource><OGRVRTLayer name="points"><SrcDataSource>{csv}</SrcDataSource>
<GeometryType>wkbPoint25D</GeometryType><LayerSRS>EPSG:32633</LayerSRS>
<GeometryField encoding="PointFromColumns" x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>""")
    return {"csv": csv, "vrt": vrt}


def interpolation_contenders(build, inputs):
    """The library's interpolate_chain and gdal_grid (linear, one thread) on the same points and
    grid: cells of 1 over (0, 0) .. (size, size)."""
    csv, vrt = str(inputs["csv"]), str(inputs["vrt"])
    size = int(_grid_side(csv))
    return [
        Contender("library", lambda f: ([str(build / "bench" / "interpolate_chain"), csv, "1", str(f / "out.tif")],
                                        f / "out.tif")),
        Contender("gdal_grid", lambda f: (["gdal_grid", "-q", "-a", "linear:nodata=-9999", "-ot", "Float64", "-txe", "0",
                                           str(size), "-tye", str(size), "0", "-outsize", str(size), str(size), "-l",
                                           "points"] + [a for option in TILED for a in ("-co", option)]
                                          + [vrt, str(f / "out.tif")], f / "out.tif")),
    ]


def _grid_side(csv):
    """The side of the points' square: the largest coordinate of the corners written first."""
    with open(csv) as lines:
        next(lines)
        return max(float(v) for _ in range(4) for v in next(lines).split(",")[:2])


def swath_input(folder, size):
    """A curved swath of size x size samples in a netCDF file: longitudes and latitudes that turn
    and spread across ten degrees, jittered by a hundredth of a step so that no two samples lie at
    equal distances from a pixel centre, values on a smooth surface; beside it the samples as x,y,z
    lines with a VRT for gdal_grid, a VRT whose GEOLOCATION domain names the location variables
    (samples at pixel centres) for gdalwarp, and the output grid: the samples' bounds in cells of
    the larger side / size, and the inverse-distance radius (twice the largest step)."""
    path, grid = folder / "swath.nc", folder / "swath.json"
    if not grid.exists():
        folder.mkdir(parents=True, exist_ok=True)
        generator = np.random.default_rng(5)
        c, r = np.meshgrid(np.arange(size, dtype=np.float64), np.arange(size, dtype=np.float64))
        step = 10.0 / size
        lon = 10.0 + step * (c + 0.1 * r) + 0.3 * (r / size) ** 2 + generator.uniform(-0.01, 0.01, c.shape) * step
        lat = 50.0 - step * (r - 0.1 * c) - 0.3 * (c / size) ** 2 + generator.uniform(-0.01, 0.01, c.shape) * step
        values = 100.0 * np.sin(c / 150.0) * np.cos(r / 100.0) + r / size
        netcdf = gdal.GetDriverByName("netCDF").CreateMultiDimensional(str(path))
        root = netcdf.GetRootGroup()
        dimensions = [root.CreateDimension("y", "", "", size), root.CreateDimension("x", "", "", size)]
        for name, array, attribute, text in (("lon", lon, "units", "degrees_east"), ("lat", lat, "units", "degrees_north"),
                                             ("values", values, "coordinates", "lon lat")):
            variable = root.CreateMDArray(name, dimensions, gdal.ExtendedDataType.Create(gdal.GDT_Float64))
            variable.Write(array)
            variable.CreateAttribute(attribute, [], gdal.ExtendedDataType.CreateString()).Write(text)
        del variable, root, netcdf
        csv, points = folder / "swath.csv", folder / "swath_points.vrt"
        np.savetxt(csv, np.column_stack([lon.ravel(), lat.ravel(), values.ravel()]), delimiter=",", header="x,y,z",
                   comments="", fmt="%.17g")
        points.write_text(f"""<OGRVRTDataSource><OGRVRTLayer name="points"><SrcDataSource>{csv}</SrcDataSource>
<SrcLayer>swath</SrcLayer><GeometryType>wkbPoint25D</GeometryType><LayerSRS>EPSG:4326</LayerSRS>
<GeometryField encoding="PointFromColumns" x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>""")
        wgs84 = osr.SpatialReference()
        wgs84.ImportFromEPSG(4326)
        srs = wgs84.ExportToWkt().replace('"', "&quot;")
        geolocation = "".join(f'<MDI key="{k}">{v}</MDI>' for k, v in (
            ("X_DATASET", f'NETCDF:&quot;{path}&quot;:lon'), ("X_BAND", 1), ("Y_DATASET", f'NETCDF:&quot;{path}&quot;:lat'),
            ("Y_BAND", 1), ("PIXEL_OFFSET", 0.5), ("LINE_OFFSET", 0.5), ("PIXEL_STEP", 1), ("LINE_STEP", 1),
            ("SRS", srs)))
        (folder / "swath_geoloc.vrt").write_text(
            f'<VRTDataset rasterXSize="{size}" rasterYSize="{size}"><Metadata domain="GEOLOCATION">{geolocation}'
            f'</Metadata><VRTRasterBand dataType="Float64" band="1"><SimpleSource><SourceFilename>'
            f'NETCDF:&quot;{path}&quot;:values</SourceFilename><SourceBand>1</SourceBand></SimpleSource>'
            f'</VRTRasterBand></VRTDataset>')
        cell = max(lon.max() - lon.min(), lat.max() - lat.min()) / size
        radius = 2.0 * max(np.abs(np.diff(lon, axis=1)).max(), np.abs(np.diff(lat, axis=0)).max())
        bounds = [lon.min(), lat.min(), lon.min() + cell * round((lon.max() - lon.min()) / cell),
                  lat.min() + cell * round((lat.max() - lat.min()) / cell)]
        grid.write_text(json.dumps({"bounds": [float(b) for b in bounds], "cell": float(cell),
                                    "radius": float(radius)}))
    return {"swath": path, "points": folder / "swath_points.vrt", "geoloc": folder / "swath_geoloc.vrt",
            "grid": grid}


def swath_contenders(method, peer):
    """The library's swath_chain with method on the grid of the inputs against peer: gdalwarp
    -geoloc with its resampling ("near", "bilinear") or gdal_grid's inverse distance within the
    same radius ("invdist"), one thread each."""
    def contenders(build, inputs):
        grid = json.loads(inputs["grid"].read_text())
        bounds, cell, radius = grid["bounds"], grid["cell"], grid["radius"]
        width = round((bounds[2] - bounds[0]) / cell)
        height = round((bounds[3] - bounds[1]) / cell)
        frame = [repr(b) for b in bounds]
        creation = [a for option in TILED for a in ("-co", option)]
        library = Contender("library", lambda f: ([str(build / "bench" / "swath_chain"), str(inputs["swath"]),
                                                   str(method)] + frame + [repr(cell), str(f / "out.tif")],
                                                  f / "out.tif"))
        if peer == "invdist":
            algorithm = f"invdist:power=2:smoothing=0:min_points=1:radius1={radius!r}:radius2={radius!r}:nodata=nan"
            return [library, Contender("gdal_grid", lambda f: (
                ["gdal_grid", "-q", "-a", algorithm, "-ot", "Float64", "-txe", frame[0], frame[2], "-tye", frame[3],
                 frame[1], "-outsize", str(width), str(height), "-l", "points"] + creation
                + [str(inputs["points"]), str(f / "out.tif")], f / "out.tif"))]
        return [library, Contender("gdalwarp", lambda f: (
            ["gdalwarp", "-q", "-geoloc", "-t_srs", "EPSG:4326", "-r", peer, "-ot", "Float64", "-dstnodata", "nan",
             "-te"] + frame + ["-ts", str(width), str(height)] + creation + [str(inputs["geoloc"]), str(f / "out.tif")],
            f / "out.tif"))]
    return contenders


# The convolution case's kernel, row by row (filter_chain.cpp holds the same).
CONVOLUTION_KERNEL = [-1.5, -0.5, 0.5, 1.5, 2.5, -1.5, -0.5, 0.5, 1.5]


def filter_chain(build, mode, source, output, *more):
    """The library's filter_chain running mode over source into output."""
    return lambda f: ([str(build / "bench" / "filter_chain"), mode, source, str(f / output)] + list(more), f / output)


def filter_contenders(mode):
    """The library's convolution (CONVOLUTION_KERNEL) or focal mean (3 x 3) against OpenCV's
    filter2D or boxFilter over the whole array on one thread, both writing the tiled GeoTIFF."""
    def contenders(build, inputs):
        dem = str(inputs["dem"])
        return [
            Contender("library", filter_chain(build, mode, dem, "out.tif")),
            Contender("opencv", lambda f: ([PYTHON, str(HERE / "filter_opencv.py"), mode, dem, str(f / "out.tif")],
                                           f / "out.tif")),
            Contender("identity", filter_chain(build, "identity", dem, "out.tif"), compared=False),
        ]
    return contenders


CLIP_VERTICES = 1000


def clip_inputs(folder, size):
    """The terrain raster and a star of CLIP_VERTICES vertices round its middle, reaching from a
    quarter to nearly half of its side: its vertices as "x y" lines for the library and as a
    GeoJSON polygon for gdalwarp's cutline."""
    dem = terrain_raster(folder / "dem.tif", size)
    ring, cutline = folder / "star.txt", folder / "star.geojson"
    if not ring.exists() or not cutline.exists():
        angles = 2 * np.pi * np.arange(CLIP_VERTICES) / CLIP_VERTICES
        radii = np.where(np.arange(CLIP_VERTICES) % 2 == 0, 0.45, 0.25) * size * 10.0
        centre = (500000.0 + 5.0 * size, 4000000.0 + 5.0 * size)
        points = [(float(centre[0] + r * np.cos(a)), float(centre[1] + r * np.sin(a))) for a, r in zip(angles, radii)]
        ring.write_text("".join(f"{x!r} {y!r}\n" for x, y in points))
        polygon = {"type": "Polygon", "coordinates": [[[x, y] for x, y in points + points[:1]]]}
        cutline.write_text(json.dumps({"type": "FeatureCollection", "crs": {
            "type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::32633"}}, "features": [
            {"type": "Feature", "properties": {}, "geometry": polygon}]}))
    return {"dem": dem, "ring": ring, "cutline": cutline}


def clip_contenders(build, inputs):
    """The library's clip (keeping the inside of the star) against gdalwarp -cutline on the same
    grid (one thread, cells whose centre lies outside set to NoData), both beside the library's
    identity read of the same file."""
    dem = str(inputs["dem"])
    source = gdal.Open(dem)
    x0, dx, _, y1, _, dy = source.GetGeoTransform()
    width, height = source.RasterXSize, source.RasterYSize
    extent = [x0, y1 + dy * height, x0 + dx * width, y1]
    return [
        Contender("library", filter_chain(build, "clip", dem, "out.tif", str(inputs["ring"]))),
        Contender("gdalwarp", lambda f: (["gdalwarp", "-q", "-cutline", str(inputs["cutline"]), "-dstnodata",
                                          str(NODATA), "-te"] + [repr(v) for v in extent]
                                         + ["-ts", str(width), str(height)]
                                         + [a for option in TILED for a in ("-co", option)] + [dem, str(f / "out.tif")],
                                         f / "out.tif")),
        Contender("identity", filter_chain(build, "identity", dem, "out.tif"), compared=False),
    ]


RASTERIZE_POLYGONS = 10000


def rasterize_inputs(folder, size):
    """A GeoPackage of RASTERIZE_POLYGONS random star-shaped polygons (jittered vertices, values 1
    to 65535 in the field "cls") over a size x size grid of 10 m cells, and an unsigned 16-bit tiled
    GeoTIFF of zeros on that grid as the library's template."""
    package, grid = folder / "polygons.gpkg", folder / "grid.tif"
    if not grid.exists():
        generated_raster(grid, size, lambda row, height: np.zeros((height, size), np.uint16),
                         data_type=gdal.GDT_UInt16)
    if not package.exists():
        from osgeo import ogr, osr
        generator = np.random.default_rng(17)
        reference = osr.SpatialReference()
        reference.ImportFromEPSG(32633)
        source = ogr.GetDriverByName("GPKG").CreateDataSource(str(package))
        layer = source.CreateLayer("polygons", reference, ogr.wkbPolygon)
        layer.CreateField(ogr.FieldDefn("cls", ogr.OFTInteger))
        side = size * 10.0
        layer.StartTransaction()
        for k in range(RASTERIZE_POLYGONS):
            cx, cy = 500000.0 + generator.uniform(0, side), 4000000.0 + generator.uniform(0, side)
            n = int(generator.integers(5, 40))
            radius = generator.uniform(0.002, 0.03) * side
            angles = np.sort(generator.uniform(0, 2 * np.pi, n))
            radii = radius * generator.uniform(0.4, 1.0, n)
            ring = ogr.Geometry(ogr.wkbLinearRing)
            for a, r in zip(angles, radii):
                ring.AddPoint_2D(float(cx + r * np.cos(a)), float(cy + r * np.sin(a)))
            ring.CloseRings()
            polygon = ogr.Geometry(ogr.wkbPolygon)
            polygon.AddGeometry(ring)
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetGeometry(polygon)
            feature.SetField("cls", int(generator.integers(1, 65536)))
            layer.CreateFeature(feature)
        layer.CommitTransaction()
        source = None
    return {"package": package, "grid": grid}


def rasterize_contenders(build, inputs):
    """The library's rasterize function (features read through OGR into a feature class in memory,
    burnt on the template's grid, the last value winning) against gdal_rasterize of the same layer
    and grid, both writing a tiled 32-bit GeoTIFF."""
    package, grid = str(inputs["package"]), str(inputs["grid"])
    source = gdal.Open(grid)
    x0, dx, _, y1, _, dy = source.GetGeoTransform()
    width, height = source.RasterXSize, source.RasterYSize
    extent = [x0, y1 + dy * height, x0 + dx * width, y1]
    return [
        Contender("library", lambda f: ([str(build / "bench" / "rasterize_chain"), package, "polygons", grid,
                                         str(f / "out.tif")], f / "out.tif")),
        Contender("gdal_rasterize", lambda f: (["gdal_rasterize", "-q", "-l", "polygons", "-a", "cls", "-ot", "Int32",
                                                "-a_nodata", str(NODATA), "-init", str(NODATA), "-te"]
                                               + [repr(v) for v in extent] + ["-ts", str(width), str(height)]
                                               + [a for option in TILED for a in ("-co", option)]
                                               + [package, str(f / "out.tif")], f / "out.tif")),
    ]

def python_contenders(build, inputs):
    """A pass-through written in Python, run by the library's Python adapter, against numpy
    copying the same file over GDAL block reads, beside the library's identity read."""
    a = str(inputs["a"])
    return [
        Contender("library", filter_chain(build, "python", a, "out.tif", str(HERE / "pass_through.py"),
                                          "PassThrough")),
        Contender("numpy", lambda f: ([PYTHON, str(HERE / "pass_through_numpy.py"), a, str(f / "out.tif")],
                                      f / "out.tif")),
        Contender("identity", filter_chain(build, "identity", a, "out.tif")),
    ]


def rgb_tiles(folder, prefix, origins, side, seed, shared_holes):
    """Unsigned 8-bit 3-band tiled GeoTIFFs of side x side cells of 10 m in UTM 33N, one per origin
    (the map coordinates of its upper-left corner), named prefix00, prefix01, ... in that order:
    random values 1 .. 255 with NoData 0 in about one cell in fifty, the same cells in every band
    when shared_holes says so, else drawn band by band. Tile k draws from seed + k; files already
    there are kept."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = {}
    for tile, (x, y) in enumerate(origins):
        name = f"{prefix}{tile:02d}"
        path = folder / f"{name}.tif"
        paths[name] = path
        if path.exists():
            continue
        generator = np.random.default_rng(seed + tile)
        partial = path.with_suffix(".partial.tif")
        dataset = gdal.GetDriverByName("GTiff").Create(str(partial), side, side, 3, gdal.GDT_Byte, TILED)
        dataset.SetGeoTransform([x, 10.0, 0.0, y, 0.0, -10.0])
        reference = osr.SpatialReference()
        reference.ImportFromEPSG(32633)
        dataset.SetProjection(reference.ExportToWkt())
        holes = generator.random((side, side)) < 0.02 if shared_holes else None
        for band in range(1, 4):
            values = generator.integers(1, 256, size=(side, side), dtype=np.uint8)
            values[holes if shared_holes else generator.random((side, side)) < 0.02] = 0
            dataset.GetRasterBand(band).SetNoDataValue(0)
            dataset.GetRasterBand(band).WriteArray(values)
        dataset = None
        partial.rename(path)
    return paths


def operator_chain(name, chain, operator, inputs, compared=True):
    """The library's client chain (merge_chain, mosaic_chain) combining inputs with a mosaic
    operator into out.tif."""
    return Contender(name, lambda f: ([chain, str(operator), str(f / "out.tif")] + inputs, f / "out.tif"),
                     compared=compared)


def vrt_then_translate(inputs, vrt_options=()):
    """gdalbuildvrt over inputs (NoData 0 transparent, the last listed source winning) with
    vrt_options, then gdal_translate of the VRT into a tiled out.tif."""
    creation = [a for option in TILED for a in ("-co", option)]
    command = ('gdalbuildvrt -q ' + " ".join(vrt_options) + ' -srcnodata 0 -vrtnodata 0 "$1/peer.vrt" "${@:2}" && '
               'gdal_translate -q ' + " ".join(creation) + ' "$1/peer.vrt" "$1/out.tif"')
    return Contender("vrt+translate", lambda f: (["bash", "-c", command, "peer", str(f)] + inputs, f / "out.tif"))


MERGE_TILES = 16


def merge_inputs(folder, size):
    """MERGE_TILES overlapping size x size tiles (rgb_tiles, holes band by band) in a 4 x 4 layout,
    each a quarter of its side right of and below the one before, so that every block is covered
    by several."""
    step = size // 4 * 10.0
    origins = [(300000.0 + (tile % 4) * step, 5000000.0 - (tile // 4) * step) for tile in range(MERGE_TILES)]
    return rgb_tiles(folder, "tile", origins, size, 0, shared_holes=False)


def merge_contenders(build, inputs):
    """The library's merge_chain (operator 2: the later valid value wins), gdalbuildvrt then
    gdal_translate, and gdal_merge.py, one thread each, on the library's grid: the union of the
    tiles, whose NoData is transparent in all three."""
    tiles = [str(inputs[name]) for name in sorted(inputs)]
    creation = [a for option in TILED for a in ("-co", option)]
    return [
        operator_chain("library", str(build / "bench" / "merge_chain"), 2, tiles),
        vrt_then_translate(tiles),
        Contender("gdal_merge", lambda f: ([PYTHON, "/usr/bin/gdal_merge.py", "-q", "-n", "0", "-a_nodata", "0",
                                            "-init", "0", "-o", str(f / "out.tif")] + creation + tiles,
                                           f / "out.tif")),
    ]


def patches_input(folder, size):
    """A size x size unsigned 8-bit 3-band tiled GeoTIFF of 10 m cells: flat patches of 64 x 64
    cells in random colours with a noise of +-3, as segmentation is meant for."""
    path = folder / "patches.tif"
    if not path.exists():
        folder.mkdir(parents=True, exist_ok=True)
        generator = np.random.default_rng(5)
        side = -(-size // 64)
        colours = generator.integers(20, 236, size=(side, side, 3))
        dataset = gdal.GetDriverByName("GTiff").Create(str(path), size, size, 3, gdal.GDT_Byte, TILED)
        dataset.SetGeoTransform([500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0])
        reference = gdal.osr.SpatialReference()
        reference.ImportFromEPSG(32633)
        dataset.SetProjection(reference.ExportToWkt())
        cells = np.arange(size) // 64
        for band in range(3):
            values = colours[cells[:, None], cells[None, :], band] + generator.integers(-3, 4, size=(size, size))
            dataset.GetRasterBand(band + 1).WriteArray(values.astype(np.uint8))
        dataset = None
    return {"patches": path}


def meanshift_contenders(build, inputs):
    """The library's segment-mean-shift against OpenCV's pyrMeanShiftFiltering on the same framed
    windows, one thread each."""
    patches = str(inputs["patches"])
    return [
        Contender("library", lambda f: ([str(build / "bench" / "segment_chain"), patches, str(f / "out.tif")],
                                        f / "out.tif")),
        Contender("opencv", lambda f: ([PYTHON, str(HERE / "meanshift_opencv.py"), patches, str(f / "out.tif")],
                                       f / "out.tif")),
    ]


def remap_contenders(build, inputs):
    """20 ranges of the 16-bit raster onto 1 .. 20 by the library's remap function, numpy.select
    and a lookup table with numpy.take, one thread each."""
    raster = str(inputs["u16"])
    return [
        Contender("library", lambda f: ([str(build / "bench" / "remap_chain"), "ranges", raster, str(f / "out.tif")],
                                        f / "out.tif")),
        Contender("numpy.select", lambda f: ([PYTHON, str(HERE / "remap_numpy.py"), "select", raster,
                                              str(f / "out.tif")], f / "out.tif")),
        Contender("numpy.take", lambda f: ([PYTHON, str(HERE / "remap_numpy.py"), "take", raster, str(f / "out.tif")],
                                           f / "out.tif")),
    ]


def selection_contenders(build, inputs):
    """10 values of the 16-bit raster kept as 1 by the library's selection function and numpy.isin."""
    raster = str(inputs["u16"])
    return [
        Contender("library", lambda f: ([str(build / "bench" / "remap_chain"), "select", raster, str(f / "out.tif")],
                                        f / "out.tif")),
        Contender("numpy.isin", lambda f: ([PYTHON, str(HERE / "remap_numpy.py"), "isin", raster, str(f / "out.tif")],
                                           f / "out.tif")),
    ]


CLASSIFY_FEATURES, CLASSIFY_CLASSES = 6, 8


def classify_inputs(folder, size):
    """A size x size 6-band 32-bit float tiled GeoTIFF of values over the training clusters' range,
    and the models classify_peers.py trains (8 classes) with their definitions."""
    folder.mkdir(parents=True, exist_ok=True)
    models = folder / "classify-models"
    if not (models / "rt.json").exists():
        subprocess.run([PYTHON, str(HERE / "classify_peers.py"), "train", str(models), str(CLASSIFY_FEATURES),
                        str(CLASSIFY_CLASSES)], check=True)
    path = folder / "classify-6band.tif"
    if not path.exists():
        generator = np.random.default_rng(6)
        dataset = gdal.GetDriverByName("GTiff").Create(str(path), size, size, CLASSIFY_FEATURES, gdal.GDT_Float32,
                                                       TILED)
        dataset.SetGeoTransform([300000.0, 10.0, 0.0, 5000000.0, 0.0, -10.0])
        reference = gdal.osr.SpatialReference()
        reference.ImportFromEPSG(32633)
        dataset.SetProjection(reference.ExportToWkt())
        for band in range(1, CLASSIFY_FEATURES + 1):
            for row in range(0, size, 1024):
                height = min(1024, size - row)
                values = generator.uniform(100, 900, (height, size)).astype(np.float32)
                dataset.GetRasterBand(band).WriteArray(values, 0, row)
        dataset = None
    return {"pixels": path, "models": models}


def classify_contenders(definition, peer, name):
    """The library's classify_chain with a definition against the peer's predict over the whole
    array, both writing a tiled GeoTIFF of classes, one thread each."""
    def contenders(build, inputs):
        pixels, models = str(inputs["pixels"]), inputs["models"]
        return [
            Contender("library", lambda f: ([str(build / "bench" / "classify_chain"), str(models / definition),
                                             str(f / "out.tif"), pixels], f / "out.tif")),
            Contender(name, lambda f: ([PYTHON, str(HERE / "classify_peers.py"), "predict", peer, str(models), pixels,
                                        str(f / "out.tif")], f / "out.tif")),
        ]
    return contenders


MOSAIC_SIDE = 5


def mosaic_inputs(folder, size):
    """MOSAIC_SIDE x MOSAIC_SIDE tiles (rgb_tiles) that tile a size x size mosaic, each 64 cells
    wider and higher than a fifth of it so that neighbours overlap, the last of each row and column
    ending on the mosaic's edge; the holes lie in the same cells of every band (the mosaic looks
    for holes in the first band's mask alone)."""
    side = size // MOSAIC_SIDE + 64
    step = (size - side) / (MOSAIC_SIDE - 1)
    origins = []
    for tile in range(MOSAIC_SIDE * MOSAIC_SIDE):
        column, row = round((tile % MOSAIC_SIDE) * step), round((tile // MOSAIC_SIDE) * step)
        origins.append((300000.0 + column * 10.0, 5000000.0 - row * 10.0))
    return rgb_tiles(folder, "item", origins, side, 100, shared_holes=True)


def mosaic_contenders(build, inputs):
    """The library's mosaic_chain over a catalog of the items in name order (operator 1: the first
    valid value wins), and gdalbuildvrt (the items listed in reverse, as the last listed source
    wins there) then gdal_translate, one thread each, on the same grid: the union of the items.
    The library's mean operator is timed beside them, not compared."""
    items = [str(inputs[name]) for name in sorted(inputs)]
    last = gdal.Open(items[-1])
    size = round((last.GetGeoTransform()[0] - 300000.0) / 10.0) + last.RasterXSize
    last = None
    grid = ["-te", "300000", str(5000000 - size * 10), str(300000 + size * 10), "5000000", "-tr", "10", "10"]
    chain = str(build / "bench" / "mosaic_chain")
    return [
        operator_chain("library", chain, 1, items),
        vrt_then_translate(items[::-1], ["-r", "near"] + grid),
        operator_chain("library mean", chain, 5, items, compared=False),
    ]


REGION_SEEDS, REGION_RADIUS, REGION_THRESHOLD = 1000, 64, 10.5


def regiongrow_inputs(folder, size):
    """A size x size unsigned 8-bit single-band tiled GeoTIFF of 10 m cells (flat patches of 128 x
    128 cells in random values with a noise of +-3) and REGION_SEEDS seeds on cell centres in a
    "SeedPoints" list: radius REGION_RADIUS cells, threshold REGION_THRESHOLD, every other seed
    with a fill value, the others painting their own value."""
    path, seeds = folder / "grey_patches.tif", folder / "seeds.json"
    if not path.exists():
        folder.mkdir(parents=True, exist_ok=True)
        generator = np.random.default_rng(7)
        side = -(-size // 128)
        values = generator.integers(20, 236, size=(side, side))
        dataset = gdal.GetDriverByName("GTiff").Create(str(path), size, size, 1, gdal.GDT_Byte, TILED)
        dataset.SetGeoTransform([500000.0, 10.0, 0.0, 4000000.0 + 10.0 * size, 0.0, -10.0])
        reference = osr.SpatialReference()
        reference.ImportFromEPSG(32633)
        dataset.SetProjection(reference.ExportToWkt())
        cells = np.arange(size) // 128
        for row in range(0, size, 1024):
            rows = cells[row:row + 1024]
            block = values[rows[:, None], cells[None, :]] + generator.integers(-3, 4, size=(len(rows), size))
            dataset.GetRasterBand(1).WriteArray(block.astype(np.uint8), 0, row)
        dataset = None
    if not seeds.exists():
        generator = np.random.default_rng(11)
        columns, rows = generator.integers(0, size, REGION_SEEDS), generator.integers(0, size, REGION_SEEDS)
        points = [{"geometry": {"x": 500000.0 + 10.0 * (c + 0.5), "y": 4000000.0 + 10.0 * (size - r - 0.5),
                                "spatialReference": {"wkid": 32633}},
                   "MaxGrowthRadius": 10.0 * REGION_RADIUS, "SimilarityThreshold": REGION_THRESHOLD,
                   "FillValue": float(1 + i % 250) if i % 2 else -1.0}
                  for i, (c, r) in enumerate(zip(columns.tolist(), rows.tolist()))]
        seeds.write_text(json.dumps(points))
    return {"raster": path, "seeds": seeds}


def regiongrow_contenders(build, inputs):
    """The library's region grow against OpenCV's floodFill per seed, one thread each; each beside
    its own reading and writing of the raster alone, so that the growing is the difference."""
    raster, seeds = str(inputs["raster"]), str(inputs["seeds"])
    chain = str(build / "bench" / "regiongrow_chain")
    script = str(HERE / "regiongrow_opencv.py")
    return [
        Contender("library", lambda f: ([chain, "grow", raster, seeds, str(f / "out.tif")], f / "out.tif")),
        Contender("opencv", lambda f: ([PYTHON, script, raster, seeds, str(f / "out.tif")], f / "out.tif")),
        Contender("lib identity", lambda f: ([chain, "identity", raster, str(f / "out.tif")], f / "out.tif"),
                  compared=False),
        Contender("gdal copy", lambda f: ([PYTHON, script, raster, "-", str(f / "out.tif")], f / "out.tif"),
                  compared=False),
    ]


ONE_THREAD = {"GDAL_CACHEMAX": "64", "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "OPENCV_FOR_THREADS_NUM": "1"}

ALL = [
    Case("sum", two_float_rasters, sum_contenders, yardstick="gdal loop"),
    Case("calculator", two_float_rasters,
         # Con's NoData is that of the branch taken; gdal_calc would mask B's NoData everywhere.
         calculator_contenders("Con(A>0,A,-B)*2",
                               f"numpy.where(A == {NODATA}, {NODATA}, numpy.where(A > 0, A * 2, "
                               f"numpy.where(B == {NODATA}, {NODATA}, -B * 2.0)))", ["--hideNoData"]),
         yardstick="gdal_calc",
         tolerance=1e-9),
    Case("calculator-shared", two_float_rasters,
         calculator_contenders("(A+B)*(A+B)", "(A.astype(numpy.float64) + B) * (A.astype(numpy.float64) + B)"),
         yardstick="gdal_calc", tolerance=1e-6),
    Case("calculator-sum", two_float_rasters, calculator_sum_contenders, yardstick="arithmetic"),
    # Horn's gradient in both; the library's degrees use 57.29578 (not 180 / pi) and its hillshade
    # rounds 255 c to a byte where gdaldem rounds 1 + 254 c.
    Case("slope", terrain_input, terrain_contenders("slope"), yardstick="gdaldem", tolerance=1e-3, ring=1),
    Case("aspect", terrain_input, terrain_contenders("aspect"), yardstick="gdaldem", tolerance=0.02, ring=1,
         period=360.0, cells=steep_cells(2.0)),
    Case("hillshade", terrain_input, terrain_contenders("hillshade", normalise=gdaldem_shade), yardstick="gdaldem",
         tolerance=1.01, ring=1),
    # Both round the stretched value to a byte; gdal_translate's rounding of halves may differ.
    Case("stretch", lambda folder, size: {"u16": u16_raster(folder / "u16.tif", size)}, stretch_contenders,
         yardstick="gdal_translate", tolerance=1.0),
    Case("colormap_rgb", classified_input, colormap_rgb_contenders, yardstick="gdal_translate"),
    # The same weighted sums; OpenCV computes them in float and rounds halves to even, the library
    # in double and rounds halves up, so a value may differ by one.
    Case("spectral", lambda folder, size: {"image": spectral_raster(folder / "spectral.tif", size)},
         spectral_contenders, yardstick="opencv", tolerance=1.0),
    # Weighted Brovey against GDAL's pansharpened VRT: both resample the bands bilinearly and
    # agree within a rounding.
    Case("pansharpen", pansharpen_inputs, brovey_contenders, yardstick="gdal", tolerance=1.0),
    # Gram-Schmidt timed against the library's Brovey on the same data; the two methods' outputs
    # differ by design, so any difference is accepted.
    Case("pansharpen-gs", pansharpen_inputs, gram_schmidt_contenders, yardstick="brovey", tolerance=math.inf),
    # Every pixel transformed exactly by both; nearest picks the same cell, bilinear weighs in
    # double precision before the float store.
    Case("reproject-near", reprojection_input, reprojection_contenders("near"), yardstick="gdalwarp",
         cells=reprojection_interior),
    Case("reproject-bilinear", reprojection_input, reprojection_contenders("bilinear"), yardstick="gdalwarp",
         tolerance=1e-3, cells=reprojection_interior),
    # A curved swath gridded by the nearest sample and by bilinear quads beside gdalwarp, which
    # inverts the locations by a backmap (so their outputs differ where the two place a pixel
    # apart), and by inverse distance beside gdal_grid within the same radius, which agrees.
    Case("swath", swath_input, swath_contenders(0, "near"), yardstick="gdalwarp", tolerance=math.inf),
    Case("swath-bilinear", swath_input, swath_contenders(1, "bilinear"), yardstick="gdalwarp", tolerance=math.inf),
    Case("swath-invdist", swath_input, swath_contenders(4, "invdist"), yardstick="gdal_grid", tolerance=1e-6),
    # Both interpolate linearly on the Delaunay triangulation of the same points.
    Case("interpolate-linear", scattered_points, interpolation_contenders, yardstick="gdal_grid", tolerance=1e-6,
         ring=1),
    # The same 3 x 3 arithmetic in float over a raster without NoData; the outer ring is each
    # tool's own (the library's edge cells lack neighbours, OpenCV replicates the edge).
    Case("convolution", terrain_input, filter_contenders("convolution"), yardstick="opencv", tolerance=1e-3, ring=1),
    Case("focal", terrain_input, filter_contenders("focal"), yardstick="opencv", tolerance=1e-3, ring=1),
    # Both keep a cell whose centre lies inside the polygon.
    Case("clip", clip_inputs, clip_contenders, yardstick="gdalwarp"),
    # Both burn a cell whose centre lies inside, in feature order.
    Case("rasterize", rasterize_inputs, rasterize_contenders, yardstick="gdal_rasterize"),
    Case("python", lambda folder, size: {"a": float_raster(folder / "a.tif", size, 1)}, python_contenders,
         yardstick="identity"),
    # 16 overlapping RGB tiles, the later valid value winning, NoData transparent.
    Case("merge", merge_inputs, merge_contenders, yardstick="vrt+translate"),
    # 25 overlapping RGB items of a catalog, the first valid value winning, NoData transparent.
    Case("mosaic", mosaic_inputs, mosaic_contenders, yardstick="vrt+translate", env=ONE_THREAD),
    # Segment colours against OpenCV's filtered colours: different filters (L*u*v* and a round
    # window against RGB and a square one), so any difference is accepted.
    Case("meanshift", patches_input, meanshift_contenders, yardstick="opencv", tolerance=math.inf),
    # The same ranges (first match wins) and the same chosen values, NoData elsewhere.
    Case("remap", lambda folder, size: {"u16": u16_raster(folder / "u16.tif", size)}, remap_contenders,
         yardstick="numpy.take", env=ONE_THREAD),
    Case("selection", lambda folder, size: {"u16": u16_raster(folder / "u16.tif", size)}, selection_contenders,
         yardstick="numpy.isin", env=ONE_THREAD),
    # 8 classes over a 6-band float raster, every pixel the peer's class.
    Case("classify", classify_inputs, classify_contenders("ml.json", "qda", "qda"), yardstick="qda",
         env=ONE_THREAD),
    Case("classify-svm", classify_inputs, classify_contenders("svm.json", "svc", "svc"), yardstick="svc",
         env=ONE_THREAD),
    Case("classify-rt", classify_inputs, classify_contenders("rt.json", "rtrees", "rtrees"), yardstick="rtrees",
         env=ONE_THREAD),
    # 1000 seeds grown on one band: the same regions and the same paint, cell for cell.
    Case("regiongrow", regiongrow_inputs, regiongrow_contenders, yardstick="opencv", env=ONE_THREAD),
]

if __name__ == "__main__":
    sys.exit("run compare.py")
