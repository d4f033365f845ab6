/*
 * Turns COM objects into JSON forms and JSON back into objects. Writing meets in WriteForm, which
 * looks for an interface through which the object writes itself and falls back to the property-set
 * form; arrays and property sets call it again for the objects they hold. Reading meets in
 * FromJSON, which settles on a type name, has the type mapper make an object for it and lets that
 * object read the JSON. Both helpers are made in the constructor and checked by Require on use.
 * The conversion steps run inside GuardedCall, because Require and ThrowIfFailed leave by
 * throwing.
 */
#include "model/RasterJSONConverter.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XmlNames.h"
#include "runtime/CreateObject.h"
#include "runtime/SafeArray.h"

#include <algorithm>
#include <cwchar>

namespace {

// The member that names an object's JSON type.
constexpr wchar_t c_typeMember[] = L"type";
// GetObjectW compares this name in any letter case and then reads the member through the geometry
// converter instead of the type mapper.
constexpr wchar_t c_spatialReferenceType[] = L"SpatialReference";

// Pairs a type name with the geometry type that ReadGeometry is given. A name without an entry
// here goes to the type mapper instead.
struct GeometryForm {
    const wchar_t* typeName;
    toviGeometryType type;
};
constexpr GeometryForm c_geometryForms[] = {
    {L"Envelope", toviGeometryEnvelope}, {L"Polygon", toviGeometryPolygon}, {L"Polyline", toviGeometryPolyline},
    {L"Path", toviGeometryPath},         {L"Point", toviGeometryPoint},
};

// NULL and "" count alike: both mean that the caller names no type and the JSON has to name its
// own.
bool IsEmpty(const wchar_t* text) { return !text || !*text; }

// The geometry form of a type name (any letter case), or NULL.
const GeometryForm* FindGeometryForm(const wchar_t* typeName)
{
    // The name must not be NULL, since _wcsicmp needs a string; GetObjectW handles an empty name
    // before it calls this. "point" finds the L"Point" entry.
    for (const GeometryForm& form : c_geometryForms) {
        if (_wcsicmp(typeName, form.typeName) == 0)
            return &form;
    }
    return nullptr;
}

// A field the converter made at construction, which an operation is about to use.
template <class T>
T* Require(const ComPtr<T>& field)
{
    // Throws a plain HRESULT, so it may be called only where GuardedCall surrounds it. The pointer
    // returned is borrowed from the field and must not be released by the caller.
    if (!field) {
        DebugQueryInterfaceFailed(IidOf<T>::value, E_POINTER);
        throw E_POINTER;
    }
    return field.Get();
}

// Hands out the object that make gives, as IUnknown; a failure is answered with nothing handed out.
template <class T, class Make>
HRESULT HandOut(IUnknown** object, Make make)
{
    // The typed pointer is held here until the call has succeeded, so whatever a failing make
    // leaves in it is released and *object stays as the caller set it. Callers therefore clear
    // *object beforehand.
    ComPtr<T> made;
    HRESULT hr = make(made.Put());
    if (SUCCEEDED(hr))
        *object = made.Detach();
    return hr;
}

// A JSON form (object or array) as the member name of json, or as the next element of json. An
// array form goes in as an array: handed to the object adder, it would be written as no object
// and the value it holds would be lost.
HRESULT AddForm(IJSONObject* json, LPCWSTR name, IUnknown* form)
{
    if (ComPtr<IJSONObject> object = QueryTo<IJSONObject>(form))
        return json->AddObject(name, object.Get());
    return json->AddArray(name, QueryTo<IJSONArray>(form).Get());
}

HRESULT AppendForm(IJSONArray* json, IUnknown* form)
{
    // Makes the same choice as AddForm, for elements that have a position instead of a name.
    if (ComPtr<IJSONObject> object = QueryTo<IJSONObject>(form))
        return json->AddObject(object.Get());
    return json->AddArray(QueryTo<IJSONArray>(form).Get());
}

// Lets an object made for a type name read json: true, and the reader's answer in *hr. JSON of the
// other kind (an array for an object reader, or the reverse) reaches the reader as no JSON, and the
// reader answers for it. False when the object reads no JSON at all.
bool Deserialize(IUnknown* made, IUnknown* json, HRESULT* hr)
{
    // The object reader is tried before the array reader, in the same order as the writers in
    // WriteForm. An object offering both kinds is thus read in the form it was written in.
    if (ComPtr<IJSONObjectSerialize> reader = QueryTo<IJSONObjectSerialize>(made)) {
        *hr = reader->DeserializeJSONObject(QueryTo<IJSONObjectEx>(json).Get());
        return true;
    }
    if (ComPtr<IJSONArraySerialize> reader = QueryTo<IJSONArraySerialize>(made)) {
        *hr = reader->DeserializeJSONArray(QueryTo<IJSONArrayEx>(json).Get());
        return true;
    }
    return false;
}

}  // namespace

