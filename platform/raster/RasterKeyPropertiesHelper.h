// Key properties of a function chain and of the property sets that hold a dataset's own.
//
// The function side answers for a function and its arguments (either may be NULL): the
// function's own key properties (IRasterKeyProperties) first, then those of the first object of
// the arguments (in order) that has key properties. The dataset side reads a property set whose
// band-level properties lie under RasterDB::c_name_BandProperties as an IArray of one property
// set per band.
#pragma once

#include "interfaces/function.h"

namespace RasterKeyPropertiesHelper {

// S_OK with the value; S_FALSE and VT_EMPTY when no source has it.
TOVI_PLATFORM_API HRESULT GetProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, VARIANT* value);
TOVI_PLATFORM_API HRESULT GetBandProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, LONG band,
                                          VARIANT* value);
// Removes from every source; S_OK when one of them held it, else S_FALSE.
TOVI_PLATFORM_API HRESULT RemoveProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name);
TOVI_PLATFORM_API HRESULT RemoveBandProperty(IRasterFunction* function, IUnknown* arguments, LPCWSTR name, LONG band);
// Every property of the sources, each name once (the first source's value): new arrays, S_OK
// when they hold one or more, S_FALSE when none.
TOVI_PLATFORM_API HRESULT GetAllProperties(IRasterFunction* function, IUnknown* arguments, IStringArray** names,
                                           IVariantArray** values);
TOVI_PLATFORM_API HRESULT GetAllBandProperties(IRasterFunction* function, IUnknown* arguments, LONG band,
                                               IStringArray** names, IVariantArray** values);

// The dataset-level properties of a property set (its band-properties entry left out).
TOVI_PLATFORM_API HRESULT GetAllProperties(IPropertySet* properties, IStringArray** names, IVariantArray** values);
// The property set of band; S_FALSE and NULL when the set holds none for it.
TOVI_PLATFORM_API HRESULT GetBandProperties(IPropertySet* properties, LONG band, IPropertySet** bandProperties);
// Appends to intoNames and intoValues each name of names (with its value) that intoNames does
// not hold yet, ignoring case.
TOVI_PLATFORM_API HRESULT MergeProperties(IStringArray* names, IVariantArray* values, IStringArray* intoNames,
                                          IVariantArray* intoValues);

}  // namespace RasterKeyPropertiesHelper
