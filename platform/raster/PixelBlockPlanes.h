// The storage of a plane of any pixel block, reached through IPixelBlock3 for the platform's
// block routines: the pixel and mask arrays handed out by reference, checked to be large enough
// for the block's size before anything reads or writes them.
#pragma once

#include "interfaces/raster.h"

struct PlaneView {
    void* pixels = nullptr;
    BYTE* mask = nullptr;
    rstPixelType type = PT_UNKNOWN;
    LONG width = 0;
    LONG height = 0;

    size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    size_t MaskBytes() const { return (PixelCount() + 7) / 8; }
};

struct BlockShape {
    LONG planes = 0;
    LONG width = 0;
    LONG height = 0;
    rstPixelType type = PT_UNKNOWN;  // of plane 0, the type of every plane of a platform block
};

// E_POINTER for a NULL block; the block's own failures as they come.
HRESULT GetBlockShape(IPixelBlock3* block, BlockShape* shape);

// E_INVALIDARG when the block hands out arrays that are not references to its own storage, do
// not match the plane's pixel type or are too small for its size.
HRESULT GetPlaneView(IPixelBlock3* block, LONG plane, PlaneView* view);

// The validity mask of a plane alone, checked as GetPlaneView checks it. Unlike the pixels, the
// mask is always the block's own: taking it leaves values shared with a reader shared.
HRESULT GetPlaneMask(IPixelBlock3* block, LONG plane, BYTE** mask, size_t* pixelCount);

// Every pixel of every plane of block marked invalid, its values left as they are.
HRESULT ClearValidity(IPixelBlock3* block);

// Copies into every plane of target the pixels and validity of the window of source of target's
// size whose top-left pixel is (column, row). E_INVALIDARG unless both blocks have the same pixel
// type and plane count and the window lies inside source.
HRESULT Subset(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target);

namespace platform {

// Pastes source into target with source's top-left pixel at (column, row) of target: the pixels
// and validity of the part of source that lands inside target replace target's. E_POINTER for a
// block without IPixelBlock3; E_INVALIDARG unless both have the same pixel type and plane count.
TOVI_PLATFORM_API HRESULT Copy(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target);

}  // namespace platform
