// Owning pointer to a COM interface: the one place outside object bases where AddRef and
// Release are called by hand.
#pragma once

#include "platform/win/com.h"

#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Adopt(T* p)
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }

    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Out-parameter slot: releases the current pointer first.
    T** Put()
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }
    // Stores a new reference in *out (which may be NULL-checked by the caller).
    void CopyTo(T** out) const
    {
        *out = m_p;
        if (m_p)
            m_p->AddRef();
    }

    template <class U>
    HRESULT As(ComPtr<U>* out) const
    {
        if (!m_p)
            return E_POINTER;
        return m_p->QueryInterface(IidOf<U>::value, out->PutVoid());
    }
    template <class U>
    ComPtr<U> As() const
    {
        ComPtr<U> result;
        if (m_p)
            m_p->QueryInterface(IidOf<U>::value, result.PutVoid());
        return result;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// Queries any interface pointer for U; an empty result when p is NULL or refuses.
template <class U, class T>
ComPtr<U> QueryTo(T* p)
{
    ComPtr<U> result;
    if (p)
        p->QueryInterface(IidOf<U>::value, result.PutVoid());
    return result;
}

// Whether a and b are faces of one object (or both NULL): COM identity is the IUnknown face.
inline bool IsSameObject(IUnknown* a, IUnknown* b)
{
    return a == b || (a && b && QueryTo<IUnknown>(a) == QueryTo<IUnknown>(b));
}

// The same query as a result code: E_NOINTERFACE when p is NULL or refuses U.
template <class U, class T>
HRESULT QueryInto(T* p, ComPtr<U>* out)
{
    *out = QueryTo<U>(p);
    return *out ? S_OK : E_NOINTERFACE;
}