RasterJSONConverter::RasterJSONConverter(IUnknown* outer) : ComClass(outer)
{
    // The results are not looked at here. A helper that could not be made leaves its field empty,
    // and the operation that needs it fails in Require, while ToJSON, which uses neither helper,
    // still works.
    CreateObject(CLSID_RasterJSONTypeMapper, &m_typeMapper);
    CreateObject(CLSID_JSONConverterGeometry, &m_geometryConverter);
}

// ---- Objects to JSON ----------------------------------------------------------------------------
HRESULT RasterJSONConverter::ToJSON(IUnknown* object, IUnknown** json)
{
    if (!json)
        return E_POINTER;
    *json = nullptr;
    const HRESULT hr = WriteForm(object, json);
    // S_FALSE is a success code, so passing it on would tell the caller that a form exists while
    // *json is NULL.
    return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT RasterJSONConverter::WriteForm(IUnknown* object, IUnknown** json)
{
    *json = nullptr;
    // Forms nest as the records of a stream do, and end where those end: a cycle of objects
    // (variables holding each other) fails here instead of recursing without end.
    const StreamNesting nesting;
    // The nesting object must stay a named local of this function: it has to live until the nested
    // calls below have returned, or their depth would not add up.
    if (!nesting.Allowed())
        return E_FAIL;
    return GuardedCall([&] {
        // The order of the three tests decides the form. An object that writes itself does so even
        // if it is a property set too, and the generic property-set form is the last resort.
        if (ComPtr<IJSONObjectSerialize> writer = QueryTo<IJSONObjectSerialize>(object)) {
            ComPtr<IJSONObjectEx> form = MakeObject<IJSONObjectEx>(CLSID_JSONObject);
            if (HRESULT hr = writer->SerializeJSONObject(form.Get()); FAILED(hr))
                return hr;
            // The type goes last, also when the object names none (an empty type).
            if (ComPtr<IJSONRasterSerialize> typed = QueryTo<IJSONRasterSerialize>(object)) {
                BString typeName;
                typed->get_TypeName(&typeName);
                ThrowIfFailed(form->AddString(c_typeMember, typeName));
            }
            *json = form.Detach();
            return S_OK;
        }
        // An array form has no place for a "type" member, so reading it back through FromJSON
        // needs the type name from the caller.
        if (ComPtr<IJSONArraySerialize> writer = QueryTo<IJSONArraySerialize>(object)) {
            ComPtr<IJSONArrayEx> form = MakeObject<IJSONArrayEx>(CLSID_JSONArray);
            if (HRESULT hr = writer->SerializeJSONArray(form.Get()); FAILED(hr))
                return hr;
            *json = form.Detach();
            return S_OK;
        }
        // Closes the recursion: the set's values come back here through AddProperty, one nesting
        // level deeper.
        if (ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(object))
            return HandOut<IJSONObject>(json, [&](IJSONObject** form) { return ToJSON(properties.Get(), form); });
        return S_FALSE;
    });
}

HRESULT RasterJSONConverter::ToJSON(IArray* array, IJSONArray** json)
{
    if (!json)
        return E_POINTER;
    *json = nullptr;
    if (!array)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IJSONArray> forms = MakeObject<IJSONArray>(CLSID_JSONArray);
        LONG count = 0;
        ThrowIfFailed(array->get_Count(&count));
        for (LONG index = 0; index < count; ++index) {
            ComPtr<IUnknown> element;
            ThrowIfFailed(array->get_Element(index, element.Put()));
            if (!element)
                continue;
            ComPtr<IUnknown> form;
            // Three outcomes are kept apart: a failure is thrown, S_FALSE passes ThrowIfFailed but
            // adds nothing, and S_OK appends. Positions are not kept: of three elements with a
            // NULL in the middle, the third becomes element 1 of the JSON.
            const HRESULT hr = WriteForm(element.Get(), form.Put());
            ThrowIfFailed(hr);
            if (hr == S_OK)
                ThrowIfFailed(AppendForm(forms.Get(), form.Get()));
        }
        *json = forms.Detach();
        return S_OK;
    });
}

