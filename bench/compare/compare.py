"""Side-by-side comparisons of the library's clients with peer tools on the same generated data.

For each case the harness generates its input rasters once (kept under the data folder, reused by
later runs), runs every contender on them several times in turn, checks that every contender's
output agrees with the yardstick's, and prints median wall time, median CPU time (user + system)
and peak resident memory per contender, with the ratio of each median to the yardstick's.

    /usr/bin/python3.11 bench/compare/compare.py [--build build/release] [--sizes 8192] [--runs 3] [case ...]

Cases live in bench/compare/cases.py; a case names its inputs, its contenders (the first is the
library, the yardstick is named by the case) and how closely outputs must agree. Contenders run as
separate processes, so that each one's memory and CPU are its own.

With --before BUILD, the contenders that run programs of that other build (an earlier commit, say)
run too, named "<contender> before", in turn with the rest: a change is measured against the code
before it on the same data, under the same load.
"""
import argparse
import dataclasses
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))

import cases  # noqa: E402  (beside this file)


class Measure:
    def __init__(self, wall, cpu, peak_kib):
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


def run_once(argv, env, stats):
    """Runs argv to its end under GNU time (whose own small process, not this Python one, is what
    the child's peak memory starts from); its wall time, CPU time and peak resident set."""
    process = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", str(stats)] + argv, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if process.returncode != 0:
        error = process.stderr.decode(errors="replace").strip()
        raise RuntimeError(f"{argv[0]} failed ({process.returncode}): {error}")
    wall, user, system, peak_kib = stats.read_text().split()[-4:]
    return Measure(float(wall), float(user) + float(system), int(peak_kib))


def valid_values(band, row, height):
    """Rows of a band as doubles, NaN where the band holds its NoData or its mask marks a cell
    invalid."""
    values = band.ReadAsArray(0, row, band.XSize, height).astype(np.float64)
    no_data = band.GetNoDataValue()
    if no_data is not None:
        values[values == no_data] = np.nan
    if not band.GetMaskFlags() & (gdal.GMF_ALL_VALID | gdal.GMF_NODATA):
        values[band.GetMaskBand().ReadAsArray(0, row, band.XSize, height) == 0] = np.nan
    return values


def max_difference(first, second, ring=0, period=0.0, normalise_first=None, normalise_second=None, cells=None,
                   rows_at_once=512):
    """The largest absolute difference between two rasters of one size and band count, band by band, NoData cells
    standing for NaN (inf when their sizes differ or one has a NaN where the other has none). The
    outermost ring cells on every side are left out; each side's values may be normalised first
    (brought to the other's scale); with a period, values are compared round it (359.9 and 0.1
    differ by 0.2 for 360); cells(row, height), when given, chooses the cells of those rows that
    are compared."""
    a, b = gdal.Open(str(first)), gdal.Open(str(second))
    if (a.RasterXSize, a.RasterYSize, a.RasterCount) != (b.RasterXSize, b.RasterYSize, b.RasterCount):
        return float("inf")
    columns = slice(ring, a.RasterXSize - ring)
    worst = 0.0
    for band, row in ((band, row) for band in range(1, a.RasterCount + 1)
                      for row in range(ring, a.RasterYSize - ring, rows_at_once)):
        height = min(rows_at_once, a.RasterYSize - ring - row)
        x = valid_values(a.GetRasterBand(band), row, height)[:, columns]
        y = valid_values(b.GetRasterBand(band), row, height)[:, columns]
        x, y = (normalise_first or np.asarray)(x), (normalise_second or np.asarray)(y)
        if not np.array_equal(np.isnan(x), np.isnan(y)):
            return float("inf")
        both = ~np.isnan(x)
        if cells:
            both &= cells(row, height)[:, columns]
        if both.any():
            difference = np.abs(x[both] - y[both])
            if period:
                difference = np.minimum(difference % period, period - difference % period)
            worst = max(worst, float(np.max(difference)))
    return worst


