/*
 * Reaches the raw pixel and mask memory of a block's planes through IPixelBlock3 and copies
 * rectangles between blocks with it. GetBlockShape supplies the sizes against which GetPlaneView
 * and GetPlaneMask measure the arrays a block hands out before they give back bare pointers. Those
 * pointers belong to the block, so they are good only while it keeps that storage. Subset and
 * platform::Copy both have MatchingBlocks compare planes and types, settle the window each in its
 * own way and leave the copying to CopyWindow, which does not check the window's bounds itself.
 */
#include "platform/raster/PixelBlockPlanes.h"

#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <cstring>

namespace {

// The array a by-reference VARIANT refers to when it has the element type wanted and at least
// `elements` elements; NULL otherwise. Nothing is owned, so nothing is cleared.
SAFEARRAY* ReferencedArray(const VARIANT& value, VARTYPE element, size_t elements)
{
    // The type must match exactly: an array held directly, without VT_BYREF, belongs to the
    // VARIANT and would go with it, so a pointer into it could not be handed on.
    if (value.vt != (VT_BYREF | VT_ARRAY | element) || !value.pparray || !*value.pparray)
        return nullptr;
    SAFEARRAY* array = *value.pparray;
    size_t count = array->cDims ? 1 : 0;
    for (USHORT i = 0; i < array->cDims; ++i)
        count *= array->rgsabound[i].cElements;
    return count >= elements && array->pvData ? array : nullptr;
}

}  // namespace

HRESULT GetBlockShape(IPixelBlock3* block, BlockShape* shape)
{
    if (!block)
        return E_POINTER;
    HRESULT hr = block->get_Planes(&shape->planes);
    if (SUCCEEDED(hr))
        hr = block->get_Width(&shape->width);
    if (SUCCEEDED(hr))
        hr = block->get_Height(&shape->height);
    // A block of no planes has no plane 0 to ask, so its type stays as the caller's shape had it.
    if (SUCCEEDED(hr) && shape->planes > 0)
        hr = block->get_PixelType(0, &shape->type);
    return hr;
}

HRESULT GetPlaneView(IPixelBlock3* block, LONG plane, PlaneView* view)
{
    BlockShape shape;
    HRESULT hr = GetBlockShape(block, &shape);
    if (SUCCEEDED(hr))
        hr = block->get_PixelType(plane, &view->type);
    if (FAILED(hr))
        return hr;
    if (shape.width < 1 || shape.height < 1 || !IsValidPixelType(view->type))
        return E_INVALIDARG;
    view->width = shape.width;
    view->height = shape.height;

    VARIANT pixels, mask;
    VariantInit(&pixels);
    VariantInit(&mask);
    if (FAILED(hr = block->get_PixelData(plane, &pixels)) || FAILED(hr = block->get_NoDataMask(plane, &mask))) {
        VariantClear(&pixels);
        return hr;
    }
    SAFEARRAY* pixelArray = nullptr;
    VisitPixelType(view->type, [&](auto tag) {
        using Tag = decltype(tag);
        // A complex pixel takes two elements, so a 10 x 3 complex plane needs 60 where a real one
        // needs 30.
        pixelArray = ReferencedArray(pixels, Tag::vt, view->PixelCount() * Tag::components);
        return S_OK;
    });
    SAFEARRAY* maskArray = ReferencedArray(mask, VT_UI1, view->MaskBytes());
    if (!pixelArray || !maskArray) {
        VariantClear(&pixels);  // a block that handed out copies keeps nothing of them
        VariantClear(&mask);
        return E_INVALIDARG;
    }
    view->pixels = pixelArray->pvData;
    view->mask = static_cast<BYTE*>(maskArray->pvData);
    return S_OK;
}

HRESULT GetPlaneMask(IPixelBlock3* block, LONG plane, BYTE** mask, size_t* pixelCount)
{
    BlockShape shape;
    HRESULT hr = GetBlockShape(block, &shape);
    if (FAILED(hr))
        return hr;
    if (shape.width < 1 || shape.height < 1 || plane < 0 || plane >= shape.planes)
        return E_INVALIDARG;
    const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    VARIANT value;
    VariantInit(&value);
    if (FAILED(hr = block->get_NoDataMask(plane, &value)))
        return hr;
    // One bit per pixel, rounded up to whole bytes: 10 x 3 pixels need (30 + 7) / 8 = 4 bytes.
    SAFEARRAY* array = ReferencedArray(value, VT_UI1, (count + 7) / 8);
    if (!array) {
        VariantClear(&value);
        return E_INVALIDARG;
    }
    *mask = static_cast<BYTE*>(array->pvData);
    *pixelCount = count;
    return S_OK;
}

HRESULT ClearValidity(IPixelBlock3* block)
{
    BlockShape shape;
    HRESULT hr = GetBlockShape(block, &shape);
    // The first failing plane ends the loop, with the planes before it already cleared. Whole
    // bytes are zeroed, the spare bits of the last one included.
    for (LONG p = 0; SUCCEEDED(hr) && p < shape.planes; ++p) {
        BYTE* mask = nullptr;
        size_t pixels = 0;
        if (SUCCEEDED(hr = GetPlaneMask(block, p, &mask, &pixels)))
            std::memset(mask, 0, (pixels + 7) / 8);
    }
    return hr;
}

