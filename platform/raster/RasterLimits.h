// What no raster can have, whatever a file or an argument says.
#pragma once

#include "platform/win/wintypes.h"

// The most bands a raster may have: a GeoTIFF counts its samples per pixel in 16 bits. Counts
// read from files and arguments are held to it before anything is made per band.
inline constexpr LONG c_maxBandCount = 65535;

inline bool IsPossibleBandCount(LONG count) { return count >= 0 && count <= c_maxBandCount; }
