// The window a segment function reads around a block: the block grown by a frame on every side.
// Its size comes from the arguments and the caller's block, so it is checked before anything is
// made from it: a negative frame would shrink the window below the block it must hold, and a huge
// one (unless the window is clipped to the raster) ask for blocks of gigabytes and pixel indices
// past 32 bits.
#pragma once

#include "platform/win/com.h"

#include <cstdint>

namespace segment {

// The most memory the work on one window may take. A whole raster read as one block is a real
// request: 8192 x 8192 pixels with the default frame of 128 take about 2.7 GB at the 38 bytes a
// pixel of three bands costs the segment-to-index function, and windows four times that size
// still fit. Only frames and blocks no raster has reach it.
constexpr std::int64_t c_maxWindowBytes = std::int64_t{1} << 34;

// Whether a window of columns x rows is one to work on: fewer pixels than a 32-bit index counts,
// and at most c_maxWindowBytes at bytesPerPixel (all that the work allocates for each pixel of
// the window).
inline bool WindowFits(std::int64_t columns, std::int64_t rows, std::int64_t bytesPerPixel)
{
    // Each side on its own first, so that the products cannot overflow.
    if (columns < 0 || rows < 0 || columns > INT32_MAX || rows > INT32_MAX)
        return false;
    const std::int64_t pixels = columns * rows;
    return pixels <= INT32_MAX && pixels * bytesPerPixel <= c_maxWindowBytes;
}

// Whether the block of width x height grown by frame (0 or more) on every side, unclipped, is a
// window to work on.
inline bool FramedWindowFits(LONG width, LONG height, LONG frame, std::int64_t bytesPerPixel)
{
    if (frame < 0 || width < 0 || height < 0)
        return false;
    return WindowFits(width + 2 * std::int64_t{frame}, height + 2 * std::int64_t{frame}, bytesPerPixel);
}

}  // namespace segment
