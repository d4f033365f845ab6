/*
 * Converts COM values to Python objects and back, recursing into whatever lists, dicts and
 * property sets hold. ToPython chooses by variant type and sends arrays and objects to helpers
 * whose elements come back to it; FromPython goes the other way through SequenceFromPython and
 * PropertySetOf. The PyObject results are new references for the caller to release, and Ref drops
 * half-built ones on an early return.
 */
#include "platform/python/PythonValues.h"

#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/win/ComPtr.h"
#include "platform/win/oleauto.h"

#include <climits>
#include <vector>

namespace python {
namespace {

// Py_RETURN_NONE contains a return statement, so it needs a function of its own before None can
// stand in a conditional expression.
PyObject* NoneObject() { Py_RETURN_NONE; }

// Sizes the list up front and fills its slots in order. An element of a raw type that owns memory,
// such as the BSTR in ListOf, must be released by convert, since nothing here frees it.
template <class Array, class Element, class Convert>
PyObject* ListOfArray(Array* array, Convert&& convert)
{
    LONG count = 0;
    if (FAILED(array->get_Count(&count)))
        count = 0;
    Ref list(PyList_New(count));
    for (LONG i = 0; list && i < count; ++i) {
        Element element{};
        if (FAILED(array->get_Element(i, &element)))
            return PyErr_Format(PyExc_ValueError, "element %d of an array cannot be read", static_cast<int>(i));
        PyObject* item = convert(element);
        if (!item)
            return nullptr;
        // PyList_SET_ITEM takes over the reference to item, so item is not released here.
        PyList_SET_ITEM(list.Get(), i, item);
    }
    return list.Detach();
}

PyObject* ObjectToPython(IUnknown* object)
{
    // The first interface answered decides the form, so the order matters for an object that
    // offers several.
    if (auto properties = QueryTo<IPropertySet>(object))
        return DictOf(properties.Get());
    if (auto longs = QueryTo<ILongArray>(object))
        return ListOfArray<ILongArray, LONG>(longs.Get(), [](LONG v) { return PyLong_FromLong(v); });
    if (auto doubles = QueryTo<IDoubleArray>(object))
        return ListOfArray<IDoubleArray, double>(doubles.Get(), [](double v) { return PyFloat_FromDouble(v); });
    if (auto texts = QueryTo<IStringArray>(object))
        return ListOf(texts.Get());
    if (auto variants = QueryTo<IVariantArray>(object))
        return ListOfArray<IVariantArray, Variant>(variants.Get(), [](const Variant& v) { return ToPython(v); });
    return NoneObject();
}

PyObject* SafeArrayToPython(SAFEARRAY* array, VARTYPE elementType)
{
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return NoneObject();
    Ref list(PyList_New(0));
    // The bounds are inclusive and need not start at 0: bounds 1 to 3 give list items 0 to 2. An
    // empty array has its upper bound one below the lower and gives an empty list.
    for (LONG i = lower; list && i <= upper; ++i) {
        Variant element;
        if (elementType == VT_VARIANT) {
            if (FAILED(SafeArrayGetElement(array, &i, &element)))
                return NoneObject();
        } else {
            // A typed array yields the bare value, so the type is set by hand. The union's members
            // share one address, so that of bstrVal serves a LONG or a double as well.
            element.vt = elementType;
            if (FAILED(SafeArrayGetElement(array, &i, &element.bstrVal)))
                return NoneObject();
        }
        Ref item(ToPython(element));
        if (!item || PyList_Append(list.Get(), item.Get()) < 0)
            return nullptr;
    }
    return list.Detach();
}

// [1, 2] passes, while [1, 2.5] and [1, True] do not: Python's bool is a kind of int and would
// otherwise arrive as 1. An empty list answers false and so becomes an empty IVariantArray.
bool IsIntegerList(PyObject* sequence)
{
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence, i);
        if (PyBool_Check(item) || !PyIndex_Check(item))
            return false;
    }
    return count > 0;
}

bool SequenceFromPython(PyObject* object, VARIANT* value)
{
    Ref sequence(PySequence_Fast(object, "a sequence was expected"));
    if (!sequence)
        return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.Get());
    ComPtr<IUnknown> made;
    if (IsIntegerList(sequence.Get())) {
        auto longs = CreateObject<ILongArray>(CLSID_LongArray);
        for (Py_ssize_t i = 0; i < count; ++i) {
            const long number = PyLong_AsLong(PySequence_Fast_GET_ITEM(sequence.Get(), i));
            // PyLong_AsLong answers -1 both for the number and for an error, so the pending
            // exception decides. An integer too large for a long fails the whole sequence.
            if (PyErr_Occurred())
                return false;
            longs->Add(static_cast<LONG>(number));
        }
        made = QueryTo<IUnknown>(longs.Get());
    } else {
        auto variants = CreateObject<IVariantArray>(CLSID_VarArray);
        for (Py_ssize_t i = 0; i < count; ++i) {
            Variant element;
            if (!FromPython(PySequence_Fast_GET_ITEM(sequence.Get(), i), &element))
                return false;
            variants->Add(element);
        }
        made = QueryTo<IUnknown>(variants.Get());
    }
    // Written last, so a failed element leaves value VT_EMPTY, as FromPython set it.
    value->vt = VT_UNKNOWN;
    value->punkVal = made.Detach();
    return true;
}

}  // namespace

