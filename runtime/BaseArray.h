// A growable array of plain elements on a heap. Growth and shrinking follow fixed rules in
// terms of the element size s: the first block covers 64 bytes, a full array grows by half its
// capacity, and memory goes back only when more than 1 KB of elements and more than a third of
// the capacity lie free, so an array that hovers around one size does not reallocate each call.
// Elements are moved bitwise: the array never adds or releases references of its own.
#pragma once

#include "platform/win/winbase.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

template <class T>
class BaseArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");

public:
    // Reserves room for reserve elements on heap (the process heap when NULL).
    explicit BaseArray(LONG reserve = 0, HANDLE heap = nullptr) : m_heap(heap ? heap : GetProcessHeap())
    {
        if (!Reallocate(ReserveBytes(reserve)))
            throw std::bad_alloc();
    }

    // A copy with the same count and capacity in a buffer of its own.
    BaseArray(const BaseArray& other) : m_heap(other.m_heap), m_count(other.m_count)
    {
        if (other.m_capacity > 0 && !Reallocate(static_cast<std::int64_t>(other.m_capacity) * kElementSize))
            throw std::bad_alloc();
        CopyElements(m_buffer, other.m_buffer, m_count);
    }
    BaseArray& operator=(const BaseArray&) = delete;

    ~BaseArray() { FreeBuffer(); }

    LONG Count() const { return m_count; }
    LONG Capacity() const { return m_capacity; }
    T* Buffer() const { return m_buffer; }
    bool OwnsBuffer() const { return m_ownsBuffer; }
    T& operator[](LONG index) { return m_buffer[index]; }
    const T& operator[](LONG index) const { return m_buffer[index]; }

    // Puts the array to work in buffer (capacity elements, the first count in use), dropping its
    // own. With owns false the buffer stays the caller's: the array never frees or grows it.
    // With owns true the array takes the buffer over; it must come from the array's heap.
    void Attach(T* buffer, LONG capacity, LONG count, bool owns)
    {
        FreeBuffer();
        m_buffer = buffer;
        m_capacity = capacity;
        m_count = count;
        m_ownsBuffer = owns;
    }

    // Puts a copy of value at index (an index outside 0..count appends, where an unchecked index
    // would move elements outside the buffer). Answers 1, or 0 when memory runs out (the array
    // unchanged). A borrowed buffer without room throws a text.
    int Insert(const T& value, LONG index)
    {
        if (index < 0 || index > m_count)
            index = m_count;
        if (m_count == 0)
            return InsertFirst(value);
        if (m_count < m_capacity) {
            std::memmove(static_cast<void*>(m_buffer + index + 1), m_buffer + index,
                         static_cast<size_t>(m_count - index) * sizeof(T));
            std::memcpy(static_cast<void*>(m_buffer + index), &value, sizeof(T));
            ++m_count;
            return 1;
        }
        if (!m_ownsBuffer)
            throw "You do not own the buffer!";
        return Grow(value, index);
    }

    // Removes the element at index (nothing happens outside 0..count - 1, where an unchecked
    // index would move memory outside the buffer), then gives memory back when the shrink rule
    // allows; a failed shrink keeps the larger buffer.
    void Remove(LONG index)
    {
        if (index < 0 || index >= m_count)
            return;
        --m_count;
        std::memmove(static_cast<void*>(m_buffer + index), m_buffer + index + 1,
                     static_cast<size_t>(m_count - index) * sizeof(T));
        std::int64_t count = m_count;
        if (m_ownsBuffer && count + kShrinkThreshold < m_capacity && count * 3 / 2 < m_capacity)
            MoveToBufferOf(ReserveBytes(m_count));
    }

    // Drops the buffer (freeing it when owned); the next Insert starts with a first block.
    void Empty()
    {
        if (!m_buffer)
            return;
        FreeBuffer();
        m_buffer = nullptr;
        m_capacity = 0;
        m_count = 0;
        m_ownsBuffer = true;
    }

    // Drops the contents and prepares room for n elements; an owned buffer large enough is kept
    // unless force is set. Answers 1, or 0 when memory runs out (then no buffer, capacity 0).
    int SetReserved(LONG n, bool force)
    {
        m_count = 0;
        if (m_ownsBuffer && !force && m_capacity >= n)
            return 1;
        FreeBuffer();
        m_buffer = nullptr;
        m_capacity = 0;
        if (!Reallocate(ReserveBytes(n)))
            return 0;
        m_ownsBuffer = true;
        return 1;
    }

