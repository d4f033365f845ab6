// JSON documents as objects: JSON objects and arrays that can be read member by member, filled,
// parsed and written as text, the interfaces of objects that persist as JSON, and the converter
// between geometries and JSON.
//
// Input texts are NUL-terminated wide strings (a BSTR serves; NULL reads as the empty text);
// output texts are new BSTRs the caller frees. Member names compare exactly (letter case counts).
//
// A nested object or array handed out by a getter is the live member: changing it changes the
// document it belongs to. Objects and arrays handed in to an adder are copied.
//
// Typed getters answer S_OK and a found flag: VARIANT_TRUE and the value when the member is there
// and of the kind asked, else VARIANT_FALSE with the value untouched (pointer outputs set to NULL).
// An integer counts as a double; a fractional or out-of-range number is no 32-bit integer. The
// found pointer may be NULL when the caller only wants the value.
#pragma once

#include "interfaces/geometry.h"
#include "platform/win/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IJSONObject, "FD3BDCC3-E35D-48BD-A43B-7E384E96DB18")
TOVI_DECLARE_IID(IJSONObjectEx, "6306FEEA-69A6-4CF1-865F-6315C82EDD35")
TOVI_DECLARE_IID(IJSONArray, "78CAA001-D0EC-4C1C-968D-FABC59A54AE3")
TOVI_DECLARE_IID(IJSONArrayEx, "81236F15-5E82-40EA-A4DB-BC30E8D9D50E")
TOVI_DECLARE_IID(IJSONObjectSerialize, "6EB415DC-3F78-4EDA-8188-49EC4549FE3A")
TOVI_DECLARE_IID(IJSONRasterSerialize, "515DC30D-3C87-4C1A-827E-FD9C894F6F41")
TOVI_DECLARE_IID(IJSONArraySerialize, "462542FC-BCE5-4909-9E6C-5F8DFF2735C7")
TOVI_DECLARE_IID(IJSONConverterGeometry, "BC078E49-F50C-435C-8D38-8C139AC66F88")

TOVI_DECLARE_CLSID(JSONObject, "4EA15D23-08CB-415D-93E7-4271788DA7CC")
TOVI_DECLARE_CLSID(JSONArray, "AC8B85B3-1534-458C-8DB5-CF1A7613436B")
TOVI_DECLARE_CLSID(JSONConverterGeometry, "31052BF5-8379-499D-A260-404736004740")

struct IJSONArray;
struct IJSONObjectSerialize;
struct IJSONArraySerialize;

