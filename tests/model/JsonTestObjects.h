// Small classes that persist as JSON, for the tests of the JSON converter and type mapper. Each is
// creatable by CLSID and has an XML type of its own name, so the type mapper can make it by name.
#pragma once

#include "interfaces/model.h"
#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "platform/win/PlatformObject.h"
#include "runtime/AFClone.h"

#include <string>
#include <vector>

TOVI_DECLARE_CLSID(JsonTestItem, "3F0E6B0A-4C1D-4E55-9B0B-6A1D2C7E5A01")
TOVI_DECLARE_CLSID(JsonTestList, "3F0E6B0A-4C1D-4E55-9B0B-6A1D2C7E5A02")
TOVI_DECLARE_CLSID(JsonTestTemplate, "3F0E6B0A-4C1D-4E55-9B0B-6A1D2C7E5A03")

// {"value": n} with the JSON type typeName (none when it is empty: get_TypeName answers E_NOTIMPL).
// It reads only an object that has "value". Clonable through its stream form.
class JsonTestItem final : public AFCloneClass<JsonTestItem, IJSONRasterSerialize> {
public:
    using AFCloneClass::AFCloneClass;

    static HRESULT CreateInstance(REFIID iid, void** out);
    static ComPtr<IUnknown> Make(LONG value, const wchar_t* typeName = L"JsonTestItem");
    // The item behind an object, or NULL when the object is no JsonTestItem.
    static JsonTestItem* From(IUnknown* object);

    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    HRESULT get_TypeName(BSTR* typeName) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    LONG value = 0;
    String typeName;
    HRESULT writeFailure = S_OK;
};

// The value of the item behind an object, -1 when the object is no JsonTestItem.
inline LONG ItemValue(IUnknown* object)
{
    JsonTestItem* item = JsonTestItem::From(object);
    return item ? item->value : -1;
}

// A list of integers that persists as a JSON array; it has no stream form, so it cannot be cloned.
class JsonTestList final : public PlatformObject<JsonTestList, IJSONArraySerialize> {
public:
    static ComPtr<IUnknown> Make(std::vector<LONG> values);

    HRESULT SerializeJSONArray(IJSONArrayEx* json) override;
    HRESULT DeserializeJSONArray(IJSONArrayEx* json) override;

    std::vector<LONG> values;
};

// A template that only keeps its help text, persisted through its stream form.
class JsonTestTemplate final : public AFCloneClass<JsonTestTemplate, IRasterFunctionTemplate> {
public:
    using AFCloneClass::AFCloneClass;

    static HRESULT CreateInstance(REFIID iid, void** out);
    static ComPtr<IUnknown> Make(const wchar_t* help);

    HRESULT get_Function(IRasterFunction**) override { return E_NOTIMPL; }
    HRESULT putref_Function(IRasterFunction*) override { return E_NOTIMPL; }
    HRESULT putref_Arguments(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_Arguments(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Variables(IArray**) override { return E_NOTIMPL; }
    HRESULT get_Help(BSTR* help) override;
    HRESULT put_Help(LPCWSTR help) override;
    HRESULT get_Properties(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT putref_Properties(IPropertySet*) override { return E_NOTIMPL; }

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Load(IStream* stream) override { return m_help.Read(stream); }
    HRESULT Save(IStream* stream, BOOL) override { return m_help.Write(stream); }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    String m_help;
};

// JSON documents and their text.
ComPtr<IJSONObjectEx> ParseObject(const wchar_t* text);
ComPtr<IJSONArrayEx> ParseArray(const wchar_t* text);
// The compact text of a JSON object or array; "<none>" for anything else.
std::wstring JsonText(IUnknown* json);
