// Value objects of the application framework: object and value arrays, property sets, class
// identifiers and object sets. All of them persist through IPersistStream.
//
// Input texts are NUL-terminated wide strings (a BSTR serves; NULL reads as the empty text).
// Output texts are new BSTRs the caller frees; output VARIANTs are overwritten, not cleared.
// Positions count from 0. Insert(index) places the element before index: -1 and the count
// append, any other position outside 0 .. count is E_INVALIDARG, as is Remove or an element
// read outside 0 .. count - 1.
#pragma once

#include "platform/win/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IArray, "53F0AB7F-61A0-4E73-BBC1-DBA04D46E003")
TOVI_DECLARE_IID(IArray2, "5F0305EB-985A-4868-9142-09CF6D54AAF4")
TOVI_DECLARE_IID(ILongArray, "48809AE5-FACE-4B29-AF43-4E070F4470B7")
TOVI_DECLARE_IID(IDoubleArray, "6BF799AF-474F-4151-8EBF-142FC48BA273")
TOVI_DECLARE_IID(IVariantArray, "44759B01-F987-436E-BEAC-9F10482D1843")
TOVI_DECLARE_IID(IStringArray, "3344523F-8CD5-4DF4-9D4D-F0CA8943DD4A")
TOVI_DECLARE_IID(IPropertySet, "7A6A7877-B887-4A81-8C58-FAB06AD5D264")
TOVI_DECLARE_IID(IPropertySet2, "62143E2F-7CE1-4465-8678-EA039FD80965")
TOVI_DECLARE_IID(IUID, "436716B4-82CD-44D1-83A0-58CD95795C41")
TOVI_DECLARE_IID(IUIDAdmin, "46C233A4-0CB1-45E2-BFBB-3CFC1745AABA")
TOVI_DECLARE_IID(ISet, "65073E48-EA7C-4E49-99BE-556A57D0B299")

TOVI_DECLARE_CLSID(Array, "F2E1B8B0-2EED-428C-9527-1E3327AF0217")
TOVI_DECLARE_CLSID(LongArray, "98A79EE4-415D-4A30-951D-B7C1300C90D3")
TOVI_DECLARE_CLSID(DoubleArray, "E1EF78EA-4706-45B8-8C1B-F81EE9488403")
TOVI_DECLARE_CLSID(VarArray, "3C2AA67D-67E5-4A66-9053-9FBE1C10A846")
TOVI_DECLARE_CLSID(StrArray, "28E7099B-4DD3-41C7-A80A-00B5F921A1A4")
TOVI_DECLARE_CLSID(PropertySet, "73489EA8-4FDF-40D8-B8D6-DB0D19A29FB6")
TOVI_DECLARE_CLSID(UID, "9D0FD01B-1032-4173-9C6B-28AA6108314D")
TOVI_DECLARE_CLSID(Set, "59EB8C19-AF78-45B4-B31F-1293A6A559A4")

// An ordered list of objects; NULL entries are allowed. The platform's Array may be aggregated.
struct IArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // The element with a new reference (NULL for a NULL entry).
    virtual HRESULT get_Element(LONG index, IUnknown** element) = 0;
    virtual HRESULT Add(IUnknown* element) = 0;
    virtual HRESULT Insert(LONG index, IUnknown* element) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};

struct IArray2 : IArray {
    using InterfaceBase = IArray;
    // Puts element in the place of the element at index.
    virtual HRESULT Replace(LONG index, IUnknown* element) = 0;
};

struct ILongArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, LONG* value) = 0;
    virtual HRESULT Add(LONG value) = 0;
    virtual HRESULT Insert(LONG index, LONG value) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};

struct IDoubleArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, double* value) = 0;
    virtual HRESULT Add(double value) = 0;
    virtual HRESULT Insert(LONG index, double value) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};

// The array keeps a copy of each value (VariantCopy); a value it cannot persist makes Save fail.
struct IVariantArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // A copy of the element.
    virtual HRESULT get_Element(LONG index, VARIANT* value) = 0;
    virtual HRESULT Add(VARIANT value) = 0;
    virtual HRESULT Insert(LONG index, VARIANT value) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};

struct IStringArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, BSTR* value) = 0;
    virtual HRESULT Add(LPCWSTR value) = 0;
    virtual HRESULT Insert(LONG index, LPCWSTR value) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};

