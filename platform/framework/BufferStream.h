// IStream over bytes held in memory: the common part of the memory and file streams. The
// content holds at most 2^32 - 1 bytes (its size must fit the 32-bit length of a blob).
// Seeking past the end is allowed; a write there fills the gap with zeros.
#pragma once

#include "interfaces/system.h"
#include "platform/win/PlatformObject.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

template <class Derived, class Primary, class... Others>
class BufferStream : public PlatformObject<Derived, Primary, Others...> {
public:
    static constexpr ULONGLONG kMaxSize = 0xFFFFFFFFu;

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        ULONGLONG available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(count, available));
        if (n)
            std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        if (read)
            *read = n;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (written)
            *written = 0;
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        if (HRESULT hr = CheckWritable(); FAILED(hr))
            return hr;
        if (!count)
            return S_OK;
        ULONGLONG end = m_position + count;
        if (end > kMaxSize)
            return STG_E_MEDIUMFULL;
        size_t oldSize = m_bytes.size();
        if (HRESULT hr = Grow(end); FAILED(hr))
            return hr;
        if (HRESULT hr = StoreThrough(m_position, static_cast<const BYTE*>(buffer), count); FAILED(hr)) {
            m_bytes.resize(oldSize);
            return hr;
        }
        std::memcpy(m_bytes.data() + m_position, buffer, count);
        m_position = end;
        if (written)
            *written = count;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        LONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(m_bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // Both terms lie within +-2^63 only when the move is bounded; a position beyond the
        // largest content is refused before it can overflow.
        if (move.QuadPart < -base || move.QuadPart > static_cast<LONGLONG>(kMaxSize) - base)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition)
            newPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        if (HRESULT hr = CheckWritable(); FAILED(hr))
            return hr;
        if (newSize.QuadPart > kMaxSize)
            return STG_E_MEDIUMFULL;
        if (HRESULT hr = ResizeThrough(newSize.QuadPart); FAILED(hr))
            return hr;
        if (newSize.QuadPart > m_bytes.size())
            return Grow(newSize.QuadPart);
        m_bytes.resize(static_cast<size_t>(newSize.QuadPart));
        return S_OK;
    }

    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    // The stream has no name: pwcsName is NULL whatever the flags.
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_bytes.size();
        return S_OK;
    }

    HRESULT Clone(IStream** copy) override
    {
        if (copy)
            *copy = nullptr;
        return E_NOTIMPL;
    }

protected:
    // Hooks of a stream whose bytes mirror a file: refuse writes, and pass them on.
    virtual HRESULT CheckWritable() { return S_OK; }
    virtual HRESULT StoreThrough(ULONGLONG offset, const BYTE* data, ULONG count) { return S_OK; }
    virtual HRESULT ResizeThrough(ULONGLONG size) { return S_OK; }

    // Replaces the content and rewinds.
    void ReplaceContent(std::vector<BYTE>&& bytes)
    {
        m_bytes = std::move(bytes);
        m_position = 0;
    }

    std::vector<BYTE> m_bytes;
    ULONGLONG m_position = 0;

private:
    // Zero-filled growth to size bytes.
    HRESULT Grow(ULONGLONG size)
    {
        if (size <= m_bytes.size())
            return S_OK;
        try {
            m_bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
};