struct IJSONObject : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // The member at index (E_INVALIDARG out of range): its name and value. A number comes as
    // VT_I4 when it is a 32-bit integer, else as VT_R8; an object or array as VT_UNKNOWN holding
    // the live IJSONObject or IJSONArray; null as VT_NULL. *value is overwritten, not cleared.
    virtual HRESULT GetMember(LONG index, BSTR* name, VARIANT* value) = 0;
    virtual HRESULT Exists(LPCWSTR name, VARIANT_BOOL* exists) = 0;

    virtual HRESULT GetString(LPCWSTR name, BSTR* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetLong(LPCWSTR name, LONG* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetDouble(LPCWSTR name, double* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetBoolean(LPCWSTR name, VARIANT_BOOL* value, VARIANT_BOOL* found) = 0;
    // Any kind, as GetMember gives it; *value is written only when found.
    virtual HRESULT GetValue(LPCWSTR name, VARIANT* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetObject(LPCWSTR name, IJSONObject** value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetArray(LPCWSTR name, IJSONArray** value, VARIANT_BOOL* found) = 0;

    // Adders replace the value of a member of the same name (keeping its place) or append one.
    virtual HRESULT AddString(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT AddLong(LPCWSTR name, LONG value) = 0;
    virtual HRESULT AddDouble(LPCWSTR name, double value) = 0;
    virtual HRESULT AddBoolean(LPCWSTR name, VARIANT_BOOL value) = 0;
    // Empty and VT_NULL as null; numbers, booleans and texts as themselves; a JSON object or array
    // (VT_UNKNOWN) copied in. DISP_E_BADVARTYPE for anything else.
    virtual HRESULT AddValue(LPCWSTR name, VARIANT value) = 0;
    // A NULL object or array adds a null member.
    virtual HRESULT AddObject(LPCWSTR name, IJSONObject* value) = 0;
    virtual HRESULT AddArray(LPCWSTR name, IJSONArray* value) = 0;
    // S_OK when a member was removed, S_FALSE when there was none.
    virtual HRESULT Remove(LPCWSTR name) = 0;

    // Replaces the content by the object that text holds; on failure the content is unchanged
    // (E_INVALIDARG for text that is no JSON object, or nested deeper than 256 levels).
    virtual HRESULT Parse(LPCWSTR text) = 0;
    // The compact JSON text. options is reserved: NULL.
    virtual HRESULT ToJSONString(IUnknown* options, BSTR* text) = 0;
};

struct IJSONObjectEx : IJSONObject {
    using InterfaceBase = IJSONObject;
    // Adds (or replaces) a member holding a new empty object and hands that object out.
    virtual HRESULT AddNewObject(LPCWSTR name, IJSONObject** value) = 0;
};

struct IJSONArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // Element getters: E_INVALIDARG for an index out of range, else as the object's getters.
    virtual HRESULT GetString(LONG index, BSTR* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetLong(LONG index, LONG* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetDouble(LONG index, double* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetBoolean(LONG index, VARIANT_BOOL* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetValue(LONG index, VARIANT* value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetObject(LONG index, IJSONObject** value, VARIANT_BOOL* found) = 0;
    virtual HRESULT GetArray(LONG index, IJSONArray** value, VARIANT_BOOL* found) = 0;

    // Appenders, as the object's adders.
    virtual HRESULT AddString(LPCWSTR value) = 0;
    virtual HRESULT AddLong(LONG value) = 0;
    virtual HRESULT AddDouble(double value) = 0;
    virtual HRESULT AddBoolean(VARIANT_BOOL value) = 0;
    virtual HRESULT AddValue(VARIANT value) = 0;
    virtual HRESULT AddObject(IJSONObject* value) = 0;
    virtual HRESULT AddArray(IJSONArray* value) = 0;

    // Replaces the content by the array that text holds (E_INVALIDARG as for objects).
    virtual HRESULT Parse(LPCWSTR text) = 0;
    virtual HRESULT ToJSONString(IUnknown* options, BSTR* text) = 0;
};

struct IJSONArrayEx : IJSONArray {
    using InterfaceBase = IJSONArray;
    // Appends a new object (array) that the object fills with its JSON form; the object's
    // failure is answered and nothing appended.
    virtual HRESULT AddSerializable(IJSONObjectSerialize* object) = 0;
    virtual HRESULT AddSerializableArray(IJSONArraySerialize* object) = 0;
    // A new object of the XML type typeName (the platform's XML type mapper) that reads itself
    // from the element at index: from an object element through IJSONObjectSerialize, or from an
    // array element through IJSONArraySerialize. E_INVALIDARG for an index out of range or an
    // element of the other kind, the mapper's failure for an unknown type, E_NOINTERFACE when the
    // made object cannot read that kind, else the reader's answer (nothing handed out on failure).
    virtual HRESULT GetSerializedObject(LONG index, LPCWSTR typeName, IUnknown** object) = 0;
    virtual HRESULT GetSerializedArray(LONG index, LPCWSTR typeName, IUnknown** object) = 0;
};

struct IJSONObjectSerialize : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SerializeJSONObject(IJSONObjectEx* json) = 0;
    virtual HRESULT DeserializeJSONObject(IJSONObjectEx* json) = 0;
};

struct IJSONRasterSerialize : IJSONObjectSerialize {
    using InterfaceBase = IJSONObjectSerialize;
    // The object's JSON type name.
    virtual HRESULT get_TypeName(BSTR* typeName) = 0;
};

struct IJSONArraySerialize : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT SerializeJSONArray(IJSONArrayEx* json) = 0;
    virtual HRESULT DeserializeJSONArray(IJSONArrayEx* json) = 0;
};

// Geometries and spatial references to and from their JSON form.
struct IJSONConverterGeometry : IUnknown {
    using InterfaceBase = IUnknown;
    // Fill json with the members of the spatial reference.
    virtual HRESULT WriteSpatialReference(ISpatialReference* spatialReference, IJSONObject* json) = 0;
    // Fill json with the members of the geometry (its spatial reference included). options is
    // reserved: any value.
    virtual HRESULT WriteGeometry(IGeometry* geometry, LONG options, IJSONObject* json) = 0;
    // A new geometry of geometryType (point, polyline, polygon, envelope or path) read from json;
    // the two options are reserved (any value).
    virtual HRESULT ReadGeometry(IJSONObject* json, toviGeometryType geometryType, LONG options1, LONG options2,
                                 IGeometry** geometry) = 0;
    virtual HRESULT ReadSpatialReference(IJSONObject* json, ISpatialReference** spatialReference) = 0;
};