def contenders_before(case, before, inputs):
    """The case's contenders that run a program of the build before, renamed "<name> before"."""
    with tempfile.TemporaryDirectory() as folder:
        return [dataclasses.replace(c, name=f"{c.name} before") for c in case.contenders(before, inputs)
                if Path(c.command(Path(folder))[0][0]).is_relative_to(before)]


def compare(case, size, build, data, runs, only=None, before=None):
    inputs = case.inputs(data / f"{size}", size)
    contenders = case.contenders(build, inputs) + (contenders_before(case, before, inputs) if before else [])
    contenders = [c for c in contenders if only is None or c.name in only]
    results = {c.name: [] for c in contenders}
    outputs = {}
    with tempfile.TemporaryDirectory(prefix="tovi-compare-", dir=data) as scratch:
        for turn in range(runs):
            # In turn, so that what else the machine does weighs on every contender alike.
            for contender in contenders:
                folder = Path(scratch) / contender.name.replace(" ", "_")
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir()
                argv, output = contender.command(folder)
                env = dict(os.environ, **case.env, **contender.env)
                results[contender.name].append(run_once(argv, env, Path(scratch) / "time.txt"))
                if turn == 0:
                    kept = Path(scratch) / f"{folder.name}.out{output.suffix}"
                    shutil.move(output, kept)
                    outputs[contender.name] = kept
        yardstick = case.yardstick if case.yardstick in outputs else contenders[0].name
        normalise = {c.name: c.normalise for c in contenders}
        cells = case.cells(inputs) if case.cells else None
        compared = {c.name for c in contenders if c.compared}
        agreement = {name: max_difference(outputs[yardstick], path, case.ring, case.period, normalise[yardstick],
                                          normalise[name], cells)
                     for name, path in outputs.items() if name in compared}
    report(case, size, runs, results, yardstick, agreement)
    return all(difference <= case.tolerance for difference in agreement.values())


def report(case, size, runs, results, yardstick, agreement):
    base = results[yardstick]
    base_wall = statistics.median(m.wall for m in base)
    base_cpu = statistics.median(m.cpu for m in base)
    print(f"\n{case.name}, {size} x {size}, median of {runs} runs; ratios to {yardstick}")
    print(f"  {'contender':<14} {'wall s':>8} {'ratio':>6} {'cpu s':>8} {'ratio':>6} {'peak MiB':>9}  agrees")
    for name, measures in results.items():
        wall = statistics.median(m.wall for m in measures)
        cpu = statistics.median(m.cpu for m in measures)
        peak = max(m.peak_kib for m in measures) / 1024
        difference = agreement.get(name)
        agrees = ("not compared" if difference is None else
                  "yes" if difference <= case.tolerance else f"NO (max difference {difference:g})")
        print(f"  {name:<14} {wall:8.3f} {wall / base_wall:6.2f} {cpu:8.3f} {cpu / base_cpu:6.2f} {peak:9.1f}  {agrees}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "release",
                        help="the build folder holding the library's clients and the yardsticks")
    parser.add_argument("--data", type=Path, default=None,
                        help="where generated inputs are kept (default: <build>/compare-data)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[8192], help="raster sides to run")
    parser.add_argument("--runs", type=int, default=3, help="runs of each contender per size")
    parser.add_argument("--only", nargs="+", default=None, help="run only these contenders")
    parser.add_argument("--before", type=Path, default=None,
                        help="another build whose library contenders run beside this one's")
    parser.add_argument("names", nargs="*", help="cases to run (default: all)")
    arguments = parser.parse_args()
    data = (arguments.data or arguments.build / "compare-data").resolve()
    data.mkdir(parents=True, exist_ok=True)
    chosen = [c for c in cases.ALL if not arguments.names or c.name in arguments.names]
    if not chosen:
        parser.error(f"no such case; cases: {', '.join(c.name for c in cases.ALL)}")
    agreed = True
    for case in chosen:
        for size in arguments.sizes:
            agreed &= compare(case, size, arguments.build.resolve(), data, arguments.runs,
                              set(arguments.only) if arguments.only else None,
                              arguments.before.resolve() if arguments.before else None)
    return 0 if agreed else 1


if __name__ == "__main__":
    sys.exit(main())
