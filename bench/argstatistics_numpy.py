"""The numpy side of the arg-statistics benchmark.

Reads n planes of height x width 32-bit floats (plane after plane, row-major, native byte order)
from a raw file, times argmax, argmin, argmedian and the longest in-range run over the planes
(best of the given number of passes), writes each answer as int32 to <data>.<statistic>, and
prints one line "<statistic> <milliseconds>" per statistic.

usage: argstatistics_numpy.py data n width height minimum maximum passes
"""
import sys
import time

import numpy as np


def duration(stack, low, high):
    run = np.zeros(stack.shape[1:], dtype=np.int32)
    longest = np.zeros_like(run)
    for plane in stack:
        inside = (plane >= low) & (plane <= high)
        run = np.where(inside, run + 1, 0)
        np.maximum(longest, run, out=longest)
    return longest


def main():
    path, n, width, height, low, high, passes = sys.argv[1:8]
    n, width, height, passes = int(n), int(width), int(height), int(passes)
    low, high = np.float32(low), np.float32(high)
    stack = np.fromfile(path, dtype=np.float32).reshape(n, height, width)
    statistics = {
        "argmax": lambda: np.argmax(stack, axis=0),
        "argmin": lambda: np.argmin(stack, axis=0),
        "argmedian": lambda: np.argpartition(stack, n // 2, axis=0)[n // 2],
        "duration": lambda: duration(stack, low, high),
    }
    for name, compute in statistics.items():
        best = float("inf")
        for _ in range(passes):
            start = time.perf_counter()
            answer = compute()
            best = min(best, time.perf_counter() - start)
        answer.astype(np.int32).tofile(f"{path}.{name}")
        print(f"{name} {best * 1000.0:.3f}", flush=True)


if __name__ == "__main__":
    main()
