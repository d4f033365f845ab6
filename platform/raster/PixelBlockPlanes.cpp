#include "platform/raster/PixelBlockPlanes.h"

#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/ComPtr.h"

#include <cstring>

namespace {

// The array a by-reference VARIANT refers to when it has the element type wanted and at least
// `elements` elements; NULL otherwise. Nothing is owned, so nothing is cleared.
SAFEARRAY* ReferencedArray(const VARIANT& value, VARTYPE element, size_t elements)
{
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
    SAFEARRAY* array = ReferencedArray(value, VT_UI1, (count + 7) / 8);
    if (!array) {
        VariantClear(&value);
        return E_INVALIDARG;
    }
    *mask = static_cast<BYTE*>(array->pvData);
    *pixelCount = count;
    return S_OK;
}

HRESULT Subset(LONG column, LONG row, IPixelBlock* source, IPixelBlock* target)
{
    auto from = QueryTo<IPixelBlock3>(source);
    auto into = QueryTo<IPixelBlock3>(target);
    if (!from || !into)
        return E_POINTER;
    BlockShape fromShape, intoShape;
    HRESULT hr = GetBlockShape(from.Get(), &fromShape);
    if (SUCCEEDED(hr))
        hr = GetBlockShape(into.Get(), &intoShape);
    if (FAILED(hr))
        return hr;
    if (fromShape.planes != intoShape.planes || fromShape.type != intoShape.type || column < 0 || row < 0 ||
        column + intoShape.width > fromShape.width || row + intoShape.height > fromShape.height)
        return E_INVALIDARG;
    const size_t pixelBytes = static_cast<size_t>(PixelSize(fromShape.type));
    for (LONG plane = 0; plane < fromShape.planes; ++plane) {
        PlaneView in, out;
        if (FAILED(hr = GetPlaneView(from.Get(), plane, &in)) || FAILED(hr = GetPlaneView(into.Get(), plane, &out)))
            return hr;
        const auto* first = static_cast<const BYTE*>(in.pixels) +
                            (static_cast<size_t>(row) * in.width + static_cast<size_t>(column)) * pixelBytes;
        for (LONG y = 0; y < out.height; ++y)
            std::memcpy(static_cast<BYTE*>(out.pixels) + static_cast<size_t>(y) * out.width * pixelBytes,
                        first + static_cast<size_t>(y) * in.width * pixelBytes, out.width * pixelBytes);
        BitMask outMask(target, plane);
        if (FAILED(hr = outMask.Copy(BitMask(source, plane), 0, 0, column, row, out.width, out.height)))
            return hr;
    }
    return S_OK;
}
