// What the engine's operations share: the planes of a block, working blocks made through the
// platform, the resolution ratio of two blocks and the engine's failure lines.
#pragma once

#include "interfaces/raster.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/win/ComPtr.h"

namespace gram_schmidt {

// The planes of a block; a block without them gets the query's debug line.
ComPtr<IPixelBlock3> Planes(IPixelBlock* block);

inline bool PlaneOf(IPixelBlock3* block, LONG band, PlaneView* view)
{
    return block && SUCCEEDED(GetPlaneView(block, band, view));
}

// A new block of the platform, sized bands x width x height of one pixel type.
HRESULT CreateWorkBlock(LONG bands, LONG width, LONG height, rstPixelType type, ComPtr<IPixelBlock3>* block);

// How many times the high-resolution block's cells divide the low-resolution block's.
struct Ratio {
    LONG x = 0, y = 0;
    LONG lowWidth = 0, lowHeight = 0, highWidth = 0, highHeight = 0;
};
// False unless both sizes divide exactly.
bool RatioOf(IPixelBlock3* high, IPixelBlock3* low, Ratio* ratio);

// One failure line on standard output: "Error in PanSharpenGramSchmidt::<operation>(...): <reason>".
void ReportFailure(const char* operation, const char* reason);

}  // namespace gram_schmidt