HRESULT RasterJSONConverter::ToJSON(IPropertySet* properties, IJSONObject** json)
{
    if (!json)
        return E_POINTER;
    *json = nullptr;
    if (!properties)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IJSONObject> form = MakeObject<IJSONObject>(CLSID_JSONObject);
        Variant names;
        Variant values;
        ThrowIfFailed(properties->GetAllProperties(&names, &values));
        const SafeArray nameArray(names);
        const SafeArray valueArray(values);
        // Names and values are matched by position; taking the smaller count keeps the index
        // inside both arrays if their lengths differ.
        const LONG count = std::min(nameArray.Count(), valueArray.Count());
        for (LONG index = 0; index < count; ++index) {
            BString name;
            Variant value;
            // SafeArrayGetElement copies the raw element, so the names must be stored as BSTRs and
            // the values as VARIANTs. The index starts at 0, which presumes arrays with a lower
            // bound of 0.
            ThrowIfFailed(SafeArrayGetElement(nameArray.Array(), &index, &name));
            ThrowIfFailed(SafeArrayGetElement(valueArray.Array(), &index, &value));
            ThrowIfFailed(AddProperty(form.Get(), name, value));
        }
        ThrowIfFailed(form->AddString(c_typeMember, c_xml_type_PropertySet));
        *json = form.Detach();
        return S_OK;
    });
}

HRESULT RasterJSONConverter::AddProperty(IJSONObject* json, LPCWSTR name, const VARIANT& value)
{
    // Every value other than VT_UNKNOWN is written as a string, so a long 12 becomes "12" and is
    // read back as text. A value that cannot be changed to text, such as VT_NULL, is skipped with
    // S_OK so that the rest of the set is still written.
    if (value.vt != VT_UNKNOWN) {
        Variant text;
        if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
            return S_OK;
        return json->AddString(name, text.bstrVal);
    }
    // Arrays have to be caught before WriteForm, which does not test for IArray and would answer
    // S_FALSE for one that cannot write itself, leaving it out of the set.
    if (ComPtr<IArray> array = QueryTo<IArray>(value.punkVal)) {
        ComPtr<IJSONArray> form;
        const HRESULT hr = ToJSON(array.Get(), form.Put());
        return FAILED(hr) ? hr : json->AddArray(name, form.Get());
    }
    ComPtr<IUnknown> form;
    const HRESULT hr = WriteForm(value.punkVal, form.Put());
    // S_FALSE becomes S_OK here, as a value without a form is simply not a member of the set.
    return hr == S_OK ? AddForm(json, name, form.Get()) : (FAILED(hr) ? hr : S_OK);
}

