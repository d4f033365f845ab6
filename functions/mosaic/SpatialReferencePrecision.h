// The xy precision the mosaicking functions give the spatial reference they build in.
#pragma once

#include "interfaces/geometry.h"

// Flags reference precise and, when it holds no xy precision of its own (or always, when
// asked), sets up its default xy resolution and tolerance. A reference without one of the
// precision interfaces goes without that part; the answers of the settings are not looked at.
void PrepareXYPrecision(ISpatialReference* reference, bool always = false);
