// An enumeration over a list of objects held for its life, for any enumeration interface of the
// usual shape (Next(Item**) and Reset()): Next hands out each object in turn with a new
// reference, then NULL and S_FALSE; Reset starts again from the first.
#pragma once

#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <vector>

template <class EnumInterface, class Item>
class ListEnumerator final : public PlatformObject<ListEnumerator<EnumInterface, Item>, EnumInterface> {
public:
    explicit ListEnumerator(std::vector<ComPtr<Item>> items) : m_items(std::move(items)) {}

    // A new enumeration of items in *out.
    static HRESULT Create(std::vector<ComPtr<Item>> items, EnumInterface** out)
    {
        return ListEnumerator::CreateInstance(IidOf<EnumInterface>::value, reinterpret_cast<void**>(out),
                                              std::move(items));
    }

    HRESULT Next(Item** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        if (m_next >= m_items.size())
            return S_FALSE;
        m_items[m_next++].CopyTo(item);
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }

private:
    std::vector<ComPtr<Item>> m_items;
    size_t m_next = 0;
};
