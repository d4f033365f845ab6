// The working blocks a function reads its inputs into: kept from read to read and made anew only
// when the output block's shape or the reading type changes. The kernels only read them, so they
// take an in-memory input's stored values without a copy (ISharedPixelBlock).
#pragma once

#include "interfaces/function.h"
#include "interfaces/raster.h"
#include "platform/win/ComPtr.h"

// *kept as a block of planes x width x height pixels of type, accepting shared planes unless a
// kernel writes into it. A block that cannot be initialised answers initFailure, or the
// initialisation's own code for S_OK.
HRESULT KeepInputBlock(ComPtr<IPixelBlock3>* kept, LONG planes, LONG width, LONG height, rstPixelType type,
                       bool acceptsSharedPlanes = true, HRESULT initFailure = S_OK);

// For a read that wrote nothing into *kept, which still holds the pixels of the read before and
// would hand them out again as this read's: a new block in its place (the kept one may share an
// input's own planes, which are not to be written), every pixel invalid. Arguments as above.
HRESULT KeepNothingReadBlock(ComPtr<IPixelBlock3>* kept, LONG planes, LONG width, LONG height, rstPixelType type,
                             bool acceptsSharedPlanes = true, HRESULT initFailure = S_OK);

// What a function reads input (NULL: the helper's own) into at topLeft, on the grid of raster:
// *kept, a block of planes x width x height pixels of type as KeepInputBlock keeps it. The read's
// answer; after one that wrote nothing (S_FALSE), *kept has no valid pixel (KeepNothingReadBlock).
struct KeptRead {
    IRaster* input = nullptr;
    LONG planes = 0;
    LONG width = 0;
    LONG height = 0;
    rstPixelType type = PT_UNKNOWN;
};
HRESULT ReadIntoKept(IRasterFunctionHelper* helper, IPnt* topLeft, IRaster* raster, const KeptRead& read,
                     ComPtr<IPixelBlock3>* kept);

// A plane of an input block, for reading: the values it shares with an in-memory input, or its
// own.
struct InputPlane {
    const void* pixels = nullptr;
    const BYTE* mask = nullptr;
};

HRESULT InputPlaneOf(IPixelBlock3* block, LONG plane, InputPlane* out);
