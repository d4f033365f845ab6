// The platform's JSON array.
#pragma once

#include "platform/framework/json/JsonValue.h"
#include "platform/win/PlatformObject.h"

#include <vector>

// Holds JSON values in index order together with the nesting depth at which the array stands, and
// offers them through IJSONArrayEx. The typed getters and adders share the private templates Get
// and Add, with At as the range check. Elements and Append give other C++ code direct access to
// the values, without HRESULTs.
class JSONArray final : public PlatformObject<JSONArray, IJSONArrayEx> {
public:
    // An array made this way has depth 0, so containers added to it start at depth 1.
    JSONArray() = default;
    // A new array nested depth levels deep; throws E_INVALIDARG beyond kJsonMaxDepth.
    static ComPtr<JSONArray> Make(int depth);

    int Depth() const { return m_depth; }
    // This is a reference to the live vector: element pointers and iterators taken from it may not
    // outlast the next Append or Parse.
    const std::vector<JsonValue>& Elements() const { return m_elements; }
    // Depth is not checked here; a container passed in must already have been made for Depth() +
    // 1.
    void Append(JsonValue value) { m_elements.push_back(std::move(value)); }

    // IJSONArray
    HRESULT get_Count(LONG* count) override;
    HRESULT GetString(LONG index, BSTR* value, VARIANT_BOOL* found) override;
    HRESULT GetLong(LONG index, LONG* value, VARIANT_BOOL* found) override;
    HRESULT GetDouble(LONG index, double* value, VARIANT_BOOL* found) override;
    HRESULT GetBoolean(LONG index, VARIANT_BOOL* value, VARIANT_BOOL* found) override;
    HRESULT GetValue(LONG index, VARIANT* value, VARIANT_BOOL* found) override;
    HRESULT GetObject(LONG index, IJSONObject** value, VARIANT_BOOL* found) override;
    HRESULT GetArray(LONG index, IJSONArray** value, VARIANT_BOOL* found) override;
    HRESULT AddString(LPCWSTR value) override;
    HRESULT AddLong(LONG value) override;
    HRESULT AddDouble(double value) override;
    HRESULT AddBoolean(VARIANT_BOOL value) override;
    HRESULT AddValue(VARIANT value) override;
    HRESULT AddObject(IJSONObject* value) override;
    HRESULT AddArray(IJSONArray* value) override;
    HRESULT Parse(LPCWSTR text) override;
    HRESULT ToJSONString(IUnknown* options, BSTR* text) override;
    // IJSONArrayEx
    HRESULT AddSerializable(IJSONObjectSerialize* object) override;
    HRESULT AddSerializableArray(IJSONArraySerialize* object) override;
    HRESULT GetSerializedObject(LONG index, LPCWSTR typeName, IUnknown** object) override;
    HRESULT GetSerializedArray(LONG index, LPCWSTR typeName, IUnknown** object) override;

private:
    // Private because it does not test the limit; Make does so before calling it.
    explicit JSONArray(int depth) : m_depth(depth) {}

    const JsonValue* At(LONG index) const;
    template <class T>
    HRESULT Get(LONG index, T* value, VARIANT_BOOL* found);
    // make answers the JsonValue to append and may throw, as it runs inside the guarded call.
    template <class Maker>
    HRESULT Add(Maker make);
    // The element at index as a container of type Container, read by a new object of typeName.
    template <class Container, class Serialize, class Reader>
    HRESULT GetSerialized(LONG index, LPCWSTR typeName, IUnknown** object, Reader read);

    std::vector<JsonValue> m_elements;
    // Set at construction and not changed afterwards; Parse swaps the elements but keeps the
    // depth.
    int m_depth = 0;
};
