// The element list behind the platform's arrays, with their position rules: elements are read,
// replaced and removed at 0 .. count - 1; Insert places an element before index, where -1 and
// count append. Any other position is E_INVALIDARG. A list holds at most 2^31 - 1 elements.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

template <class T>
class IndexedList {
public:
    LONG Count() const { return static_cast<LONG>(m_items.size()); }

    // The element at index, NULL outside the list.
    T* At(LONG index) { return Contains(index) ? std::addressof(m_items[static_cast<size_t>(index)]) : nullptr; }
    const T* At(LONG index) const
    {
        return Contains(index) ? std::addressof(m_items[static_cast<size_t>(index)]) : nullptr;
    }

    HRESULT Insert(LONG index, T value)
    {
        if (index == -1)
            index = Count();
        if (index < 0 || index > Count())
            return E_INVALIDARG;
        if (m_items.size() == static_cast<size_t>(INT32_MAX))
            return E_OUTOFMEMORY;
        m_items.insert(m_items.begin() + index, std::move(value));
        return S_OK;
    }
    HRESULT Add(T value) { return Insert(-1, std::move(value)); }

    HRESULT Remove(LONG index)
    {
        if (!Contains(index))
            return E_INVALIDARG;
        m_items.erase(m_items.begin() + index);
        return S_OK;
    }
    void Clear() { m_items.clear(); }

    const std::vector<T>& Items() const { return m_items; }
    void Assign(std::vector<T> items) { m_items = std::move(items); }

private:
    bool Contains(LONG index) const { return index >= 0 && index < Count(); }

    std::vector<T> m_items;
};
