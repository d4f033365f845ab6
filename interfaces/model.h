// The raster function model's own services: the JSON converter, which writes objects into JSON
// documents and makes them again from JSON, and the JSON type mapper, which makes a new object
// for a JSON type name. Both are per-thread singletons: each thread that creates one by class
// identifier (runtime/ClassIds.h) gets its own, and the mapper's registrations stay on that thread.
//
// Input texts are NUL-terminated wide strings (a BSTR serves; NULL reads as the empty text).
#pragma once

#include "interfaces/function.h"
#include "interfaces/json.h"
#include "platform/win/com.h"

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
    // system (nothing written); S_FALSE when the object (or NULL) has no JSON form; the failure of
    // writing a form the object has (E_FAIL for objects that hold themselves, directly or not).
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

// ---- Path managers ------------------------------------------------------------------------------
// Per-thread singletons (each thread that creates one by class identifier gets its own). Paths
// separate their parts with backslashes or slashes; registered parts compare without regard to
// letter case, the rest of a path keeps its own.

TOVI_DECLARE_IID(IRelativePathManager, "C6B67974-ACF9-42B6-A347-B98DCCE45FA7")
TOVI_DECLARE_IID(ICopyToPathManager, "641E054D-B4D0-4F9A-803A-1C6581CDE179")

// Rewrites paths that lie at or below a registered folder: the folder part becomes its
// replacement.
struct IRelativePathManager : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK with path rewritten by its longest registered folder; S_FALSE (out untouched) when no
    // registered folder covers it.
    virtual HRESULT Find(LPCWSTR path, BSTR* out) = 0;
    // Registers path (one closing separator dropped) with replacement, and up to levels of its
    // parent folders with the parents of replacement at the same depth. Levels below 0 add nothing.
    virtual HRESULT Add(LPCWSTR path, LPCWSTR replacement, LONG levels) = 0;
    // Drops the registration of exactly path (no closing separator dropped); S_OK also when absent.
    virtual HRESULT Remove(LPCWSTR path) = 0;
    virtual HRESULT Empty() = 0;
};

// Where the datasets of one copy went: the destination of each copied source path, and the
// destination folder of the source's folders up to two levels above it.
struct ICopyToPathManager : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK with the destination recorded for exactly path; S_FALSE (out untouched) otherwise.
    virtual HRESULT FindExactMatch(LPCWSTR path, BSTR* out) = 0;
    // S_OK with the destination folder recorded for one of path's first three parent folders
    // (never for path itself); S_FALSE (out untouched) otherwise.
    virtual HRESULT FindHashMatch(LPCWSTR path, BSTR* out) = 0;
    virtual HRESULT Add(LPCWSTR source, LPCWSTR destination, LPCWSTR folder) = 0;
    virtual HRESULT Empty() = 0;
};
