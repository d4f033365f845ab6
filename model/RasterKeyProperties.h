// Typed readers of named values held by property sets and by the key-property interface of
// functions and datasets. Every failure answers E_FAIL and leaves the out value as it was, except
// that the object reader empties its out pointer when the property holds VT_UNKNOWN without an
// object of the wanted interface. Only a source answer of exactly S_OK counts as found.
//
// The instances the library uses are compiled once, in RasterKeyProperties.cpp: GetPropertyObject
// for IRasterInfo, IEnvelope, ISpatialReference, IVariantArray, ILongArray and IArray;
// GetPropertyValue for double, LONG, bool and short; GetPropertyString for property sets and
// key-property objects.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

#include <new>

namespace RasterDB {

namespace detail {

// The property name of source into *value (an empty VARIANT).
template <class Source>
bool ReadProperty(Source* source, const wchar_t* name, VARIANT* value)
{
    return source && source->GetProperty(name, value) == S_OK;
}

// A property read and converted in place to type; false for a missing, empty or unconvertible
// value.
template <class Source>
bool ReadConverted(Source* source, const wchar_t* name, VARTYPE type, VARIANT* value)
{
    return ReadProperty(source, name, value) && value->vt != VT_EMPTY &&
           SUCCEEDED(VariantChangeType(value, value, 0, type));
}

// How each value type is asked for and taken out of its VARIANT.
template <class T>
struct PropertyValue;
template <>
struct PropertyValue<double> {
    static constexpr VARTYPE type = VT_R8;
    static double From(const VARIANT& value) { return value.dblVal; }
};
template <>
struct PropertyValue<LONG> {
    static constexpr VARTYPE type = VT_I4;
    static LONG From(const VARIANT& value) { return value.lVal; }
};
template <>
struct PropertyValue<bool> {
    static constexpr VARTYPE type = VT_BOOL;
    static bool From(const VARIANT& value) { return value.boolVal != VARIANT_FALSE; }
};
// A flag as a VARIANT_BOOL: -1 for true, 0 for false.
template <>
struct PropertyValue<short> {
    static constexpr VARTYPE type = VT_BOOL;
    static short From(const VARIANT& value) { return value.boolVal; }
};

}  // namespace detail

// An object-valued property (VT_UNKNOWN) asked for interface I.
template <class I>
HRESULT GetPropertyObject(IPropertySet* source, const wchar_t* name, ComPtr<I>* out)
{
    Variant value;
    if (!detail::ReadProperty(source, name, &value) || value.vt != VT_UNKNOWN)
        return E_FAIL;
    *out = QueryTo<I>(value.punkVal);
    return *out ? S_OK : E_FAIL;
}

// A property converted to double, LONG, bool or short.
template <class T>
HRESULT GetPropertyValue(IPropertySet* source, const wchar_t* name, T* out)
{
    Variant value;
    if (!detail::ReadConverted(source, name, detail::PropertyValue<T>::type, &value))
        return E_FAIL;
    *out = detail::PropertyValue<T>::From(value);
    return S_OK;
}

// A property converted to text. Source: IPropertySet or IRasterKeyProperties. The text is taken by
// reference because a BString's & operator hands out its BSTR slot.
template <class Source>
HRESULT GetPropertyString(Source* source, const wchar_t* name, BString& out)
{
    Variant value;
    if (!detail::ReadConverted(source, name, VT_BSTR, &value))
        return E_FAIL;
    try {
        out = value.bstrVal;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IRasterInfo>*);
extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IEnvelope>*);
extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<ISpatialReference>*);
extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IVariantArray>*);
extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<ILongArray>*);
extern template HRESULT GetPropertyObject(IPropertySet*, const wchar_t*, ComPtr<IArray>*);
extern template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, double*);
extern template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, LONG*);
extern template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, bool*);
extern template HRESULT GetPropertyValue(IPropertySet*, const wchar_t*, short*);
extern template HRESULT GetPropertyString(IPropertySet*, const wchar_t*, BString&);
extern template HRESULT GetPropertyString(IRasterKeyProperties*, const wchar_t*, BString&);

// The key properties a raster answers itself, else those of its dataset; NULL without either. A
// query of the raster's own that fails otherwise than with E_NOINTERFACE writes its debug line
// first: such a raster said nothing about its key properties.
ComPtr<IRasterKeyProperties> KeyPropertiesOfRaster(IRaster* raster);

}  // namespace RasterDB