HRESULT RasterJSONConverter::AddObject(IJSONObjectEx* json, LPCWSTR name, IUnknown* object)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        // Spatial references and geometries are tested before WriteForm, so the geometry converter
        // writes them even if they could also write themselves.
        if (ComPtr<ISpatialReference> spatialReference = QueryTo<ISpatialReference>(object)) {
            // The unknown coordinate system is what a missing member reads as.
            if (QueryTo<IUnknownCoordinateSystem>(object))
                return S_OK;
            // Fetched before AddNewObject, so that a missing converter fails the call before an
            // empty member has been added to json.
            IJSONConverterGeometry* converter = Require(m_geometryConverter);
            ComPtr<IJSONObject> member;
            ThrowIfFailed(json->AddNewObject(name, member.Put()));
            return converter->WriteSpatialReference(spatialReference.Get(), member.Get());
        }
        if (ComPtr<IGeometry> geometry = QueryTo<IGeometry>(object)) {
            IJSONConverterGeometry* converter = Require(m_geometryConverter);
            ComPtr<IJSONObject> member;
            ThrowIfFailed(json->AddNewObject(name, member.Put()));
            return converter->WriteGeometry(geometry.Get(), -1, member.Get());
        }
        ComPtr<IUnknown> form;
        const HRESULT hr = WriteForm(object, form.Put());
        // An object without a form adds no member and is answered with S_FALSE, which callers
        // testing only for failure take as success; ToJSON answers E_FAIL in the same case.
        return hr == S_OK ? AddForm(json, name, form.Get()) : hr;
    });
}

// ---- JSON to objects ----------------------------------------------------------------------------
HRESULT RasterJSONConverter::FromJSON(IUnknown* json, LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BString type(typeName);
        // A name given by the caller wins over the "type" member, which is then not read. A JSON
        // array has no members, so without a given name its type stays empty and the call fails
        // below.
        if (IsEmpty(typeName)) {
            if (ComPtr<IJSONObject> members = QueryTo<IJSONObject>(json))
                ThrowIfFailed(members->GetString(c_typeMember, &type, nullptr));
        }
        if (type.Length() == 0)
            return E_FAIL;
        // A registered type, or any class of that XML type, wins over the property-set form.
        ComPtr<IUnknown> made;
        // Deserialize replaces the mapper's hr with the reader's answer. The object is handed out
        // even if that answer is a failure, so callers must look at the result and not only at the
        // pointer. If the mapper makes nothing, or the object reads no JSON, control goes on to
        // the property-set test.
        HRESULT hr = Require(m_typeMapper)->ToObject(type, made.Put());
        if (hr == S_OK && made && Deserialize(made.Get(), json, &hr)) {
            *object = made.Detach();
            return hr;
        }
        // This comparison is exact in letter case, unlike the name tests in GetObjectW.
        if (std::wcscmp(type, c_xml_type_PropertySet) == 0) {
            return HandOut<IPropertySet>(object, [&](IPropertySet** properties) {
                return FromJSON(QueryTo<IJSONObject>(json).Get(), properties);
            });
        }
        return E_FAIL;
    });
}

HRESULT RasterJSONConverter::FromJSON(IJSONArray* json, IArray** array)
{
    if (!array)
        return E_POINTER;
    *array = nullptr;
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IArray> objects = MakeObject<IArray>(CLSID_Array);
        LONG count = 0;
        ThrowIfFailed(json->get_Count(&count));
        for (LONG index = 0; index < count; ++index) {
            ComPtr<IJSONObject> element;
            // An element that is no JSON object, such as the 5 in [{...}, 5], fails the whole
            // array, whereas an object that cannot be made is only left out. ConvertNestedValue
            // relies on that failure to keep such arrays as text.
            ThrowIfFailed(json->GetObject(index, element.Put(), nullptr));
            if (!element)
                return E_FAIL;
            ComPtr<IUnknown> made;
            if (SUCCEEDED(FromJSON(element.Get(), nullptr, made.Put())) && made)
                ThrowIfFailed(objects->Add(made.Get()));
        }
        *array = objects.Detach();
        return S_OK;
    });
}

