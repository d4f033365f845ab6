// Where the blocks of a pixel filter lie (IPixelFilter2): the frame of the raster it filters for
// (width, height and extent as read) and the block's top-left pixel and size, as the raster hands
// them over before each Filter.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

struct PixelFilterFrame {
    LONG width = 0;
    LONG height = 0;
    // A copy of the extent given, NULL before a frame is.
    ComPtr<IEnvelope> extent;
    // The block's top-left pixel as given, NULL before a block is.
    ComPtr<IPnt> topLeft;
    LONG blockWidth = 0;
    LONG blockHeight = 0;

    // E_INVALIDARG for a NULL extent.
    HRESULT SetFrame(LONG frameWidth, LONG frameHeight, IEnvelope* frameExtent);
    // E_INVALIDARG for a NULL topLeft.
    HRESULT SetBlock(IPnt* blockTopLeft, LONG width, LONG height);
    // S_OK for a block of the size placed; E_INVALIDARG for NULL or another size; E_PENDING while
    // the frame or the block is missing.
    HRESULT Places(IPixelBlock* block) const;
    // The frame of a raster with a block of width by height at topLeft on it.
    static HRESULT Of(IRasterProps* raster, IPnt* topLeft, LONG width, LONG height, PixelFilterFrame* frame);
};

// Tells filter where block lies: the frame of raster, then the block's top-left pixel and size.
TOVI_PLATFORM_API HRESULT PlaceBlock(IPixelFilter2* filter, IRasterProps* raster, IPnt* topLeft, IPixelBlock* block);
