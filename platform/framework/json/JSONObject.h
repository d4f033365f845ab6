// The platform's JSON object: members in insertion order, found by exact name. It persists as
// its JSON text (stream: the text as a string; XML: an element "JSON" holding it), so that an
// object held as a value, a classifier definition for one, saves and reopens with its holder.
#pragma once

#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/json/JsonValue.h"
#include "platform/win/PlatformObject.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class JSONObject final
    : public PlatformObject<JSONObject, IJSONObjectEx, PersistValue<JSONObject>, XmlValue<JSONObject>> {
public:
    // A name is shared by the members that bear it: a parsed list of records repeats a few names
    // a great many times.
    using Name = std::shared_ptr<const std::wstring>;
    struct Member {
        Name name;
        JsonValue value;
    };

    JSONObject() = default;
    // A new object nested depth levels deep; throws E_INVALIDARG beyond kJsonMaxDepth.
    static ComPtr<JSONObject> Make(int depth);

    int Depth() const { return m_depth; }
    const std::vector<Member>& Members() const { return m_members; }
    const JsonValue* Find(const wchar_t* name) const;
    // Replaces the value of the member of that name, or appends a member.
    void Set(const wchar_t* name, JsonValue value);
    void Set(Name name, JsonValue value);

    // IJSONObject
    HRESULT get_Count(LONG* count) override;
    HRESULT GetMember(LONG index, BSTR* name, VARIANT* value) override;
    HRESULT Exists(LPCWSTR name, VARIANT_BOOL* exists) override;
    HRESULT GetString(LPCWSTR name, BSTR* value, VARIANT_BOOL* found) override;
    HRESULT GetLong(LPCWSTR name, LONG* value, VARIANT_BOOL* found) override;
    HRESULT GetDouble(LPCWSTR name, double* value, VARIANT_BOOL* found) override;
    HRESULT GetBoolean(LPCWSTR name, VARIANT_BOOL* value, VARIANT_BOOL* found) override;
    HRESULT GetValue(LPCWSTR name, VARIANT* value, VARIANT_BOOL* found) override;
    HRESULT GetObject(LPCWSTR name, IJSONObject** value, VARIANT_BOOL* found) override;
    HRESULT GetArray(LPCWSTR name, IJSONArray** value, VARIANT_BOOL* found) override;
    HRESULT AddString(LPCWSTR name, LPCWSTR value) override;
    HRESULT AddLong(LPCWSTR name, LONG value) override;
    HRESULT AddDouble(LPCWSTR name, double value) override;
    HRESULT AddBoolean(LPCWSTR name, VARIANT_BOOL value) override;
    HRESULT AddValue(LPCWSTR name, VARIANT value) override;
    HRESULT AddObject(LPCWSTR name, IJSONObject* value) override;
    HRESULT AddArray(LPCWSTR name, IJSONArray* value) override;
    HRESULT Remove(LPCWSTR name) override;
    HRESULT Parse(LPCWSTR text) override;
    HRESULT ToJSONString(IUnknown* options, BSTR* text) override;
    // IJSONObjectEx
    HRESULT AddNewObject(LPCWSTR name, IJSONObject** value) override;

    const CLSID& ClassId() const { return CLSID_JSONObject; }
    static LPCWSTR XmlType() { return L"JSONObject"; }
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    std::wstring Text();
    // The member's place, or the count of members when there is none of that name.
    size_t Position(const wchar_t* name) const;
    // Indexes the names when there are enough of them to need it, else drops the index.
    void Reindex() noexcept;

    explicit JSONObject(int depth) : m_depth(depth) {}

    template <class T>
    HRESULT Get(LPCWSTR name, T* value, VARIANT_BOOL* found);
    template <class Maker>
    HRESULT Add(LPCWSTR name, Maker make);

    std::vector<Member> m_members;
    // Only for objects of many members (see Reindex).
    std::unique_ptr<std::unordered_map<std::wstring_view, size_t>> m_index;
    int m_depth = 0;
};
