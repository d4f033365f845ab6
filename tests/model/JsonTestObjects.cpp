/*
 * Implements three small JSON and template objects and the helpers that build and print JSON
 * documents for tests. Static initialisation registers the XML type names, CreateInstance makes an
 * object and answers the asked interface, and Make fills it and hands it back as IUnknown. From
 * then on a caller reaches its contents through the serialise and deserialise methods, or through
 * From for an item. ParseObject, ParseArray and JsonText sit on both ends of a round trip, turning
 * text into a document and a document back into text.
 */
#include "tests/model/JsonTestObjects.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/PlatformClass.h"

#include <gtest/gtest.h>

TOVI_PLATFORM_CLASS(CLSID_JsonTestItem, JsonTestItem)
TOVI_PLATFORM_CLASS(CLSID_JsonTestList, JsonTestList)
TOVI_PLATFORM_CLASS(CLSID_JsonTestTemplate, JsonTestTemplate)

namespace {
// The comma operator runs both registrations while the constant is initialised, drops their
// results and yields true. Nothing reads the constant; it exists for this side effect.
// JsonTestTemplate is not registered here.
[[maybe_unused]] const bool g_typesRegistered = (TOVIRegisterXmlType(L"JsonTestItem", CLSID_JsonTestItem),
                                                 TOVIRegisterXmlType(L"JsonTestList", CLSID_JsonTestList), true);

// A new object of a library class on Unknown, as its interface iid.
template <class T>
HRESULT CreateUnknownBased(REFIID iid, void** out)
{
    auto* object = new T(nullptr);
    // The query takes the caller's reference before the creation reference is given up. With the
    // two steps swapped, the object would be gone before it could be asked for the interface.
    HRESULT hr = object->InternalQueryInterface(iid, out);
    object->InternalRelease();
    return hr;
}
}  // namespace

// ---- JsonTestItem -------------------------------------------------------------------------------
HRESULT JsonTestItem::CreateInstance(REFIID iid, void** out) { return CreateUnknownBased<JsonTestItem>(iid, out); }

ComPtr<IUnknown> JsonTestItem::Make(LONG value, const wchar_t* typeName)
{
    ComPtr<IUnknown> object;
    CreateInstance(IID_IUnknown, object.PutVoid());
    From(object.Get())->value = value;
    From(object.Get())->typeName = typeName;
    return object;
}

JsonTestItem* JsonTestItem::From(IUnknown* object)
{
    // The returned pointer carries no reference, since this ComPtr releases its own on return. It
    // is valid only while the caller keeps the object alive.
    ComPtr<IJSONRasterSerialize> item = QueryTo<IJSONRasterSerialize>(object);
    return static_cast<JsonTestItem*>(item.Get());
}

HRESULT JsonTestItem::SerializeJSONObject(IJSONObjectEx* json)
{
    // A test sets writeFailure to make this item fail in the middle of a larger document; nothing
    // is added to json then.
    return FAILED(writeFailure) ? writeFailure : json->AddLong(L"value", value);
}

HRESULT JsonTestItem::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    VARIANT_BOOL found = VARIANT_FALSE;
    json->GetLong(L"value", &value, &found);
    // The found flag decides, not the code of GetLong: {"value": 5} gives S_OK, while {} gives
    // E_FAIL.
    return found ? S_OK : E_FAIL;
}

HRESULT JsonTestItem::get_TypeName(BSTR* name)
{
    *name = nullptr;
    if (typeName.IsEmpty())
        return E_NOTIMPL;
    *name = SysAllocString(typeName);
    return S_OK;
}

HRESULT JsonTestItem::GetClassID(CLSID* clsid)
{
    *clsid = CLSID_JsonTestItem;
    return S_OK;
}

HRESULT JsonTestItem::Load(IStream* stream)
{
    // The value comes first and the type name second, the order in which Save writes them.
    // writeFailure is not part of the stream, so a loaded item keeps its own setting.
    HRESULT hr = AfStreamReadValue(stream, &value);
    return FAILED(hr) ? hr : typeName.Read(stream);
}

