/*
 * Keeps named JSON values in the order in which their names were first added. Position is the
 * common lookup for reads, writes and removal: it scans a small object and uses the hash map
 * m_index for a larger one. The index holds positions in m_members and views of the names stored
 * there, so both must change together, as they do in Set, Remove and Parse. Saving and loading, to
 * a stream or XML, go through the JSON text made by ToJSONString and read by Parse.
 */
#include "platform/framework/json/JSONObject.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/json/JSONArray.h"
#include "platform/win/PlatformClass.h"

ComPtr<JSONObject> JSONObject::Make(int depth)
{
    if (depth > kJsonMaxDepth)
        throw E_INVALIDARG;
    return ComPtr<JSONObject>::Adopt(new JSONObject(depth));
}

namespace {

// An object of a few members is searched in order; from this many on, through an index of its
// names, built then. Most objects are small, and there the index weighed more than the members.
constexpr size_t kIndexedFrom = 16;

}  // namespace

// Answers m_members.size() when the name is absent, which callers must test before using the
// position. A null name is looked up as the empty name, and the comparison is case-sensitive.
size_t JSONObject::Position(const wchar_t* name) const
{
    const std::wstring_view key = name ? name : L"";
    if (!m_index) {
        for (size_t i = 0; i < m_members.size(); ++i)
            if (*m_members[i].name == key)
                return i;
        return m_members.size();
    }
    const auto found = m_index->find(key);
    return found == m_index->end() ? m_members.size() : found->second;
}

// Rebuilds the index from the members. With 15 members there is none and lookups scan; the 16th
// causes it to be built. The old one is dropped first because its positions may be out of date.
void JSONObject::Reindex() noexcept
{
    m_index.reset();
    if (m_members.size() < kIndexedFrom)
        return;
    try {
        auto index = std::make_unique<std::unordered_map<std::wstring_view, size_t>>();
        // The keys are views into strings held by pointer, so they stay valid when m_members grows
        // and moves its members.
        for (size_t i = 0; i < m_members.size(); ++i)
            index->emplace(*m_members[i].name, i);
        // The map is installed once complete; a partial one would make existing members seem
        // absent.
        m_index = std::move(index);
    } catch (...) {
        // Without its index the object is searched in order: slower, never wrong.
    }
}

// The pointer leads into m_members and may dangle after the next Set, Remove or Parse.
const JsonValue* JSONObject::Find(const wchar_t* name) const
{
    const size_t position = Position(name);
    return position < m_members.size() ? &m_members[position].value : nullptr;
}

void JSONObject::Set(const wchar_t* name, JsonValue value)
{
    Set(std::make_shared<const std::wstring>(name ? name : L""), std::move(value));
}

// Adds a member or replaces the value of an existing one in its place. Setting "a" to 3 in {"a":
// 1, "b": 2} gives {"a": 3, "b": 2}, and the index needs no change because no position moved.
void JSONObject::Set(Name name, JsonValue value)
{
    if (const size_t position = Position(name->c_str()); position < m_members.size()) {
        m_members[position].value = std::move(value);
        return;
    }
    m_members.push_back({std::move(name), std::move(value)});
    // Without an index the new member is already found by scanning, so a failed build in Reindex
    // needs no undoing.
    if (!m_index) {
        Reindex();
        return;
    }
    try {
        m_index->emplace(*m_members.back().name, m_members.size() - 1);
    } catch (...) {
        // A member missing from an existing index could not be found by name, so the addition is
        // taken back before the failure goes on.
        m_members.pop_back();
        throw;
    }
}

HRESULT JSONObject::get_Count(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_members.size());
    return S_OK;
}

// Lets a caller walk the members by position, in stored order. *name stays null on failure once
// the pointers have been checked.
HRESULT JSONObject::GetMember(LONG index, BSTR* name, VARIANT* value)
{
    if (!name || !value)
        return E_POINTER;
    *name = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_members.size())
        return E_INVALIDARG;
    const Member& member = m_members[index];
    // The name is allocated before the value is read, so no step that can fail follows a
    // successful read and the caller's value needs no cleanup.
    BSTR text = SysAllocStringLen(member.name->data(), static_cast<UINT>(member.name->size()));
    if (!text)
        return E_OUTOFMEMORY;
    HRESULT hr = GuardedCall([&] { return JsonRead(member.value, value) ? S_OK : E_FAIL; });
    if (FAILED(hr)) {
        SysFreeString(text);
        return hr;
    }
    *name = text;
    return S_OK;
}

