/*
 * Makes and reuses the pixel blocks that functions read their inputs into. ReadIntoKept gets a
 * block from KeepInputBlock, has the helper fill it, and swaps it through KeepNothingReadBlock
 * when nothing was read; InputPlaneOf then gives access to its planes. The caller's kept pointer
 * is the only state carried between calls.
 */
#include "model/InputBlock.h"

#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/CreateObject.h"


HRESULT KeepInputBlock(ComPtr<IPixelBlock3>* kept, LONG planes, LONG width, LONG height, rstPixelType type,
                       bool acceptsSharedPlanes, HRESULT initFailure)
{
    if (*kept) {
        LONG keptWidth = 0, keptHeight = 0, keptPlanes = 0;
        rstPixelType keptType = PT_UNKNOWN;
        (*kept)->get_Width(&keptWidth);
        (*kept)->get_Height(&keptHeight);
        (*kept)->get_Planes(&keptPlanes);
        (*kept)->get_PixelType(0, &keptType);
        // A kept 256 x 256 block asked for as 256 x 128 is made anew. acceptsSharedPlanes is not
        // compared, so a reused block retains the setting it was made with.
        if (keptWidth == width && keptHeight == height && keptPlanes == planes && keptType == type)
            return S_OK;
    }
    ComPtr<IPixelBlock3> block;
    ComPtr<IPixelBlockImpl> shape;
    ComPtr<ISharedPixelBlock> sharing;
    HRESULT hr = CreateObject(CLSID_PixelBlock, &block);
    if (SUCCEEDED(hr))
        hr = QueryInto(block.Get(), &shape);
    if (SUCCEEDED(hr))
        hr = QueryInto(block.Get(), &sharing);
    // initFailure replaces only the code of a failed Init; creation and interface failures keep
    // their own.
    if (SUCCEEDED(hr) && FAILED(hr = shape->Init(planes, width, height, type)) && initFailure != S_OK)
        hr = initFailure;
    if (SUCCEEDED(hr))
        hr = sharing->put_AcceptsSharedPlanes(acceptsSharedPlanes ? VARIANT_TRUE : VARIANT_FALSE);
    // Assigned last, so a failure leaves *kept as it was.
    if (SUCCEEDED(hr))
        *kept = block;
    return hr;
}

HRESULT KeepNothingReadBlock(ComPtr<IPixelBlock3>* kept, LONG planes, LONG width, LONG height, rstPixelType type,
                             bool acceptsSharedPlanes, HRESULT initFailure)
{
    // Without this, KeepInputBlock would find the same shape and return the old block.
    kept->Reset();
    const HRESULT hr = KeepInputBlock(kept, planes, width, height, type, acceptsSharedPlanes, initFailure);
    return FAILED(hr) ? hr : ClearValidity(kept->Get());
}

HRESULT ReadIntoKept(IRasterFunctionHelper* helper, IPnt* topLeft, IRaster* raster, const KeptRead& read,
                     ComPtr<IPixelBlock3>* kept)
{
    HRESULT hr = KeepInputBlock(kept, read.planes, read.width, read.height, read.type);
    if (FAILED(hr))
        return hr;
    hr = helper->Read(topLeft, read.input, raster, kept->Get());
    // S_FALSE is a success code, so SUCCEEDED could not tell it apart.
    if (hr != S_FALSE)
        return hr;
    const HRESULT replaced = KeepNothingReadBlock(kept, read.planes, read.width, read.height, read.type);
    return FAILED(replaced) ? replaced : hr;
}

HRESULT InputPlaneOf(IPixelBlock3* block, LONG plane, InputPlane* out)
{
    ComPtr<ISharedPixelBlock> sharing;
    HRESULT hr = QueryInto(block, &sharing);
    // The pointers hold no reference, so block must outlive their use.
    return SUCCEEDED(hr) ? sharing->QueryReadOnlyPlane(plane, &out->pixels, &out->mask) : hr;
}