// Named values in the order they were first set. Names are compared without regard to case; a
// name keeps the spelling it was first set with. Names are not empty.
struct IPropertySet : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // S_OK and a copy of the value when the name is present; S_FALSE and VT_EMPTY otherwise.
    virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value) = 0;
    // names: a one-dimensional array of BSTRs (or of VARIANTs holding BSTRs); values: a new
    // VT_ARRAY | VT_VARIANT of the same length, VT_EMPTY for absent names.
    virtual HRESULT GetProperties(VARIANT names, VARIANT* values) = 0;
    // Every name (VT_ARRAY | VT_BSTR) and value (VT_ARRAY | VT_VARIANT) in order; empty arrays
    // for an empty set.
    virtual HRESULT GetAllProperties(VARIANT* names, VARIANT* values) = 0;
    // Adds the name at the end, or replaces the value of a name present (in its place).
    virtual HRESULT SetProperty(LPCWSTR name, VARIANT value) = 0;
    // names as for GetProperties; values a one-dimensional VT_ARRAY | VT_VARIANT of the same
    // length. Nothing is set unless every name is valid.
    virtual HRESULT SetProperties(VARIANT names, VARIANT values) = 0;
    // True when both sets hold the same names with equal values (same type and value; objects
    // by identity), in any order.
    virtual HRESULT IsEqual(IPropertySet* other, VARIANT_BOOL* equal) = 0;
    // S_OK when the name was present, S_FALSE when not.
    virtual HRESULT RemoveProperty(LPCWSTR name) = 0;
};

struct IPropertySet2 : IPropertySet {
    using InterfaceBase = IPropertySet;
    // As IsEqual, with text values also compared without regard to case.
    virtual HRESULT IsEqualNoCase(IPropertySet* other, VARIANT_BOOL* equal) = 0;
};

// A class identifier, as braced GUID text.
struct IUID : IUnknown {
    using InterfaceBase = IUnknown;
    // VT_BSTR "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; GUID_NULL while none is held.
    virtual HRESULT get_Value(VARIANT* value) = 0;
    // VT_BSTR with GUID text (any letter case) or a registered ProgID; E_INVALIDARG otherwise.
    virtual HRESULT put_Value(VARIANT value) = 0;
};

struct IUIDAdmin : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_GUID(const GUID* guid) = 0;
};

// A set of objects (each object once, by identity), read in the order they were added.
struct ISet : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // S_OK when added, S_FALSE when the object is held already; E_INVALIDARG for NULL.
    virtual HRESULT Add(IUnknown* object) = 0;
    // Back to the first object.
    virtual HRESULT Reset() = 0;
    // The next object with a new reference, S_OK; NULL and S_FALSE after the last.
    virtual HRESULT Next(IUnknown** object) = 0;
};

TOVI_DECLARE_IID(IObjectMemoizer, "40268A01-0A14-463B-AA98-C2BF5A39E7D2")
TOVI_DECLARE_CLSID(ObjectMemoizer, "675C7F1D-AF3D-4703-A458-2E65200015E3")

// A bounded table of objects kept under keys for reuse; past its capacity the least recently
// used entry goes. Keys are texts (VT_BSTR, compared exactly) or numbers and booleans, which
// never match a text key. The platform's ObjectMemoizer may be aggregated.
struct IObjectMemoizer : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // S_OK with the object under key, which becomes the most recently used; S_FALSE with NULL
    // when there is none. E_INVALIDARG for a key of another type.
    virtual HRESULT Lookup(VARIANT key, IUnknown** value) = 0;
    // Keeps value (not NULL) under key, in place of what was there.
    virtual HRESULT Store(VARIANT key, IUnknown* value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Capacity(LONG* capacity) = 0;
    // E_INVALIDARG below 1; entries beyond a smaller capacity go at once.
    virtual HRESULT put_Capacity(LONG capacity) = 0;
};

TOVI_DECLARE_IID(ICache, "A6012924-0AF7-40B4-B383-7DE2C9DBDD0B")
TOVI_DECLARE_CLSID(TinyCache, "05389E71-FDAC-4EB9-8B07-24D1650DAE9F")

// A small cache of objects by object ID (CLSID_TinyCache): at most its size of entries (8 until
// set), the least recently used dropped first.
struct ICache : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Size(LONG* size) = 0;
    // E_INVALIDARG below 1; entries beyond a smaller size go at once.
    virtual HRESULT put_Size(LONG size) = 0;
    // S_OK with the entry, which becomes the most recently used; S_FALSE with NULL when none.
    virtual HRESULT Lookup(LONG id, IUnknown** entry) = 0;
    // Keeps entry (not NULL: E_INVALIDARG) under id, in place of what was there.
    virtual HRESULT Add(LONG id, IUnknown* entry) = 0;
    virtual HRESULT Empty() = 0;
    // Told at the end of each read of the cache's owner; the cache keeps nothing per read.
    virtual HRESULT EndRead() = 0;
};