// An object that is not a text goes through str(), so a dict key 5 becomes the property name "5".
// Failures clear the exception and give an empty string.
std::wstring TextOf(PyObject* text)
{
    Py_ssize_t length = 0;
    wchar_t* wide = PyUnicode_Check(text) ? PyUnicode_AsWideCharString(text, &length) : nullptr;
    if (!wide) {
        PyErr_Clear();
        Ref shown(PyObject_Str(text));
        wide = shown ? PyUnicode_AsWideCharString(shown.Get(), &length) : nullptr;
        if (!wide) {
            PyErr_Clear();
            return {};
        }
    }
    // Passing the length keeps a text with an embedded NUL whole. The buffer comes from Python's
    // allocator and must go back through PyMem_Free.
    std::wstring result(wide, static_cast<size_t>(length));
    PyMem_Free(wide);
    return result;
}

PyObject* TextObject(const wchar_t* text)
{
    // A NULL BSTR is COM's empty string, so it becomes an empty text and not None.
    return PyUnicode_FromWideChar(text ? text : L"", -1);
}

PyObject* ToPython(const VARIANT& value)
{
    // VT_ARRAY is a flag combined with the element type, so it must be tested before the switch,
    // which compares whole values.
    if (value.vt & VT_ARRAY)
        return SafeArrayToPython((value.vt & VT_BYREF) ? *value.pparray : value.parray, value.vt & VT_TYPEMASK);
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        // Not numbers: an empty NoData read back as 0 would make every 0 invalid.
        return NoneObject();
    case VT_BOOL:
        return PyBool_FromLong(value.boolVal != VARIANT_FALSE);
    case VT_BSTR:
        return TextObject(value.bstrVal);
    case VT_R4:
        return PyFloat_FromDouble(value.fltVal);
    case VT_R8:
        return PyFloat_FromDouble(value.dblVal);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return value.punkVal ? ObjectToPython(value.punkVal) : NoneObject();
    default:
        break;
    }
    Variant number;
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I8)))
        return PyLong_FromLongLong(number.llVal);
    return NoneObject();
}

bool FromPython(PyObject* object, VARIANT* value)
{
    // value is initialised without being cleared, so it must own nothing on entry.
    VariantInit(value);
    if (object == Py_None)
        return true;
    // Tested before the integers, because a bool would pass that test too.
    if (PyBool_Check(object)) {
        value->vt = VT_BOOL;
        value->boolVal = object == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    if (PyUnicode_Check(object)) {
        const std::wstring text = TextOf(object);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return true;
    }
    if (PyIndex_Check(object)) {
        Ref number(PyNumber_Index(object));
        const long long integer = number ? PyLong_AsLongLong(number.Get()) : 0;
        if (PyErr_Occurred())
            return false;
        // 2147483647 stays VT_I4 and 2147483648 becomes a double; beyond 64 bits the conversion
        // above has already failed with an OverflowError.
        if (integer >= INT_MIN && integer <= INT_MAX) {
            value->vt = VT_I4;
            value->lVal = static_cast<LONG>(integer);
        } else {
            value->vt = VT_R8;
            value->dblVal = static_cast<double>(integer);
        }
        return true;
    }
    if (PyFloat_Check(object) || PyNumber_Check(object)) {
        const double number = PyFloat_AsDouble(object);
        if (PyErr_Occurred())
            return false;
        value->vt = VT_R8;
        value->dblVal = number;
        return true;
    }
    if (PyDict_Check(object)) {
        ComPtr<IPropertySet> properties;
        if (!PropertySetOf(object, properties.Put()))
            return false;
        value->vt = VT_UNKNOWN;
        value->punkVal = properties.Detach();
        return true;
    }
    if (PyList_Check(object) || PyTuple_Check(object))
        return SequenceFromPython(object, value);
    PyErr_Format(PyExc_TypeError, "a value of type %s has no COM form", Py_TYPE(object)->tp_name);
    return false;
}

PyObject* DictOf(IPropertySet* properties)
{
    Ref dict(PyDict_New());
    if (!dict || !properties)
        return dict.Detach();
    auto [names, values] = PropertyLists(properties);
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        Variant value;
        // An unreadable item is left out instead of failing the whole dict; its name may already
        // be set, so it is freed here too.
        if (FAILED(names->get_Element(i, &name)) || FAILED(values->get_Element(i, &value))) {
            SysFreeString(name);
            continue;
        }
        Ref key(TextObject(name));
        SysFreeString(name);
        Ref item(ToPython(value));
        if (!key || !item || PyDict_SetItem(dict.Get(), key.Get(), item.Get()) < 0)
            return nullptr;
    }
    return dict.Detach();
}

// Removes the names dict lacks, then writes dict's items. An item that cannot be converted stops
// the second pass with the removals and earlier items already in place.
bool ReplaceProperties(IPropertySet* properties, PyObject* dict)
{
    auto [names, values] = PropertyLists(properties);
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        if (FAILED(names->get_Element(i, &name)))
            continue;
        Ref key(TextObject(name));
        // PyDict_Contains answers -1 on an error, so a name is removed just when it is known to be
        // absent.
        if (key && PyDict_Contains(dict, key.Get()) == 0)
            properties->RemoveProperty(name);
        SysFreeString(name);
    }
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    // PyDict_Next lends its references: key and item are not released, and dict must not change
    // size during the loop.
    while (PyDict_Next(dict, &position, &key, &item)) {
        Variant value;
        if (!FromPython(item, &value))
            return false;
        properties->SetProperty(TextOf(key).c_str(), value);
    }
    return true;
}

bool PropertySetOf(PyObject* dict, IPropertySet** properties)
{
    auto made = CreateObject<IPropertySet>(CLSID_PropertySet);
    if (!ReplaceProperties(made.Get(), dict))
        return false;
    *properties = made.Detach();
    return true;
}

PyObject* ListOf(IStringArray* names)
{
    if (!names)
        return NoneObject();
    return ListOfArray<IStringArray, BSTR>(names, [](BSTR name) {
        PyObject* text = TextObject(name);
        SysFreeString(name);
        return text;
    });
}

}  // namespace python
