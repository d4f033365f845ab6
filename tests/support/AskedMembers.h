// A caller's own JSON object, to see which members a reader asks for and in what order.
#pragma once

#include "interfaces/json.h"
#include "platform/win/PlatformObject.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// A caller's own JSON object: the members of another, with the names asked for listed in order.
// GetValue of the member named refused, when one is, fails with E_UNEXPECTED.
class AskedMembers final : public PlatformObject<AskedMembers, IJSONObject> {
public:
    // The asked list is borrowed, not owned, so it must outlive this object; the caller reads it
    // directly once the reader under test is done.
    AskedMembers(IJSONObject* members, std::vector<std::wstring>* asked, std::wstring refused = {})
        : m_members(members), m_asked(asked), m_refused(std::move(refused))
    {
    }

    // Walking the members by count and index bypasses Ask, so a reader that does so leaves no
    // names in the list.
    HRESULT get_Count(LONG* count) override { return m_members->get_Count(count); }
    HRESULT GetMember(LONG index, BSTR* name, VARIANT* value) override
    {
        return m_members->GetMember(index, name, value);
    }
    HRESULT Exists(LPCWSTR name, VARIANT_BOOL* exists) override { return Ask(name)->Exists(name, exists); }
    HRESULT GetString(LPCWSTR name, BSTR* value, VARIANT_BOOL* found) override
    {
        return Ask(name)->GetString(name, value, found);
    }
    HRESULT GetLong(LPCWSTR name, LONG* value, VARIANT_BOOL* found) override
    {
        return Ask(name)->GetLong(name, value, found);
    }
    HRESULT GetDouble(LPCWSTR name, double* value, VARIANT_BOOL* found) override
    {
        return Ask(name)->GetDouble(name, value, found);
    }
    HRESULT GetBoolean(LPCWSTR name, VARIANT_BOOL* value, VARIANT_BOOL* found) override
    {
        return Ask(name)->GetBoolean(name, value, found);
    }
    HRESULT GetValue(LPCWSTR name, VARIANT* value, VARIANT_BOOL* found) override
    {
        // Ask comes before the refusal, so the refused name is listed too. A refused call leaves
        // value and found untouched, and only GetValue refuses: GetString or GetLong for the same
        // name still reach the wrapped object.
        IJSONObject* members = Ask(name);
        return name == m_refused ? E_UNEXPECTED : members->GetValue(name, value, found);
    }
    HRESULT GetObject(LPCWSTR name, IJSONObject** value, VARIANT_BOOL* found) override
    {
        // The nested object is handed out as the wrapped object gives it, so names asked of it are
        // not recorded here.
        return Ask(name)->GetObject(name, value, found);
    }
    HRESULT GetArray(LPCWSTR name, IJSONArray** value, VARIANT_BOOL* found) override
    {
        return Ask(name)->GetArray(name, value, found);
    }
    // Every change is refused, which keeps the wrapped object as the test built it.
    HRESULT AddString(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddLong(LPCWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT AddDouble(LPCWSTR, double) override { return E_NOTIMPL; }
    HRESULT AddBoolean(LPCWSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddValue(LPCWSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT AddObject(LPCWSTR, IJSONObject*) override { return E_NOTIMPL; }
    HRESULT AddArray(LPCWSTR, IJSONArray*) override { return E_NOTIMPL; }
    HRESULT Remove(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT Parse(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT ToJSONString(IUnknown* options, BSTR* text) override { return m_members->ToJSONString(options, text); }

private:
    // Records a name at its first request only: asking for "a", "b", "a" leaves "a", "b". The name
    // must not be null, since it is compared with and stored as a wstring. The pointer returned is
    // borrowed from m_members.
    IJSONObject* Ask(LPCWSTR name)
    {
        if (std::find(m_asked->begin(), m_asked->end(), name) == m_asked->end())
            m_asked->push_back(name);
        return m_members.Get();
    }

    ComPtr<IJSONObject> m_members;
    std::vector<std::wstring>* m_asked;
    std::wstring m_refused;
};
