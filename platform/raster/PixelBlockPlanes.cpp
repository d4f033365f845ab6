#include "platform/raster/PixelBlockPlanes.h"

#include "platform/raster/PixelTypes.h"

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