HRESULT JSONObject::Exists(LPCWSTR name, VARIANT_BOOL* exists)
{
    if (!exists)
        return E_POINTER;
    *exists = Find(name) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A missing name is not refused here, unlike a bad index in JSONArray: JsonGet receives the null
// from Find together with the found flag.
template <class T>
HRESULT JSONObject::Get(LPCWSTR name, T* value, VARIANT_BOOL* found)
{
    return GuardedCall([&] { return JsonGet(Find(name), value, found); });
}

HRESULT JSONObject::GetString(LPCWSTR name, BSTR* value, VARIANT_BOOL* found) { return Get(name, value, found); }
HRESULT JSONObject::GetLong(LPCWSTR name, LONG* value, VARIANT_BOOL* found) { return Get(name, value, found); }
HRESULT JSONObject::GetDouble(LPCWSTR name, double* value, VARIANT_BOOL* found) { return Get(name, value, found); }
HRESULT JSONObject::GetBoolean(LPCWSTR name, VARIANT_BOOL* value, VARIANT_BOOL* found)
{
    return Get(name, value, found);
}
HRESULT JSONObject::GetValue(LPCWSTR name, VARIANT* value, VARIANT_BOOL* found) { return Get(name, value, found); }
HRESULT JSONObject::GetObject(LPCWSTR name, IJSONObject** value, VARIANT_BOOL* found)
{
    return Get(name, value, found);
}
HRESULT JSONObject::GetArray(LPCWSTR name, IJSONArray** value, VARIANT_BOOL* found) { return Get(name, value, found); }

// The value is made before Set is entered, so a failed conversion leaves an existing member with
// its old value.
template <class Maker>
HRESULT JSONObject::Add(LPCWSTR name, Maker make)
{
    return GuardedCall([&] {
        Set(name, make());
        return S_OK;
    });
}

HRESULT JSONObject::AddString(LPCWSTR name, LPCWSTR value)
{
    return Add(name, [&] { return JsonText(value); });
}
HRESULT JSONObject::AddLong(LPCWSTR name, LONG value)
{
    return Add(name, [&] { return JsonValue(JsonScalar(value)); });
}
HRESULT JSONObject::AddDouble(LPCWSTR name, double value)
{
    return Add(name, [&] { return JsonNumber(value); });
}
HRESULT JSONObject::AddBoolean(LPCWSTR name, VARIANT_BOOL value)
{
    return Add(name, [&] { return JsonBoolean(value); });
}
HRESULT JSONObject::AddValue(LPCWSTR name, VARIANT value)
{
    return Add(name, [&] { return JsonFromVariant(value, m_depth + 1); });
}
HRESULT JSONObject::AddObject(LPCWSTR name, IJSONObject* value)
{
    return Add(name, [&] { return JsonCopy(value, m_depth + 1); });
}
HRESULT JSONObject::AddArray(LPCWSTR name, IJSONArray* value)
{
    return Add(name, [&] { return JsonCopy(value, m_depth + 1); });
}

HRESULT JSONObject::AddNewObject(LPCWSTR name, IJSONObject** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    return GuardedCall([&] {
        ComPtr<JSONObject> child = Make(m_depth + 1);
        // The member and the caller share one child object, so what the caller writes through
        // *value afterwards appears in this object.
        Set(name, child);
        *value = child.Detach();
        return S_OK;
    });
}

HRESULT JSONObject::Remove(LPCWSTR name)
{
    const size_t position = Position(name);
    // An absent name is answered with S_FALSE, which is a success code: FAILED does not catch it.
    if (position == m_members.size())
        return S_FALSE;
    m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(position));
    // The erase moved later members down by one, so their indexed positions are wrong until this
    // call. Going from 16 members to 15 leaves the object without an index.
    Reindex();
    return S_OK;
}

HRESULT JSONObject::Parse(LPCWSTR text)
{
    return GuardedCall([&] {
        ComPtr<JSONObject> parsed = Make(m_depth);
        JsonParse(text, parsed.Get());
        m_members.swap(parsed->m_members);
        // The index must move with the members it was built for, as its views and positions refer
        // to them. Both swaps follow a successful parse, so bad text leaves the object unchanged.
        m_index.swap(parsed->m_index);
        return S_OK;
    });
}

HRESULT JSONObject::ToJSONString(IUnknown* options, BSTR* text)
{
    return JsonToText(ComPtr<JSONObject>(this), options, text);
}

// ---- Persistence ----------------------------------------------------------------------------------

namespace {

constexpr const wchar_t* c_xmlText = L"JSON";

}  // namespace

// Throws if writing the text fails; a null result string is replaced by the empty object so that
// Parse can read it back.
std::wstring JSONObject::Text()
{
    BString text;
    ThrowIfFailed(ToJSONString(nullptr, &text));
    return static_cast<BSTR>(text) ? static_cast<BSTR>(text) : L"{}";
}

void JSONObject::SaveData(IStream* stream, BOOL)
{
    persist::WriteText(stream, Text());
}

void JSONObject::LoadData(IStream* stream)
{
    // The temporary string lives until the end of this statement, which keeps the pointer valid
    // throughout Parse.
    ThrowIfFailed(Parse(persist::ReadText(stream).c_str()));
}

void JSONObject::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, c_xmlText, Text());
}

void JSONObject::ReadXml(IXMLSerializeData* data)
{
    // This starting value gives Parse an empty object to read if Read leaves the text untouched.
    std::wstring text = L"{}";
    xml_value::Read(data, c_xmlText, &text);
    ThrowIfFailed(Parse(text.c_str()));
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_JSONObject, JSONObject)
