/*
 * Translates between pixel types, VARIANT types and the NoData values held in VARIANTs. Questions
 * about a pixel type go through VisitPixelType, which calls a lambda with the type's tag.
 * MakeNoData packs values as one scalar or as an array, and GetNoDataElement reads either form
 * back for a band, by way of GetSafeArrayElement for arrays. The functions that fill a VARIANT
 * initialise it without clearing it, so it must not own anything when it is passed in.
 */
#include "platform/raster/PixelTypes.h"

#include "platform/win/OleAutoDetail.h"

#include <cstring>

namespace {

// These types are plain values of at most 8 bytes that own nothing, which lets MakeNoData copy
// their bytes and drop the VARIANT uncleared.
bool IsNumericScalarType(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_DATE: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// The array a value holds, directly or by reference; NULL when it holds none.
SAFEARRAY* ArrayOf(const VARIANT& value)
{
    if (!(value.vt & VT_ARRAY))
        return nullptr;
    if (value.vt & VT_BYREF)
        return value.pparray ? *value.pparray : nullptr;
    return value.parray;
}

size_t ElementCount(SAFEARRAY* array)
{
    size_t count = 1;
    for (USHORT i = 0; i < array->cDims; ++i)
        count *= array->rgsabound[i].cElements;
    return array->cDims ? count : 0;
}

}  // namespace

HRESULT QueryMinMax(rstPixelType type, double* lowest, double* highest)
{
    if (!lowest || !highest)
        return E_POINTER;
    HRESULT hr = VisitPixelType(type, [&](auto tag) {
        *lowest = decltype(tag)::lowest;
        *highest = decltype(tag)::highest;
        return S_OK;
    });
    return hr == E_NOTIMPL ? E_INVALIDARG : hr;
}

VARTYPE PixelTypeToVT(rstPixelType type)
{
    VARTYPE vt = VT_EMPTY;
    // For a type without a tag the lambda does not run and vt stays VT_EMPTY.
    VisitPixelType(type, [&](auto tag) {
        vt = decltype(tag)::vt;
        return S_OK;
    });
    return vt;
}

rstPixelType VTToPixelType(VARTYPE type)
{
    // The mask strips VT_ARRAY and VT_BYREF, so an array type answers for its elements.
    switch (type & VT_TYPEMASK) {
    case VT_BOOL: return PT_U1;
    case VT_UI1: return PT_UCHAR;
    case VT_I1: return PT_CHAR;
    case VT_UI2: return PT_USHORT;
    case VT_I2: return PT_SHORT;
    case VT_UI4: case VT_UINT: return PT_ULONG;
    case VT_I4: case VT_INT: case VT_ERROR: return PT_LONG;
    case VT_R4: return PT_FLOAT;
    case VT_R8: case VT_DATE: case VT_CY: case VT_I8: case VT_UI8: return PT_DOUBLE;
    default: return PT_UNKNOWN;
    }
}

HRESULT GetNoDataValue(rstPixelType type, VARIANT* noData)
{
    if (!noData)
        return E_POINTER;
    VariantInit(noData);
    HRESULT hr = VisitPixelType(type, [&](auto tag) {
        using Tag = decltype(tag);
        using Value = typename Tag::Value;
        // Unsigned types take the top of their range, 255 for an 8-bit one; signed and floating
        // types take the bottom.
        const double value = std::is_unsigned_v<Value> ? Tag::highest : Tag::lowest;
        const Value stored = StorePixel<Tag>(value);
        noData->vt = Tag::vt;
        // The members of the VARIANT's union share one address, so the bytes land in the member
        // that vt names.
        std::memcpy(&noData->llVal, &stored, sizeof stored);
        return S_OK;
    });
    return hr == E_NOTIMPL ? E_INVALIDARG : hr;
}

HRESULT GetSafeArrayElement(const VARIANT& value, LONG index, VARIANT* element)
{
    if (!element)
        return E_POINTER;
    VariantInit(element);
    SAFEARRAY* array = ArrayOf(value);
    if (!array)
        return E_INVALIDARG;
    // index counts cells in storage order from 0, whatever the array's lower bounds or dimensions.
    if (index < 0 || static_cast<size_t>(index) >= ElementCount(array))
        return DISP_E_BADINDEX;
    const VARTYPE type = value.vt & VT_TYPEMASK;
    if (oleauto_detail::ElementSize(type) != array->cbElements)
        return DISP_E_BADVARTYPE;
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr))
        return hr;
    const char* cell = static_cast<const char*>(data) + static_cast<size_t>(index) * array->cbElements;
    HRESULT hr;
    if (type == VT_VARIANT) {
        hr = VariantCopy(element, reinterpret_cast<const VARIANT*>(cell));
    } else {
        // view borrows the cell's bytes and is not cleared, as that would free what the array
        // still owns.
        VARIANT view;
        VariantInit(&view);
        view.vt = type;
        std::memcpy(&view.llVal, cell, array->cbElements);
        hr = VariantCopy(element, &view);  // a copy of the text or a reference of the object
    }
    SafeArrayUnaccessData(array);
    return hr;
}

HRESULT MakeNoData(const VARIANT* values, LONG count, VARTYPE type, VARIANT* noData)
{
    if (!noData)
        return E_POINTER;
    VariantInit(noData);
    if (!values || count < 1)
        return E_INVALIDARG;
    if (!IsNumericScalarType(type))
        return DISP_E_BADVARTYPE;
    if (count == 1)
        return VariantChangeType(noData, &values[0], 0, type);
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(count));
    if (!array)
        return E_OUTOFMEMORY;
    char* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (LONG i = 0; i < count; ++i) {
        VARIANT converted;
        VariantInit(&converted);
        if (HRESULT hr = VariantChangeType(&converted, &values[i], 0, type); FAILED(hr)) {
            // A locked array cannot be destroyed, so the access ends first. noData is still
            // VT_EMPTY here.
            SafeArrayUnaccessData(array);
            SafeArrayDestroy(array);
            return hr;
        }
        std::memcpy(data + static_cast<size_t>(i) * array->cbElements, &converted.llVal, array->cbElements);
    }
    SafeArrayUnaccessData(array);
    // From here noData owns the array, and the caller frees it with VariantClear.
    noData->vt = VT_ARRAY | type;
    noData->parray = array;
    return S_OK;
}

HRESULT GetNoDataElement(const VARIANT& noData, LONG band, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    if (noData.vt == VT_EMPTY)
        return S_FALSE;
    if (noData.vt & VT_ARRAY)
        return GetSafeArrayElement(noData, band, value);
    // A scalar serves every band, so band is not looked at.
    return VariantCopy(value, const_cast<VARIANT*>(&noData));
}
