// The pixel walk of the mosaic operator objects: every valid pixel of the part of a source block
// that lands inside the target, with the source's top-left pixel at (column, row) of the target.
#pragma once

#include "platform/win/winbase.h"

#include <algorithm>
#include <cstddef>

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