namespace {

// Copies the pixels and validity of the window of width x height of source at (sourceX, sourceY)
// into target at (targetX, targetY); both windows lie inside their blocks.
HRESULT CopyWindow(IPixelBlock* source, IPixelBlock3* from, LONG sourceX, LONG sourceY, IPixelBlock* target,
                   IPixelBlock3* into, LONG targetX, LONG targetY, LONG width, LONG height, const BlockShape& shape)
{
    const size_t pixelBytes = static_cast<size_t>(PixelSize(shape.type));
    HRESULT hr = S_OK;
    for (LONG plane = 0; plane < shape.planes; ++plane) {
        PlaneView in, out;
        if (FAILED(hr = GetPlaneView(from, plane, &in)) || FAILED(hr = GetPlaneView(into, plane, &out)))
            return hr;
        // Rows lie end to end, so the window's first pixel is sourceY full rows plus sourceX in:
        // at (2, 3) in a block 10 wide that is pixel 32, or byte 128 with 4-byte pixels.
        const auto* first = static_cast<const BYTE*>(in.pixels) +
                            (static_cast<size_t>(sourceY) * in.width + static_cast<size_t>(sourceX)) * pixelBytes;
        auto* firstOut = static_cast<BYTE*>(out.pixels) +
                         (static_cast<size_t>(targetY) * out.width + static_cast<size_t>(targetX)) * pixelBytes;
        // Row by row, as each block steps by its own width; one copy of the whole window would be
        // right only if both widths equalled the window's.
        for (LONG y = 0; y < height; ++y)
            std::memcpy(firstOut + static_cast<size_t>(y) * out.width * pixelBytes,
                        first + static_cast<size_t>(y) * in.width * pixelBytes, width * pixelBytes);
        // Mask rows are not padded to bytes, so a row of the window may start in the middle of one
        // and the bits cannot go by memcpy as the pixels do.
        BitMask outMask(target, plane);
        if (FAILED(hr = outMask.Copy(BitMask(source, plane), targetX, targetY, sourceX, sourceY, width, height)))
            return hr;
    }
    return S_OK;
}

// Whether every plane of block is of type.
bool AllPlanesOf(IPixelBlock3* block, LONG planes, rstPixelType type)
{
    for (LONG p = 0; p < planes; ++p) {
        rstPixelType planeType = PT_UNKNOWN;
        if (FAILED(block->get_PixelType(p, &planeType)) || planeType != type)
            return false;
    }
    return true;
}

// The two blocks' IPixelBlock3 and shapes; E_INVALIDARG unless their planes and types agree. Every
// plane is asked: a caller's block may have planes of other types than its first, and the copy
// takes the first plane's pixel size for all of them (a narrower plane would be written past its
// end).
HRESULT MatchingBlocks(IPixelBlock* source, IPixelBlock* target, ComPtr<IPixelBlock3>* from, ComPtr<IPixelBlock3>* into,
                       BlockShape* fromShape, BlockShape* intoShape)
{
    *from = QueryTo<IPixelBlock3>(source);
    *into = QueryTo<IPixelBlock3>(target);
    if (!*from || !*into)
        return E_POINTER;
    HRESULT hr = GetBlockShape(from->Get(), fromShape);
    if (SUCCEEDED(hr))
        hr = GetBlockShape(into->Get(), intoShape);
    if (FAILED(hr))
        return hr;
    const LONG planes = fromShape->planes;
    const bool match = planes == intoShape->planes && AllPlanesOf(from->Get(), planes, fromShape->type) &&
                       AllPlanesOf(into->Get(), planes, fromShape->type);
    return match ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT Subset(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target)
{
    ComPtr<IPixelBlock3> from, into;
    BlockShape fromShape, intoShape;
    HRESULT hr = MatchingBlocks(source, target, &from, &into, &fromShape, &intoShape);
    if (FAILED(hr))
        return hr;
    // The window must fit whole, nothing is clipped: a target 30 wide fits a source 100 wide at
    // column 70 but not at 71.
    if (column < 0 || row < 0 || column + intoShape.width > fromShape.width || row + intoShape.height > fromShape.height)
        return E_INVALIDARG;
    return CopyWindow(source, from.Get(), column, row, target, into.Get(), 0, 0, intoShape.width, intoShape.height,
                      fromShape);
}

namespace platform {

HRESULT Copy(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target)
{
    ComPtr<IPixelBlock3> from, into;
    BlockShape fromShape, intoShape;
    HRESULT hr = MatchingBlocks(source, target, &from, &into, &fromShape, &intoShape);
    if (FAILED(hr))
        return hr;
    // The overlap in source coordinates, the end exclusive. With column -3, a source 10 wide and a
    // target 5 wide, x0 is 3 and x1 is min(10, 5 + 3) = 8, so source columns 3 to 7 land on target
    // columns 0 to 4.
    const LONG x0 = std::max<LONG>(0, -column), y0 = std::max<LONG>(0, -row);
    const LONG x1 = std::min<LONG>(fromShape.width, intoShape.width - column);
    const LONG y1 = std::min<LONG>(fromShape.height, intoShape.height - row);
    // Blocks that do not meet are no error; target simply stays as it is.
    if (x0 >= x1 || y0 >= y1)
        return S_OK;
    return CopyWindow(source, from.Get(), x0, y0, target, into.Get(), column + x0, row + y0, x1 - x0, y1 - y0,
                      fromShape);
}

}  // namespace platform
