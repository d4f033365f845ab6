// The pixel walks of the mosaic operators: the part of a source block that lands inside the
// target, with the source's top-left pixel at (column, row) of the target.
#pragma once

#include "platform/raster/KernelTargets.h"
#include "platform/raster/Resampling.h"
#include "platform/win/winbase.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// visit(x, y, s, t, bit): source column and row, source and target pixel positions, and the
// target's mask bit of t (in byte t / 8).
template <class Visit>
void ForEachValidSourcePixel(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth,
                             LONG targetHeight, const BYTE* sourceMask, Visit visit)
{
    const LONG x0 = std::max(0, -column), x1 = std::min(sourceWidth, targetWidth - column);
    const LONG y0 = std::max(0, -row), y1 = std::min(sourceHeight, targetHeight - row);
    for (LONG y = y0; y < y1; ++y) {
        for (LONG x = x0; x < x1; ++x) {
            const size_t s = static_cast<size_t>(y) * sourceWidth + x;
            if (!(sourceMask[s >> 3] & (0x80u >> (s & 7))))
                continue;
            const size_t t = static_cast<size_t>(y + row) * targetWidth + x + column;
            visit(x, y, s, t, static_cast<BYTE>(0x80u >> (t & 7)));
        }
    }
}

// visit(s, t, count, sourceCells, targetCells) for each row of the overlap: the source and target
// positions of its first pixel, its pixel count and the validity of its source and target pixels
// a byte each (0xFF valid, 0 invalid). What visit leaves in targetCells becomes the target mask's
// row. A row a byte per pixel lets visit select per pixel without a branch, which vectorises.
template <class Visit>
TOVI_KERNEL_INLINE void ForEachOverlapRow(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight,
                                          LONG targetWidth, LONG targetHeight, const BYTE* sourceMask,
                                          BYTE* targetMask, Visit visit)
{
    const LONG x0 = std::max(0, -column), x1 = std::min(sourceWidth, targetWidth - column);
    const LONG y0 = std::max(0, -row), y1 = std::min(sourceHeight, targetHeight - row);
    if (x0 >= x1 || y0 >= y1)
        return;
    const auto count = static_cast<size_t>(x1 - x0);
    std::vector<BYTE> cells(2 * count);
    BYTE* sourceCells = cells.data();
    BYTE* targetCells = sourceCells + count;
    for (LONG y = y0; y < y1; ++y) {
        const size_t s = static_cast<size_t>(y) * sourceWidth + x0;
        const size_t t = static_cast<size_t>(y + row) * targetWidth + x0 + column;
        UnpackMaskRange(sourceMask, s, count, sourceCells);
        UnpackMaskRange(targetMask, t, count, targetCells);
        visit(s, t, count, static_cast<const BYTE*>(sourceCells), targetCells);
        PackMaskRange(targetCells, t, count, targetMask);
    }
}
