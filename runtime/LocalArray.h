// An array of count elements that lives inside the object for up to N elements and on the heap
// above, for short per-call lists whose length is known only at run time.
#pragma once

#include "platform/win/wintypes.h"

#include <new>

template <class T, int N>
class LocalArray {
public:
    // Above N elements the heap array comes from the throwing new when throwing is set (so
    // std::bad_alloc may escape), else from the non-throwing one (Data() is NULL on failure).
    LocalArray(LONG count, bool throwing)
        : m_onHeap(count > N),
          m_data(!m_onHeap ? m_inline : throwing ? new T[count] : new (std::nothrow) T[count])
    {
    }
    LocalArray(const LocalArray&) = delete;
    LocalArray& operator=(const LocalArray&) = delete;
    ~LocalArray()
    {
        if (m_onHeap)
            delete[] m_data;
    }

    T* Data() const { return m_data; }
    bool OnHeap() const { return m_onHeap; }
    T& operator[](LONG index) { return m_data[index]; }

private:
    bool m_onHeap;
    T m_inline[N];
    T* m_data;
};
