// The platform's object memoizer: objects kept under text or number keys, the least recently
// used dropped past the capacity. Calls are serialised, so one memoizer may be shared between
// threads.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/AggregatableObject.h"
#include "platform/win/ComPtr.h"

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <variant>

class ObjectMemoizer final : public AggregatableObject<ObjectMemoizer, IObjectMemoizer> {
public:
    explicit ObjectMemoizer(IUnknown* outer) : AggregatableObject(outer) {}

    HRESULT get_Count(LONG* count) override;
    HRESULT Lookup(VARIANT key, IUnknown** value) override;
    HRESULT Store(VARIANT key, IUnknown* value) override;
    HRESULT Clear() override;
    HRESULT get_Capacity(LONG* capacity) override;
    HRESULT put_Capacity(LONG capacity) override;

private:
    // Every number, whatever its VARIANT type, is keyed by its double value.
    using Key = std::variant<std::wstring, double>;
    struct Entry {
        Key key;
        ComPtr<IUnknown> value;
    };
    using Entries = std::list<Entry>;  // the most recently used first

    static HRESULT KeyOf(const VARIANT& key, Key& out);
    // Moves the least recently used entries beyond the capacity into dropped.
    void DropBeyondCapacity(Entries& dropped);

    std::mutex m_lock;
    Entries m_entries;
    std::map<Key, Entries::iterator> m_index;
    LONG m_capacity = 100;
};
