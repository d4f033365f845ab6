"""The numpy side of the band-arithmetic benchmark.

Reads two bands of height x width 32-bit floats (red, then near-infrared; row-major, native byte
order) from a raw file, times NDVI, (nir - red) / (nir + red) with 0 where the sum is 0, and the
expression nir * 0.5 - red * 0.25 + red / (nir + 1), both in 32-bit floats (best of the given
number of passes), writes each answer as float32 to <data>.<name>, and prints one line
"<name> <milliseconds>" per computation.

usage: bandmath_numpy.py data width height passes
"""
import sys
import time

import numpy as np


def ndvi(red, nir):
    total = nir + red
    return np.divide(nir - red, total, out=np.zeros_like(total), where=total != 0)


def expression(red, nir):
    return nir * np.float32(0.5) - red * np.float32(0.25) + red / (nir + np.float32(1))


def main():
    path, width, height, passes = sys.argv[1:5]
    width, height, passes = int(width), int(height), int(passes)
    bands = np.fromfile(path, dtype=np.float32).reshape(2, height, width)
    red, nir = bands[0], bands[1]
    for name, compute in (("ndvi", ndvi), ("expression", expression)):
        best = float("inf")
        for _ in range(passes):
            start = time.perf_counter()
            answer = compute(red, nir)
            best = min(best, time.perf_counter() - start)
        answer.astype(np.float32).tofile(f"{path}.{name}")
        print(f"{name} {best * 1000.0:.3f}", flush=True)


if __name__ == "__main__":
    main()
