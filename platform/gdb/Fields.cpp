// Fields (CLSID_Field) and ordered field lists (CLSID_Fields), held as given.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <string>
#include <vector>

namespace {

class Field final : public PlatformObject<Field, IField, IFieldEdit> {
public:
    HRESULT get_Name(BSTR* name) override { return GetOutText(m_name, name); }
    HRESULT get_Type(toviFieldType* type) override { return GetOut(m_type, type); }
    HRESULT put_Name(BSTR name) override
    {
        try {
            m_name.assign(name ? name : L"");
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT put_Type(toviFieldType type) override
    {
        m_type = type;
        return S_OK;
    }

private:
    std::wstring m_name;
    toviFieldType m_type = toviFieldTypeInteger;
};

class Fields final : public PlatformObject<Fields, IFields, IFieldsEdit> {
public:
    HRESULT get_FieldCount(LONG* count) override { return GetOut(static_cast<LONG>(m_fields.size()), count); }
    HRESULT get_Field(LONG index, IField** field) override
    {
        if (!field)
            return E_POINTER;
        *field = nullptr;
        if (index < 0 || static_cast<size_t>(index) >= m_fields.size())
            return E_INVALIDARG;
        m_fields[index].CopyTo(field);
        return S_OK;
    }
    HRESULT FindField(BSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = -1;
        for (size_t i = 0; name && i < m_fields.size(); ++i) {
            BString fieldName;
            if (SUCCEEDED(m_fields[i]->get_Name(&fieldName)) && fieldName && _wcsicmp(fieldName, name) == 0) {
                *index = static_cast<LONG>(i);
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
