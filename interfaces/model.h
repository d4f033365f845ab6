// The raster function model's own services: the JSON converter, which writes objects into JSON
// documents and makes them again from JSON, and the JSON type mapper, which makes a new object
// for a JSON type name. Both are per-thread singletons: each thread that creates one by class
// identifier (runtime/ClassIds.h) gets its own, and the mapper's registrations stay on that thread.
//
// Input texts are NUL-terminated wide strings (a BSTR serves; NULL reads as the empty text).
#pragma once

#include "interfaces/com.h"
#include "interfaces/function.h"
#include "interfaces/json.h"

TOVI_DECLARE_IID(IRasterObjectTypeMapper, "AAA73EC5-9A64-472F-9824-9B8FAE7C9D5C")
TOVI_DECLARE_IID(IRasterJSONTypeMapper, "71A365BA-29F0-425B-8D75-560B8B7057AB")
TOVI_DECLARE_IID(IRasterJSONConverter, "DC9EDC2C-DE8E-491E-BB31-0DC13E6575E3")

// Makes a new object for a type name.
struct IRasterObjectTypeMapper : IUnknown {
    using InterfaceBase = IUnknown;
    // A name registered with the mapper gives a copy of its prototype (S_OK, and no object when
    // the prototype cannot be copied); any other name the object of that XML type, or the XML
    // type mapper's failure.
    virtual HRESULT ToObject(LPCWSTR typeName, IUnknown** object) = 0;
};

// The registry of prototypes behind ToObject, keyed by exact name (letter case counts).
struct IRasterJSONTypeMapper : IRasterObjectTypeMapper {
    using InterfaceBase = IRasterObjectTypeMapper;
    // Registers prototype under name, replacing an earlier prototype of the name; E_INVALIDARG
    // for a NULL prototype.
    virtual HRESULT Register(LPCWSTR name, IUnknown* prototype) = 0;
    // S_OK when the name was registered, S_FALSE when not.
    virtual HRESULT Unregister(LPCWSTR name) = 0;
    virtual HRESULT Clear() = 0;
};

// Objects to and from JSON. An object that serialises itself as a JSON object and has a JSON type
// name carries it in a "type" member; property sets carry "type": "PropertySet"; arrays of objects
// become JSON arrays of their elements; spatial references and geometries take the platform's
// geometry forms.
struct IRasterJSONConverter : IUnknown {
    using InterfaceBase = IUnknown;
    // Writes object as the member name of json: S_OK when written, and for the unknown coordinate
    // system (nothing written); S_FALSE when the object (or NULL) has no JSON form.
    virtual HRESULT AddObject(IJSONObjectEx* json, LPCWSTR name, IUnknown* object) = 0;
    // The object that the member name of json holds. typeName NULL or empty: the member's own
    // "type" decides; "SpatialReference", "Envelope", "Polygon", "Polyline", "Path" and "Point"
    // (any letter case) read the platform's geometry forms; any other name is made by the type
    // mapper. E_FAIL when the member is neither object nor array.
    virtual HRESULT GetObjectW(IJSONObjectEx* json, LPCWSTR name, LPCWSTR typeName, IUnknown** object) = 0;
    // A new JSON object or JSON array holding object's JSON form; E_FAIL for an object without one.
    virtual HRESULT ToJSON(IUnknown* object, IUnknown** json) = 0;
    // A new object read from a JSON object or array, of the type typeName (NULL or empty: the
    // JSON's "type" member). When the made object fails to read itself it is handed out all the
    // same, with its failure.
    virtual HRESULT FromJSON(IUnknown* json, LPCWSTR typeName, IUnknown** object) = 0;
    // The thread's type mapper that the converter uses (NULL when it could not be made).
    virtual HRESULT get_TypeMapper(IRasterJSONTypeMapper** mapper) = 0;
};
