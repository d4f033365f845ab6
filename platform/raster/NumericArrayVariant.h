// One-dimensional numeric SAFEARRAYs in VARIANTs, to and from std::vector: the form in which
// the raster value objects take and give their counts, covariances and colours.
#pragma once

#include "platform/framework/ComCall.h"
#include "platform/win/oleauto.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

// The elements of value, a one-dimensional array whose element type is one of types (each of the
// size of T); VT_EMPTY gives no elements. Any other value is E_INVALIDARG.
template <class T>
std::vector<T> VectorFromVariant(const VARIANT& value, std::initializer_list<VARTYPE> types)
{
    if (value.vt == VT_EMPTY)
        return {};
    const VARTYPE element = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
    const bool accepted = std::find(types.begin(), types.end(), element) != types.end();
    if (!(value.vt & VT_ARRAY) || !accepted || !value.parray || SafeArrayGetDim(value.parray) != 1 ||
        SafeArrayGetElemsize(value.parray) != sizeof(T))
        throw E_INVALIDARG;
    void* data = nullptr;
    ThrowIfFailed(SafeArrayAccessData(value.parray, &data));
    const T* first = static_cast<const T*>(data);
    std::vector<T> result(first, first + value.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(value.parray);
    return result;
}

// A new one-dimensional array of type holding values in *out (VT_EMPTY for no values).
template <class T>
void VariantFromVector(const std::vector<T>& values, VARTYPE type, VARIANT* out)
{
    VariantInit(out);
    if (values.empty())
        return;
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
    if (!array)
        throw E_OUTOFMEMORY;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(values.begin(), values.end(), static_cast<T*>(data));
    SafeArrayUnaccessData(array);
    out->vt = VT_ARRAY | type;
    out->parray = array;
}

// The getter's form of VariantFromVector: E_POINTER for a NULL out, else S_OK with the array (or
// the failure to make it).
template <class T>
HRESULT GetVectorOut(const std::vector<T>& values, VARTYPE type, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    return GuardedCall([&] {
        VariantFromVector(values, type, out);
        return S_OK;
    });
}
