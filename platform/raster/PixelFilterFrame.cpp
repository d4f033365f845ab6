/*
 * Records where a filter's block lies on its raster, and hands that placement to filters. PlaceOn
 * does it for a real filter and for a PixelFilterFrame alike, since both take SetFrame and
 * SetBlock: it reads the raster's size and extent, sets the frame and then the block. Places later
 * checks a block against what was set.
 */
#include "platform/raster/PixelFilterFrame.h"

#include "interfaces/system.h"
#include "platform/framework/ComCall.h"

HRESULT PixelFilterFrame::SetFrame(LONG frameWidth, LONG frameHeight, IEnvelope* frameExtent)
{
    if (!frameExtent)
        return E_INVALIDARG;
    ComPtr<IClone> copy;
    ComPtr<IClone> clonable = QueryTo<IClone>(frameExtent);
    HRESULT hr = clonable ? clonable->Clone(copy.Put()) : E_INVALIDARG;
    if (FAILED(hr))
        return hr;
    ComPtr<IEnvelope> copied = QueryTo<IEnvelope>(copy.Get());
    if (!copied)
        return E_INVALIDARG;
    // Nothing is stored until the copy is in hand, so a failure leaves the earlier frame whole.
    width = frameWidth;
    height = frameHeight;
    extent = copied;
    return S_OK;
}

HRESULT PixelFilterFrame::SetBlock(IPnt* blockTopLeft, LONG width, LONG height)
{
    if (!blockTopLeft)
        return E_INVALIDARG;
    // The parameters width and height hide the frame's members of those names; here they are the
    // block's size. The point is kept itself, not cloned as the extent is.
    topLeft = ComPtr<IPnt>(blockTopLeft);
    blockWidth = width;
    blockHeight = height;
    return S_OK;
}

HRESULT PixelFilterFrame::Places(IPixelBlock* block) const
{
    if (!block)
        return E_INVALIDARG;
    if (!extent || !topLeft)
        return E_PENDING;
    LONG w = 0, h = 0;
    if (FAILED(block->get_Width(&w)) || FAILED(block->get_Height(&h)) || w != blockWidth || h != blockHeight)
        return E_INVALIDARG;
    return S_OK;
}

namespace {

// Gives target (a filter or a frame of one) the frame of raster, then the block.
template <class Target>
HRESULT PlaceOn(Target* target, IRasterProps* raster, IPnt* topLeft, LONG width, LONG height)
{
    if (!target || !raster)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG frameWidth = 0, frameHeight = 0;
        ComPtr<IEnvelope> frameExtent;
        ThrowIfFailed(raster->get_Width(&frameWidth));
        ThrowIfFailed(raster->get_Height(&frameHeight));
        ThrowIfFailed(raster->get_Extent(frameExtent.Put()));
        ThrowIfFailed(target->SetFrame(frameWidth, frameHeight, frameExtent.Get()));
        // A PixelFilterFrame keeps its new frame even when the block is refused here for a NULL
        // topLeft.
        return target->SetBlock(topLeft, width, height);
    });
}

}  // namespace

HRESULT PixelFilterFrame::Of(IRasterProps* raster, IPnt* topLeft, LONG width, LONG height, PixelFilterFrame* frame)
{
    return PlaceOn(frame, raster, topLeft, width, height);
}

HRESULT PlaceBlock(IPixelFilter2* filter, IRasterProps* raster, IPnt* topLeft, IPixelBlock* block)
{
    LONG width = 0, height = 0;
    if (!block)
        return E_INVALIDARG;
    HRESULT hr = block->get_Width(&width);
    if (SUCCEEDED(hr))
        hr = block->get_Height(&height);
    return FAILED(hr) ? hr : PlaceOn(filter, raster, topLeft, width, height);
}
