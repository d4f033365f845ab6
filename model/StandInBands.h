// Stand-ins are rasters whose bands no data stand behind: a constant raster of a stored
// description, the placeholder of a raster that cannot be opened. Their bands cost what real bands
// cost (the datasets, rasters and descriptions made of them hold something per band), yet a
// description declares any number of them in four bytes, and a chain from others may name as many
// stand-ins as it likes. So the stand-ins made while one chain is read or bound (the datasets that
// load, open and bind on the way included) draw their bands from one raster's worth together.
#pragma once

#include "platform/win/wintypes.h"

// The reading or binding of one chain on this thread, for as long as it lives. One made while
// another lives is part of that one and draws on the same bands.
class StandInScope {
public:
    StandInScope();
    ~StandInScope();
    StandInScope(const StandInScope&) = delete;
    StandInScope& operator=(const StandInScope&) = delete;
};

// Draws count bands for a stand-in from the scope under way on this thread (outside any, the
// stand-in has a raster's worth of its own); false, drawing nothing, when that many are not left.
bool DrawStandInBands(LONG count);
