// Fields (CLSID_Field), ordered field lists (CLSID_Fields), geometry definitions
// (CLSID_GeometryDef) and raster definitions (CLSID_RasterDef), held as given.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <string>
#include <vector>

namespace {

// Stores text up to its first zero character, with NULL as the empty string. Running out of memory
// becomes a return code here, because the setters calling this have no guard of their own and an
// exception must not cross a COM call. The old text then stays, as a failed assign changes
// nothing.
HRESULT PutText(BSTR text, std::wstring* field)
{
    try {
        field->assign(text ? text : L"");
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// One object serves both the reading and the editing interfaces, so an edit shows at once to
// everyone holding the field, including a field list it was added to.
class Field final : public PlatformObject<Field, IField, IFieldEdit, IField2, IFieldEdit2> {
public:
    HRESULT get_Name(BSTR* name) override { return GetOutText(m_name, name); }
    HRESULT get_Type(toviFieldType* type) override { return GetOut(m_type, type); }
    // Without an alias of its own a field answers with its current name: a field named "Value"
    // gives "Value", and after a rename to "Count" gives "Count".
    HRESULT get_AliasName(BSTR* alias) override { return GetOutText(m_hasAlias ? m_alias : m_name, alias); }
    HRESULT get_Length(LONG* length) override { return GetOut(m_length, length); }
    HRESULT get_IsNullable(VARIANT_BOOL* nullable) override { return GetOut(m_nullable, nullable); }
    HRESULT get_GeometryDef(IGeometryDef** definition) override { return GetOutObject(m_geometryDef, definition); }

    HRESULT put_Name(BSTR name) override { return PutText(name, &m_name); }
    HRESULT put_Type(toviFieldType type) override
    {
        m_type = type;
        return S_OK;
    }
    HRESULT put_AliasName(BSTR alias) override
    {
        // A flag rather than a test for empty text, so that an alias set to "" or NULL reads back
        // as empty and does not fall back to the name.
        m_hasAlias = true;
        return PutText(alias, &m_alias);
    }
    HRESULT put_Length(LONG length) override
    {
        // Zero is accepted and is also the initial value; a negative length is refused and leaves
        // the old one in place.
        if (length < 0)
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT put_IsNullable(VARIANT_BOOL nullable) override
    {
        // Any nonzero input is stored as VARIANT_TRUE, which is -1, so a caller passing 1 still
        // reads back a value that compares equal to VARIANT_TRUE.
        m_nullable = nullable ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT putref_GeometryDef(IGeometryDef* definition) override
    {
        // Holds a reference, not a copy: later edits of the definition show through this field.
        // NULL drops the one held.
        m_geometryDef = ComPtr<IGeometryDef>(definition);
        return S_OK;
    }
    HRESULT get_RasterDef(IRasterDef** definition) override { return GetOutObject(m_rasterDef, definition); }
    HRESULT putref_RasterDef(IRasterDef* definition) override
    {
        m_rasterDef = ComPtr<IRasterDef>(definition);
        return S_OK;
    }

private:
    std::wstring m_name;
    std::wstring m_alias;
    bool m_hasAlias = false;
    // A field nobody has edited is a nullable integer of length 0 with an empty name.
    toviFieldType m_type = toviFieldTypeInteger;
    LONG m_length = 0;
    VARIANT_BOOL m_nullable = VARIANT_TRUE;
    ComPtr<IGeometryDef> m_geometryDef;
    ComPtr<IRasterDef> m_rasterDef;
};

class GeometryDef final : public PlatformObject<GeometryDef, IGeometryDef, IGeometryDefEdit> {
public:
    HRESULT get_GeometryType(toviGeometryType* type) override { return GetOut(m_type, type); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override { return GetOutObject(m_reference, reference); }
    HRESULT put_GeometryType(toviGeometryType type) override
    {
        m_type = type;
        return S_OK;
    }
    HRESULT putref_SpatialReference(ISpatialReference* reference) override
    {
        m_reference = ComPtr<ISpatialReference>(reference);
        return S_OK;
    }

private:
    // Stays toviGeometryNull until a type is put; the value is stored without a check.
    toviGeometryType m_type = toviGeometryNull;
    ComPtr<ISpatialReference> m_reference;
};

// Reading and setting go through the one interface, with no separate editing interface as the
// other classes here have.
class RasterDef final : public PlatformObject<RasterDef, IRasterDef2> {
public:
    HRESULT get_SpatialReference(ISpatialReference** reference) override { return GetOutObject(m_reference, reference); }
    HRESULT putref_SpatialReference(ISpatialReference* reference) override
    {
        m_reference = ComPtr<ISpatialReference>(reference);
        return S_OK;
    }

private:
    ComPtr<ISpatialReference> m_reference;
};

// A field's index is its place in the order of adding. No method here removes or moves a field, so
// an index keeps naming the same field while the list grows.
class Fields final : public PlatformObject<Fields, IFields, IFieldsEdit> {
public:
    HRESULT get_FieldCount(LONG* count) override { return GetOut(static_cast<LONG>(m_fields.size()), count); }
    HRESULT get_Field(LONG index, IField** field) override
    {
        if (!field)
            return E_POINTER;
        *field = nullptr;
        // With three fields, 0 to 2 are valid, while -1 and 3 give E_INVALIDARG with the result
        // already set to NULL.
        if (index < 0 || static_cast<size_t>(index) >= m_fields.size())
            return E_INVALIDARG;
        m_fields[index].CopyTo(field);
        return S_OK;
    }
    // A name that is not found is no error: the result is S_OK with -1. TargetPositions in
    // CopyVAT.cpp depends on that, since a failure code would make it throw instead of skipping
    // the field.
    HRESULT FindField(BSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = -1;
        for (size_t i = 0; name && i < m_fields.size(); ++i) {
            BString fieldName;
            // Names are asked of the fields on each call, so a rename after adding is seen. Case
            // is ignored, and a field whose name cannot be read is passed over.
            if (SUCCEEDED(m_fields[i]->get_Name(&fieldName)) && fieldName && _wcsicmp(fieldName, name) == 0) {
                *index = static_cast<LONG>(i);
                // Stopping at the first match gives the lowest index when names repeat, which
                // AddField does not prevent.
                break;
            }
        }
        return S_OK;
    }
    HRESULT AddField(IField* field) override
    {
        if (!field)
            return E_INVALIDARG;
        try {
            // The list shares the caller's field object and takes its own reference to it.
            m_fields.emplace_back(field);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    std::vector<ComPtr<IField>> m_fields;
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_Field, Field)
TOVI_PLATFORM_CLASS(CLSID_Fields, Fields)
TOVI_PLATFORM_CLASS(CLSID_GeometryDef, GeometryDef)
TOVI_PLATFORM_CLASS(CLSID_RasterDef, RasterDef)