HRESULT RasterJSONConverter::FromJSON(IJSONObject* json, IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IPropertySet> set = MakeObject<IPropertySet>(CLSID_PropertySet);
        LONG count = 0;
        ThrowIfFailed(json->get_Count(&count));
        for (LONG index = 0; index < count; ++index) {
            BString name;
            Variant value;
            ThrowIfFailed(json->GetMember(index, &name, &value));
            // Only object values need converting; strings and numbers go into the set as GetMember
            // gives them. The test also guards ConvertNestedValue, which reads punkVal without
            // checking vt itself.
            if (value.vt == VT_UNKNOWN)
                ConvertNestedValue(value);
            ThrowIfFailed(set->SetProperty(name, value));
        }
        *properties = set.Detach();
        return S_OK;
    });
}

void RasterJSONConverter::ConvertNestedValue(Variant& value)
{
    ComPtr<IUnknown> made;
    BString text;
    // For [1, 2] the array overload fails at the first element, so the property becomes the JSON
    // text. An empty JSON array succeeds and becomes an array object without elements.
    if (ComPtr<IJSONArray> array = QueryTo<IJSONArray>(value.punkVal)) {
        if (FAILED(HandOut<IArray>(made.Put(), [&](IArray** objects) { return FromJSON(array.Get(), objects); })))
            array->ToJSONString(nullptr, &text);
    } else if (ComPtr<IJSONObject> object = QueryTo<IJSONObject>(value.punkVal)) {
        // FromJSON may hand out a partly read object along with a failure. It has to be dropped
        // here, or the test below would prefer it to the text. The array branch needs no such
        // step, because HandOut gives out nothing on failure.
        if (FAILED(FromJSON(object.Get(), nullptr, made.Put()))) {
            made = nullptr;
            object->ToJSONString(nullptr, &text);
        }
    }
    if (made)
        value = Variant(made.Get());
    else if (text.Length() > 0)
        value = Variant(static_cast<const wchar_t*>(text));
}

HRESULT RasterJSONConverter::GetObjectW(IJSONObjectEx* json, LPCWSTR name, LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IJSONObject> member;
        // The array is tried only if this call succeeds without giving an object; a failure ends
        // the read at once.
        ThrowIfFailed(json->GetObject(name, member.Put(), nullptr));
        if (!member) {
            ComPtr<IJSONArray> array;
            ThrowIfFailed(json->GetArray(name, array.Put(), nullptr));
            // The geometry and spatial reference names are not looked up for an array: its type
            // name goes straight to the type mapper, and an empty one ends in E_FAIL.
            return array ? FromJSON(array.Get(), typeName, object) : E_FAIL;
        }
        // Must come before the name tests, which pass typeName to _wcsicmp and cannot take NULL.
        if (IsEmpty(typeName))
            return FromJSON(member.Get(), nullptr, object);
        if (_wcsicmp(typeName, c_spatialReferenceType) == 0) {
            IJSONConverterGeometry* converter = Require(m_geometryConverter);
            return HandOut<ISpatialReference>(object, [&](ISpatialReference** spatialReference) {
                return converter->ReadSpatialReference(member.Get(), spatialReference);
            });
        }
        // For "polygon" this finds the Polygon entry, and its toviGeometryPolygon tells
        // ReadGeometry which kind to make.
        if (const GeometryForm* form = FindGeometryForm(typeName)) {
            IJSONConverterGeometry* converter = Require(m_geometryConverter);
            return HandOut<IGeometry>(object, [&](IGeometry** geometry) {
                return converter->ReadGeometry(member.Get(), form->type, 0, 0, geometry);
            });
        }
        return FromJSON(member.Get(), typeName, object);
    });
}

HRESULT RasterJSONConverter::get_TypeMapper(IRasterJSONTypeMapper** mapper)
{
    if (!mapper)
        return E_POINTER;
    // This is the same mapper that FromJSON asks, so whatever a caller changes in it shows in
    // later reads.
    m_typeMapper.CopyTo(mapper);
    return S_OK;
}
