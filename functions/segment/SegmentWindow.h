// The window a segment function reads around a block: the block grown by a frame on every side.
// Its size comes from the arguments and the caller's block, so it is checked before anything is
// made from it: a negative frame would shrink the window below the block it must hold, and a huge
// one ask for blocks of gigabytes and pixel indices past 32 bits.
#pragma once

#include "platform/win/com.h"

#include <cstdint>

namespace segment {

// The most pixels a framed window may hold: the largest block the segment functions take (6144
// pixels a side) with a frame of a few hundred pixels.
constexpr std::int64_t c_maxWindowPixels = std::int64_t{1} << 26;

// Whether the block of width x height grown by frame on every side is a window to read: a frame
// of 0 or more, and at most c_maxWindowPixels pixels.
inline bool FramedWindowFits(LONG width, LONG height, LONG frame)
{
    const std::int64_t columns = width + 2 * std::int64_t{frame}, rows = height + 2 * std::int64_t{frame};
    // Each side on its own first, so that the product cannot overflow.
    return frame >= 0 && width >= 0 && height >= 0 && columns <= c_maxWindowPixels && rows <= c_maxWindowPixels &&
           columns * rows <= c_maxWindowPixels;
}

}  // namespace segment
