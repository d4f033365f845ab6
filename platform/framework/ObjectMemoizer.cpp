/*
 * Keeps objects in a list ordered by use and finds them through a map from key to list position.
 * Lookup and Store move the entry they touch to the front, so the back holds the one unused the
 * longest, where DropBeyondCapacity starts. List and map must change together under the lock;
 * moving entries by splice keeps the map's iterators valid.
 */
#include "platform/framework/ObjectMemoizer.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformClass.h"

#include <iterator>
#include <utility>

namespace {

bool IsNumber(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The integer 3 and the double 3.0 give the same key, while the text "3" gives another. A NULL
// BSTR counts as empty text, and types outside IsNumber are refused.
HRESULT ObjectMemoizer::KeyOf(const VARIANT& key, Key& out)
{
    if (key.vt == VT_BSTR) {
        out = std::wstring(key.bstrVal ? key.bstrVal : L"");
        return S_OK;
    }
    if (!IsNumber(key.vt))
        return E_INVALIDARG;
    Variant number;
    if (FAILED(VariantChangeType(&number, &key, 0, VT_R8)))
        return E_INVALIDARG;
    out = number.dblVal;
    return S_OK;
}

HRESULT ObjectMemoizer::get_Count(LONG* count)
{
    std::lock_guard lock(m_lock);
    return GetOut(static_cast<LONG>(m_entries.size()), count);
}

HRESULT ObjectMemoizer::Lookup(VARIANT key, IUnknown** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    return GuardedCall([&] {
        Key found;
        HRESULT hr = KeyOf(key, found);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(m_lock);
        auto at = m_index.find(found);
        // A miss is a success code with *value NULL, so callers have to tell S_FALSE from S_OK.
        if (at == m_index.end())
            return S_FALSE;
        m_entries.splice(m_entries.begin(), m_entries, at->second);
        return GetOutObject(at->second->value, value);
    });
}

HRESULT ObjectMemoizer::Store(VARIANT key, IUnknown* value)
{
    if (!value)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Key stored;
        HRESULT hr = KeyOf(key, stored);
        if (FAILED(hr))
            return hr;
        // Objects that go are released after the lock: one may reach this memoizer as it goes.
        ComPtr<IUnknown> replaced;
        // Both are declared ahead of the lock because locals are destroyed in reverse order. Below
        // it, they would release objects with the mutex held, and a call back into this memoizer
        // would lock it a second time.
        Entries dropped;
        std::lock_guard lock(m_lock);
        if (auto at = m_index.find(stored); at != m_index.end()) {
            replaced = std::exchange(at->second->value, ComPtr<IUnknown>(value));
            m_entries.splice(m_entries.begin(), m_entries, at->second);
            return S_OK;
        }
        m_entries.push_front(Entry{stored, ComPtr<IUnknown>(value)});
        // Without this, a failed emplace would leave an entry in the list that no key can find.
        try {
            m_index.emplace(std::move(stored), m_entries.begin());
        } catch (...) {
            m_entries.pop_front();
            throw;
        }
        DropBeyondCapacity(dropped);
        return S_OK;
    });
}

HRESULT ObjectMemoizer::Clear()
{
    Entries dropped;  // released after the lock, as in Store
    {
        std::lock_guard lock(m_lock);
        m_index.clear();
        dropped.swap(m_entries);
    }
    return S_OK;
}

HRESULT ObjectMemoizer::get_Capacity(LONG* capacity)
{
    std::lock_guard lock(m_lock);
    return GetOut(m_capacity, capacity);
}

HRESULT ObjectMemoizer::put_Capacity(LONG capacity)
{
    // At least 1, so the entry Store has just put in front is not dropped again at once.
    if (capacity < 1)
        return E_INVALIDARG;
    Entries dropped;  // released after the lock, as in Store
    std::lock_guard lock(m_lock);
    m_capacity = capacity;
    DropBeyondCapacity(dropped);
    return S_OK;
}

void ObjectMemoizer::DropBeyondCapacity(Entries& dropped)
{
    while (static_cast<LONG>(m_entries.size()) > m_capacity) {
        // The key is read from the list node, so the index entry goes before the node is moved.
        // With capacity 2 and the order C, B, A, it is A that leaves.
        m_index.erase(m_entries.back().key);
        dropped.splice(dropped.begin(), m_entries, std::prev(m_entries.end()));
    }
}

TOVI_PLATFORM_CLASS(CLSID_ObjectMemoizer, ObjectMemoizer)