private:
    static constexpr LONG kElementSize = static_cast<LONG>(sizeof(T));
    // Elements of the first block: the fewest that cover 64 bytes.
    static constexpr LONG kFirstBlock = (64 + kElementSize - 1) / kElementSize;
    // Free elements beyond which Remove considers giving memory back.
    static constexpr LONG kShrinkThreshold = 1024 / kElementSize;

    // Bytes reserved for n elements: the smallest multiple of 64 bytes (of 1 KB above 1 KB of
    // elements) that holds n + 1 elements, so an exact multiple gets one block more.
    static constexpr std::int64_t ReserveBytes(LONG n)
    {
        std::int64_t needed = (static_cast<std::int64_t>(n < 0 ? 0 : n) + 1) * kElementSize;
        std::int64_t block = n <= kShrinkThreshold ? 64 : 1024;
        return (needed + block - 1) / block * block;
    }

    int InsertFirst(const T& value)
    {
        if (m_capacity <= 0) {
            if (!m_ownsBuffer)
                throw "Reserved is less than elements";
            FreeBuffer();
            m_buffer = nullptr;
            m_capacity = 0;
            if (!Reallocate(static_cast<std::int64_t>(kFirstBlock) * kElementSize))
                return 0;
        }
        std::memcpy(static_cast<void*>(m_buffer), &value, sizeof(T));
        m_count = 1;
        return 1;
    }

    int Grow(const T& value, LONG index)
    {
        std::int64_t bytes = (static_cast<std::int64_t>(m_capacity) * 3 + 3) / 2 * kElementSize;
        if (bytes < 64)
            bytes = static_cast<std::int64_t>(kFirstBlock) * kElementSize;
        T* grown = Allocate(bytes);
        if (!grown)
            return 0;
        CopyElements(grown, m_buffer, index);
        std::memcpy(static_cast<void*>(grown + index), &value, sizeof(T));
        CopyElements(grown + index + 1, m_buffer + index, m_count - index);
        FreeBuffer();
        m_buffer = grown;
        m_capacity = static_cast<LONG>(bytes / kElementSize);
        ++m_count;
        return 1;
    }

    // Moves the elements into a new owned buffer of bytes; false (nothing changed) on failure.
    bool MoveToBufferOf(std::int64_t bytes)
    {
        T* moved = Allocate(bytes);
        if (!moved)
            return false;
        CopyElements(moved, m_buffer, m_count);
        FreeBuffer();
        m_buffer = moved;
        m_capacity = static_cast<LONG>(bytes / kElementSize);
        return true;
    }

    // Allocates a new owned buffer of bytes for an array that has none.
    bool Reallocate(std::int64_t bytes)
    {
        m_buffer = Allocate(bytes);
        m_capacity = m_buffer ? static_cast<LONG>(bytes / kElementSize) : 0;
        return m_buffer != nullptr;
    }

    // NULL when the heap refuses or when the capacity would not fit a LONG.
    T* Allocate(std::int64_t bytes) const
    {
        if (bytes / kElementSize > std::numeric_limits<LONG>::max())
            return nullptr;
        return static_cast<T*>(HeapAlloc(m_heap, 0, static_cast<SIZE_T>(bytes)));
    }

    void FreeBuffer()
    {
        if (m_buffer && m_ownsBuffer)
            HeapFree(m_heap, 0, m_buffer);
    }

    static void CopyElements(T* to, const T* from, LONG count)
    {
        if (count > 0)
            std::memcpy(static_cast<void*>(to), from, static_cast<size_t>(count) * sizeof(T));
    }

    HANDLE m_heap;
    T* m_buffer = nullptr;
    LONG m_count = 0;
    LONG m_capacity = 0;
    bool m_ownsBuffer = true;
};
