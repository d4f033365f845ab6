/*
 * Implements an ordered list of JSON values. Reads look an element up with At and convert it
 * through JsonGet; writes build a JsonValue and append it at the end. Containers that are added or
 * made here get a depth one greater than the array's own, which is how Make can bound the nesting.
 * Steps that throw run inside GuardedCall, so the interface methods answer an HRESULT.
 */
#include "platform/framework/json/JSONArray.h"

#include "interfaces/xml.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/json/JSONObject.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/PlatformClass.h"

// A depth equal to kJsonMaxDepth still passes. The callers here run this inside GuardedCall
// because it throws instead of answering an HRESULT.
ComPtr<JSONArray> JSONArray::Make(int depth)
{
    if (depth > kJsonMaxDepth)
        throw E_INVALIDARG;
    return ComPtr<JSONArray>::Adopt(new JSONArray(depth));
}

// Answers null for an index out of range. The pointer leads into m_elements, so the next append or
// Parse may leave it dangling.
const JsonValue* JSONArray::At(LONG index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_elements.size() ? &m_elements[index] : nullptr;
}

HRESULT JSONArray::get_Count(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_elements.size());
    return S_OK;
}

// With a value pointer, a bad index is E_INVALIDARG. Without one the range check is skipped and
// JsonGet receives a null element, as it does from JSONObject for a missing member.
template <class T>
HRESULT JSONArray::Get(LONG index, T* value, VARIANT_BOOL* found)
{
    if (value && !At(index))
        return E_INVALIDARG;
    return GuardedCall([&] { return JsonGet(At(index), value, found); });
}

HRESULT JSONArray::GetString(LONG index, BSTR* value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetLong(LONG index, LONG* value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetDouble(LONG index, double* value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetBoolean(LONG index, VARIANT_BOOL* value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetValue(LONG index, VARIANT* value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetObject(LONG index, IJSONObject** value, VARIANT_BOOL* found) { return Get(index, value, found); }
HRESULT JSONArray::GetArray(LONG index, IJSONArray** value, VARIANT_BOOL* found) { return Get(index, value, found); }

// The value is made before Append runs, so a conversion that throws leaves the array unchanged.
template <class Maker>
HRESULT JSONArray::Add(Maker make)
{
    return GuardedCall([&] {
        Append(make());
        return S_OK;
    });
}

HRESULT JSONArray::AddString(LPCWSTR value)
{
    return Add([&] { return JsonText(value); });
}
HRESULT JSONArray::AddLong(LONG value)
{
    return Add([&] { return JsonValue(JsonScalar(value)); });
}
HRESULT JSONArray::AddDouble(double value)
{
    return Add([&] { return JsonNumber(value); });
}
HRESULT JSONArray::AddBoolean(VARIANT_BOOL value)
{
    return Add([&] { return JsonBoolean(value); });
}
HRESULT JSONArray::AddValue(VARIANT value)
{
    // The value becomes a child of this array: an array at depth 2 has it converted for depth 3.
    return Add([&] { return JsonFromVariant(value, m_depth + 1); });
}
HRESULT JSONArray::AddObject(IJSONObject* value)
{
    return Add([&] { return JsonCopy(value, m_depth + 1); });
}
HRESULT JSONArray::AddArray(IJSONArray* value)
{
    return Add([&] { return JsonCopy(value, m_depth + 1); });
}

HRESULT JSONArray::AddSerializable(IJSONObjectSerialize* object)
{
    if (!object)
        return E_POINTER;
    return GuardedCall([&] {
        // The object writes into a separate element, which is appended after success; a failed
        // write discards the half-filled element.
        ComPtr<JSONObject> element = JSONObject::Make(m_depth + 1);
        ThrowIfFailed(object->SerializeJSONObject(element.Get()));
        Append(std::move(element));
        return S_OK;
    });
}

HRESULT JSONArray::AddSerializableArray(IJSONArraySerialize* object)
{
    if (!object)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<JSONArray> element = Make(m_depth + 1);
        ThrowIfFailed(object->SerializeJSONArray(element.Get()));
        Append(std::move(element));
        return S_OK;
    });
}

// The element is checked before an object is made, and *object stays null until that object has
// read its JSON successfully. On failure the ComPtr releases the new object.
template <class Container, class Serialize, class Reader>
HRESULT JSONArray::GetSerialized(LONG index, LPCWSTR typeName, IUnknown** object, Reader read)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const JsonValue* element = At(index);
    // A bad index and an element of another kind both end as null here, and so as E_INVALIDARG.
    const auto* held = element ? std::get_if<ComPtr<Container>>(element) : nullptr;
    if (!held)
        return E_INVALIDARG;
    // The reader may change this array; the element is kept alive on its own.
    ComPtr<Container> source = *held;
    ComPtr<IUnknown> made;
    if (HRESULT hr = XmlTypeMapperCreateObject(c_xml_ns_tovi, typeName, made.Put()); FAILED(hr))
        return hr;
    ComPtr<Serialize> reader = made.template As<Serialize>();
    if (!reader)
        return E_NOINTERFACE;
    if (HRESULT hr = read(reader.Get(), source.Get()); FAILED(hr))
        return hr;
    *object = made.Detach();
    return S_OK;
}

HRESULT JSONArray::GetSerializedObject(LONG index, LPCWSTR typeName, IUnknown** object)
{
    return GetSerialized<JSONObject, IJSONObjectSerialize>(
        index, typeName, object,
        [](IJSONObjectSerialize* reader, JSONObject* json) { return reader->DeserializeJSONObject(json); });
}

HRESULT JSONArray::GetSerializedArray(LONG index, LPCWSTR typeName, IUnknown** object)
{
    return GetSerialized<JSONArray, IJSONArraySerialize>(
        index, typeName, object,
        [](IJSONArraySerialize* reader, JSONArray* json) { return reader->DeserializeJSONArray(json); });
}

HRESULT JSONArray::Parse(LPCWSTR text)
{
    return GuardedCall([&] {
        // Parsing fills a second array of the same depth, so nesting is counted from where this
        // array stands. The swap comes after success: bad text leaves the old elements in place.
        ComPtr<JSONArray> parsed = Make(m_depth);
        JsonParse(text, parsed.Get());
        m_elements.swap(parsed->m_elements);
        return S_OK;
    });
}

HRESULT JSONArray::ToJSONString(IUnknown* options, BSTR* text)
{
    return JsonToText(ComPtr<JSONArray>(this), options, text);
}

TOVI_PLATFORM_CLASS(CLSID_JSONArray, JSONArray)
