/*
 * Loads, saves and exposes a stream's bytes held in memory, using the whole-file functions of the
 * file stream for the disk side.
 */
#include "platform/framework/MemoryStream.h"

#include "platform/framework/FileStream.h"
#include "platform/win/PlatformClass.h"

// One class under both identifiers (the registration names its variable after the class).
using MemoryBlobStream = MemoryStream;
TOVI_PLATFORM_CLASS(CLSID_MemoryStream, MemoryStream)
TOVI_PLATFORM_CLASS(CLSID_MemoryBlobStream, MemoryBlobStream)

HRESULT MemoryStream::LoadFromFile(BSTR path)
{
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(path, &bytes);
    if (SUCCEEDED(hr))
        ReplaceContent(std::move(bytes));
    return hr;
}

HRESULT MemoryStream::SaveToFile(BSTR path) { return WriteWholeFile(path, m_bytes); }

// Hands out the buffer itself, not a copy, so the address holds only until the content is next
// replaced or grows.
HRESULT MemoryStream::get_Memory(BYTE** address, ULONG* size)
{
    if (!address || !size)
        return E_POINTER;
    *address = m_bytes.empty() ? nullptr : m_bytes.data();
    *size = static_cast<ULONG>(m_bytes.size());
    return S_OK;
}

HRESULT MemoryStream::AttachToMemory(BYTE* address, ULONG size)
{
    // The caller has handed the buffer over whatever happens next.
    struct Owned {
        BYTE* p;
        ~Owned() { CoTaskMemFree(p); }
    } owned{address};
    // Even this refusal passes through owned, whose destructor frees the block. The block must
    // therefore come from the COM task allocator, and the caller may not touch it after the call;
    // the stream keeps a copy.
    if (!address && size)
        return E_INVALIDARG;
    try {
        ReplaceContent(std::vector<BYTE>(address, address + size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
