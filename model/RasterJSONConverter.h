// The JSON converter: writes objects into JSON and makes them again from JSON. Objects that
// serialise themselves carry their JSON type name in a "type" member, from which the thread's JSON
// type mapper makes the object on reading; property sets and arrays of objects have forms of their
// own; spatial references and geometries pass through the platform's geometry converter. One
// instance per thread (a singleton of the component table).
#pragma once

#include "interfaces/model.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

class RasterJSONConverter final : public ComClass<RasterJSONConverter, IRasterJSONConverter> {
public:
    explicit RasterJSONConverter(IUnknown* outer);

    TOVI_CLASS_IDENTITY(RasterJSONConverter)

    // IRasterJSONConverter
    HRESULT AddObject(IJSONObjectEx* json, LPCWSTR name, IUnknown* object) override;
    HRESULT GetObjectW(IJSONObjectEx* json, LPCWSTR name, LPCWSTR typeName, IUnknown** object) override;
    HRESULT ToJSON(IUnknown* object, IUnknown** json) override;
    HRESULT FromJSON(IUnknown* json, LPCWSTR typeName, IUnknown** object) override;
    HRESULT get_TypeMapper(IRasterJSONTypeMapper** mapper) override;

    // An array of objects as a JSON array of their JSON forms; elements without one (and NULL
    // elements) are left out, an element whose form fails fails the array. Skipping a failed
    // element would hand out a shorter array as a success, and the element would be lost when the
    // JSON is read back; so would a cycle of objects, which fails at its nesting bound. Property
    // sets and AddObject pass such a failure on for the same reason.
    HRESULT ToJSON(IArray* array, IJSONArray** json);
    // A property set as a JSON object: object values in their JSON forms, other values as text,
    // and a last member "type": "PropertySet". Values without a JSON or text form are left out; a
    // value whose form fails fails the set.
    HRESULT ToJSON(IPropertySet* properties, IJSONObject** json);
    // An array of the objects the elements of json make; elements that make none are left out.
    // E_FAIL when an element is no JSON object.
    HRESULT FromJSON(IJSONArray* json, IArray** array);
    // A property set of the members of json, each member's value as read; nested objects and
    // arrays become the objects they make, or else their JSON text.
    HRESULT FromJSON(IJSONObject* json, IPropertySet** properties);

private:
    // The JSON form of object; S_FALSE and none for an object without one; the failure of writing
    // it else (E_FAIL for forms nested deeper than a stream's records may be).
    HRESULT WriteForm(IUnknown* object, IUnknown** json);
    // One property of a property set as a member of json (nothing for a value without a form).
    HRESULT AddProperty(IJSONObject* json, LPCWSTR name, const VARIANT& value);
    // The object that a nested JSON object or array of a property set makes, or else its JSON
    // text when that is not empty; otherwise the value stays the JSON object or array.
    void ConvertNestedValue(Variant& value);

    // The thread's mapper; members go in reverse order, so the geometry converter goes first.
    ComPtr<IRasterJSONTypeMapper> m_typeMapper;
    ComPtr<IJSONConverterGeometry> m_geometryConverter;
};
