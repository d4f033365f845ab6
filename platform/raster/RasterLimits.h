// What no raster can have, whatever a file or an argument says.
#pragma once

#include "interfaces/raster.h"
#include "platform/win/wintypes.h"

// The most bands a raster may have: a GeoTIFF counts its samples per pixel in 16 bits. Counts
// read from files and arguments are held to it before anything is made per band.
inline constexpr LONG c_maxBandCount = 65535;

inline bool IsPossibleBandCount(LONG count) { return count >= 0 && count <= c_maxBandCount; }

// A pixel type a raster may be described with: one of the types, or undecided (-1).
inline bool IsPossiblePixelType(LONG type) { return type >= PT_UNKNOWN && type <= PT_CLONG; }