HRESULT JsonTestItem::Save(IStream* stream, BOOL)
{
    HRESULT hr = AfStreamWriteValue(stream, value);
    return FAILED(hr) ? hr : typeName.Write(stream);
}

// ---- JsonTestList -------------------------------------------------------------------------------
ComPtr<IUnknown> JsonTestList::Make(std::vector<LONG> values)
{
    ComPtr<IUnknown> object;
    CreateInstance(IID_IUnknown, object.PutVoid());
    static_cast<JsonTestList*>(QueryTo<IJSONArraySerialize>(object.Get()).Get())->values = std::move(values);
    return object;
}

HRESULT JsonTestList::SerializeJSONArray(IJSONArrayEx* json)
{
    for (LONG value : values) {
        // The first failing element ends the loop, and the elements added before it stay in the
        // array.
        if (HRESULT hr = json->AddLong(value); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT JsonTestList::DeserializeJSONArray(IJSONArrayEx* json)
{
    if (!json)
        return E_POINTER;
    LONG count = 0;
    json->get_Count(&count);
    // The old values are replaced and the vector gets its full size first, so each read has a slot
    // to write into. A slot that GetLong leaves alone stays 0.
    values.assign(static_cast<size_t>(count), 0);
    for (LONG index = 0; index < count; ++index)
        json->GetLong(index, &values[static_cast<size_t>(index)], nullptr);
    return S_OK;
}

// ---- JsonTestTemplate ---------------------------------------------------------------------------
HRESULT JsonTestTemplate::CreateInstance(REFIID iid, void** out)
{
    return CreateUnknownBased<JsonTestTemplate>(iid, out);
}

ComPtr<IUnknown> JsonTestTemplate::Make(const wchar_t* help)
{
    ComPtr<IRasterFunctionTemplate> made;
    // The template interface is requested here because put_Help is called on it; the result is
    // converted to IUnknown only on return.
    CreateInstance(IID_IRasterFunctionTemplate, made.PutVoid());
    made->put_Help(help);
    return made.As<IUnknown>();
}

HRESULT JsonTestTemplate::get_Help(BSTR* help)
{
    *help = SysAllocString(m_help);
    return S_OK;
}

HRESULT JsonTestTemplate::put_Help(LPCWSTR help)
{
    m_help = help;
    return S_OK;
}

HRESULT JsonTestTemplate::GetClassID(CLSID* clsid)
{
    *clsid = CLSID_JsonTestTemplate;
    return S_OK;
}

// ---- JSON documents -----------------------------------------------------------------------------
ComPtr<IJSONObjectEx> ParseObject(const wchar_t* text)
{
    ComPtr<IJSONObjectEx> json;
    EXPECT_EQ(CoCreateInstance(CLSID_JSONObject, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONObjectEx, json.PutVoid()), S_OK);
    // The function returns a value, so gtest's ASSERT macros cannot be used. A text that does not
    // parse marks the test as failed and the document is still returned.
    EXPECT_EQ(json->Parse(text), S_OK) << std::wstring(text);
    return json;
}

ComPtr<IJSONArrayEx> ParseArray(const wchar_t* text)
{
    ComPtr<IJSONArrayEx> json;
    EXPECT_EQ(CoCreateInstance(CLSID_JSONArray, nullptr, CLSCTX_INPROC_SERVER, IID_IJSONArrayEx, json.PutVoid()), S_OK);
    EXPECT_EQ(json->Parse(text), S_OK) << std::wstring(text);
    return json;
}

std::wstring JsonText(IUnknown* json)
{
    BString text;
    if (ComPtr<IJSONObject> object = QueryTo<IJSONObject>(json))
        object->ToJSONString(nullptr, &text);
    else if (ComPtr<IJSONArray> array = QueryTo<IJSONArray>(json))
        array->ToJSONString(nullptr, &text);
    else
        return L"<none>";
    // A null BSTR becomes an empty string, because std::wstring must not be built from a null
    // pointer.
    return text ? std::wstring(text) : std::wstring();
}
