// A separately chained hash map whose bucket count steps through a fixed list of primes. The
// hash folds a key's 64 bits; each chain is kept in ascending hash order, so the entries of one
// hash lie together and a lookup stops at the first larger hash. The table grows to the next
// prime once the entry count reaches two thirds of the bucket count.
#pragma once

#include "platform/win/wintypes.h"

#include <bit>
#include <cstdint>
#include <new>

namespace toviSystem {

inline constexpr int kSizeCount = 30;
// The bucket counts, smallest first.
extern const LONG g_size[kSizeCount];

template <class Key, class Value>
class DynamicHash {
    static_assert(sizeof(Key) == sizeof(std::uint64_t), "the hash folds a 64-bit key");

public:
    DynamicHash() : m_buckets(new Entry*[g_size[0]]()) {}
    DynamicHash(const DynamicHash&) = delete;
    DynamicHash& operator=(const DynamicHash&) = delete;
    ~DynamicHash()
    {
        Clear();
        delete[] m_buckets;
    }

    // Low plus high half of the key's bit pattern, then folded down twice. Keys compare by
    // value within one hash, so NaN is never found and 0.0 and -0.0 are different keys.
    static std::uint32_t Hash(Key key)
    {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(key);
        std::uint32_t h = static_cast<std::uint32_t>(bits) + static_cast<std::uint32_t>(bits >> 32);
        h += h >> 16;
        h += h >> 8;
        return h;
    }

    LONG Count() const { return m_count; }
    LONG BucketCount() const { return m_bucketCount; }

    // Sets the value of key. Silently adds nothing when memory runs out.
    void Insert(Key key, Value value)
    {
        if (!m_buckets)
            return;
        std::uint32_t hash = Hash(key);
        LONG bucket = BucketOf(hash);
        Entry* before = LastBelow(m_buckets[bucket], hash);
        Entry* group = before ? before->next : m_buckets[bucket];
        for (; group && group->hash == hash; before = group, group = group->next) {
            if (group->key == key) {
                group->value = value;
                return;
            }
        }
        Entry* entry = new (std::nothrow) Entry{key, value, nullptr, hash};
        if (entry && SUCCEEDED(Add(bucket, before, group, entry)))
            ++m_count;
    }

    bool Lookup(Key key, Value& value) const
    {
        if (!m_buckets)
            return false;
        std::uint32_t hash = Hash(key);
        Entry* head = m_buckets[BucketOf(hash)];
        Entry* before = LastBelow(head, hash);
        for (Entry* e = before ? before->next : head; e && e->hash == hash; e = e->next) {
            if (e->key == key) {
                value = e->value;
                return true;
            }
        }
        return false;
    }

    // Deletes every entry; the buckets stay.
    void Clear()
    {
        for (LONG i = 0; m_buckets && i < m_bucketCount; ++i) {
            DeleteChain(m_buckets[i]);
            m_buckets[i] = nullptr;
        }
        m_count = 0;
    }

private:
    struct Entry {
        Key key;
        Value value;
        Entry* next;
        std::uint32_t hash;
    };

    LONG BucketOf(std::uint32_t hash) const
    {
        return static_cast<LONG>(hash % static_cast<std::uint32_t>(m_bucketCount));
    }

    // The last entry of the chain with a hash below hash, or NULL.
    static Entry* LastBelow(Entry* head, std::uint32_t hash)
    {
        Entry* before = nullptr;
        for (Entry* e = head; e && e->hash < hash; e = e->next)
            before = e;
        return before;
    }

    static void DeleteChain(Entry* entry)
    {
        while (entry) {
            Entry* next = entry->next;
            delete entry;
            entry = next;
        }
    }

    // Links entry between predecessor (NULL: the head) and successor of bucket, then grows when
    // the entries linked before this one reach the threshold. E_OUTOFMEMORY when growth fails.
    HRESULT Add(LONG bucket, Entry* predecessor, Entry* successor, Entry* entry)
    {
        entry->next = successor;
        (predecessor ? predecessor->next : m_buckets[bucket]) = entry;
        if (m_growthEnabled && m_count >= m_threshold)
            return Grow();
        return S_OK;
    }

    // Moves every entry into the next prime's buckets. When the new buckets cannot be had, the
    // table gives up: every entry is deleted and the table stays without buckets, so lookups
    // answer false and inserts add nothing.
    HRESULT Grow()
    {
        if (m_sizeIndex + 1 >= kSizeCount)
            return S_OK;  // the largest size keeps growing its chains instead
        Entry** old = m_buckets;
        LONG oldCount = m_bucketCount;
        m_growthEnabled = false;
        ++m_sizeIndex;
        m_bucketCount = g_size[m_sizeIndex];
        m_threshold = static_cast<LONG>(m_bucketCount * kLoadFactor);
        m_buckets = new (std::nothrow) Entry*[m_bucketCount]();
        if (!m_buckets) {
            for (LONG i = 0; i < oldCount; ++i)
                DeleteChain(old[i]);
            delete[] old;
            m_bucketCount = 0;
            m_count = 0;
            return E_OUTOFMEMORY;
        }
        for (LONG i = 0; i < oldCount; ++i) {
            for (Entry* e = old[i]; e;) {
                Entry* next = e->next;
                LONG bucket = BucketOf(e->hash);
                Entry* before = LastBelow(m_buckets[bucket], e->hash);
                Add(bucket, before, before ? before->next : m_buckets[bucket], e);
                e = next;
            }
        }
        delete[] old;
        m_growthEnabled = true;
        return S_OK;
    }

    static constexpr double kLoadFactor = 0.667;

    LONG m_sizeIndex = 0;
    LONG m_bucketCount = g_size[0];
    LONG m_count = 0;
    Entry** m_buckets;
    bool m_growthEnabled = true;
    LONG m_threshold = static_cast<LONG>(g_size[0] * kLoadFactor);
};

}  // namespace toviSystem
