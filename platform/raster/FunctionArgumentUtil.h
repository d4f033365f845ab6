// Helpers of the arguments of raster functions: resolving argument values that stand for
// something supplied later (variables), taking values over from template arguments, converting
// objects for persistence, and listing the variables and objects an argument tree holds.
#pragma once

#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/RunningObject.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"

#include <functional>
#include <utility>

// True when names holds name, ignoring case.
TOVI_PLATFORM_API bool StringArrayContainsNoCase(IStringArray* names, LPCWSTR name);
// Appends to names and values each property of sourceNames and sourceValues (NULL: none) whose
// name names does not hold yet (ignoring case) and that keep accepts; throws a failure.
TOVI_PLATFORM_API void AppendNewProperties(IStringArray* sourceNames, IVariantArray* sourceValues, IStringArray* names,
                                           IVariantArray* values,
                                           const std::function<bool(LPCWSTR)>& keep = [](LPCWSTR) { return true; });
// The names and values of a property set, in order; throws a failure.
TOVI_PLATFORM_API std::pair<ComPtr<IStringArray>, ComPtr<IVariantArray>> PropertyLists(IPropertySet* properties);
// The values alone, in the same order; throws a failure.
TOVI_PLATFORM_API ComPtr<IVariantArray> PropertyValues(IPropertySet* properties);
// The object a value holds (VT_UNKNOWN or VT_DISPATCH), not referenced; NULL for any other value.
inline IUnknown* ObjectOf(const VARIANT& value)
{
    return value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ? value.punkVal : nullptr;
}

// ---- Resolving arguments --------------------------------------------------------------------------
//
// Each ResolveAndUpdate function reads the argument name of arguments; when its value is a
// variable (a template included), the variable is resolved against properties (when given) and
// the argument is replaced by the variable's value converted to the kind of the function. The
// answer is S_OK when the argument was replaced, S_FALSE when there was nothing to resolve (no
// such argument, no variable, or a variable without value), E_INVALIDARG for a NULL arguments
// object or name, and the failure of the resolution or of the conversion (the argument then
// keeps the variable). The row is accepted for the callers' sake: values taken from catalog
// rows are not modelled.
//
// Kinds: Long VT_I4, Double VT_R8, Boolean VT_BOOL, String VT_BSTR; Cellsize VT_R8 (a number)
// or an IPnt object; DoubleArray, LongArray, StringArray the platform arrays (from such an
// array, a SAFEARRAY, one number or text, or a text of numbers separated by blanks or commas);
// Dataset a raster, raster dataset or name object, or a text (a path); Datasets an IArray of
// them (one object becomes an array of one); Geometry an IGeometry (its envelope when
// envelope is non-zero); RasterInfo an IRasterInfo; Statistics an IRasterStatisticsArray;
// CacheWorkspaceName a text or a name object.
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeDataset(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeDatasets(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeDouble(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeDoubleArray(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeLong(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
// Entries of a text that are no integers become invalidValue.
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeLongArray(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties, LONG invalidValue = -1);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeBoolean(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeString(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeStringArray(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeCellsize(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeGeometry(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties, LONG envelope = 0);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeRasterInfo(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeStatistics(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);
TOVI_PLATFORM_API HRESULT ResolveAndUpdate_ValueTypeCacheWorkspaceName(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties);

// ---- Values taken from a row ----------------------------------------------------------------------
//
// A variable refers to a field of a row when its name, or one of its aliases, names a field of
// the row's table (ignoring case).

// Whether the argument name of arguments holds a variable that refers to a field of row; then
// *variable receives the variable and *fieldName the field's name as the variable gives it.
TOVI_PLATFORM_API bool DoesReferenceFieldInRow(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row,
                                               IRasterFunctionVariable** variable, BSTR* fieldName);
// The value of the field fieldName of row as text: S_OK; S_FALSE, *text NULL, for an empty value
// or a row without that field; the failure of the conversion of a value that is no text.
TOVI_PLATFORM_API HRESULT GetString(IRow* row, LPCWSTR fieldName, BSTR* text);
// The value a variable took from a field: the variable and the argument name of arguments take
// it, as a resolved argument does. The property set and field name are accepted for the callers'
// sake. E_INVALIDARG for NULL arguments, name or variable; else the put's answer.
TOVI_PLATFORM_API HRESULT UpdateValue(IRasterFunctionArguments* arguments, LPCWSTR name,
                                      IRasterFunctionVariable* variable, IPropertySet* properties,
                                      LPCWSTR fieldName, VARIANT value);

// Takes over into arguments every value of templateArguments that is not empty, resolved
// against properties first when it is a variable (an argument of the template that holds a
// variable without value is skipped). Values are taken by argument name; the function's class
// identifier names whose arguments these are and is not otherwise needed. S_OK; E_INVALIDARG
// for NULL arguments; S_FALSE for NULL template arguments; a failure of a put is answered.
TOVI_PLATFORM_API HRESULT UpdateFromTemplateArg(IRasterFunctionArguments* arguments, REFCLSID functionClsid, IRow* row,
                                                IPropertySet* properties, IRasterFunctionArguments* templateArguments);

// The object to persist in an argument's place. flag 0 (stream forms): an object that persists
// itself (IPersistStream) stays; a raster or raster dataset becomes the name of its dataset
// (IDataset::get_FullName); an array becomes a new array of its converted elements when any
// element changes. Any other flag (XML forms): the same, and then an object without an XML form
// of its own but with a stream form is carried in an XMLPersistedObject. Anything else stays as
// it is. *out receives one reference (NULL for NULL).
TOVI_PLATFORM_API HRESULT ConvertFunctionArgument(IUnknown* object, LONG flag, IUnknown** out);

// Adds to variables each variable (an object answering IRasterFunctionVariable that is no
// template) reachable from root through arguments objects, arrays, variant arrays, property
// sets and variables' values, once each, in the order met. Nested templates are not entered: a
// template resolves its own variables. E_INVALIDARG for NULL variables.
TOVI_PLATFORM_API HRESULT QueryVariables(IUnknown* root, IArray* variables);

// A new array of the objects (non-NULL VT_UNKNOWN and VT_DISPATCH values) of an arguments object
// or a property set, in order.
TOVI_PLATFORM_API HRESULT GetObjects(IRasterFunctionArguments* arguments, IArray** objects);
TOVI_PLATFORM_API HRESULT GetObjects(IPropertySet* properties, IArray** objects);
