// Values between COM and Python: VARIANTs, property sets and string arrays as Python numbers,
// texts, lists and dicts, and back. The functions run under the GIL; a NULL result (or false)
// leaves a Python exception pending.
#pragma once

#include "platform/python/PythonInterpreter.h"

#include "interfaces/values.h"

#include <string>

namespace python {

std::wstring TextOf(PyObject* text);
PyObject* TextObject(const wchar_t* text);

// VT_EMPTY and VT_NULL None; booleans, numbers and texts as themselves; arrays and the platform's
// value arrays as lists; property sets as dicts; any other object None.
PyObject* ToPython(const VARIANT& value);
// None VT_EMPTY; bool VT_BOOL; an integer VT_I4 (VT_R8 beyond 32 bits); any other number VT_R8;
// a text VT_BSTR; a list or tuple of integers an ILongArray, of anything else an IVariantArray;
// a dict an IPropertySet.
bool FromPython(PyObject* object, VARIANT* value);

PyObject* DictOf(IPropertySet* properties);
// A new property set holding dict's items.
bool PropertySetOf(PyObject* dict, IPropertySet** properties);
// Makes properties hold exactly dict's items (names dict lacks are removed).
bool ReplaceProperties(IPropertySet* properties, PyObject* dict);
PyObject* ListOf(IStringArray* names);

}  // namespace python
