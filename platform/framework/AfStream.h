// The framework's stream functions: raw reads and writes, document and save versions, and the
// object records that nest one object's stream form inside another's.
//
// An object record is [CLSID, 16 bytes][int32 length][the object's own data], written at the
// stream's current position; the length is the byte count of the object's data. A NULL object
// is GUID_NULL and length 0. All values are little-endian and fixed-width.
#pragma once

#include "interfaces/system.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

#include <type_traits>

// Reads exactly count bytes. A short read is a failure (STG_E_READFAULT) and so is a failure of
// the stream; *read (when given) gets the count actually read either way.
TOVI_PLATFORM_API HRESULT AfStreamRead(IStream* stream, void* buffer, ULONG count, ULONG* read = nullptr);
// Writes exactly count bytes; a short write is STG_E_WRITEFAULT.
TOVI_PLATFORM_API HRESULT AfStreamWrite(IStream* stream, const void* data, ULONG count, ULONG* written = nullptr);

// The document version of an object stream; any other stream (or NULL) is for the newest.
TOVI_PLATFORM_API toviGravonVersion AfStreamGetDocumentVersion(IStream* stream);
// table[document], or the last entry for a document beyond the table's end; 0 for an empty or
// missing table.
TOVI_PLATFORM_API short AfStreamGetSaveVersion(toviGravonVersion document, LONG count, const short* table);

// Writes object's record: its CLSID (IPersist::GetClassID), the length, then its IPersistStream
// data saved with clearDirty. A NULL object writes the NULL mark. E_INVALIDARG for a NULL stream,
// E_NOINTERFACE for an object without IPersistStream, E_FAIL for one whose CLSID is GUID_NULL
// or whose records nest deeper than LoadObject accepts (an object holding itself included);
// failures of the object and the stream are answered.
TOVI_PLATFORM_API HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty);
// Reads a record, creates the object by its CLSID (AfCreateInstance), loads it and hands out the
// interface iid. The NULL mark gives *out NULL and S_OK. The length is checked against what
// remains before the object loads, and the object must consume exactly that many bytes
// (E_FAIL otherwise); records and VARIANTs read inside one another nest at most 64 deep
// (StreamNesting; E_FAIL beyond). On any failure *out is NULL
// and the code of the failing step is answered. environment is accepted and not used.
TOVI_PLATFORM_API HRESULT LoadObject(void** out, REFIID iid, IStream* stream, void* environment = nullptr);

// A new, empty object stream over a new memory stream, at the newest document version. The
// memory stream always grows as it is written; reserved is not used.
TOVI_PLATFORM_API HRESULT CreateMemoryStream(IUnknown* reserved, IObjectStream** out, BOOL growable);

// Runs load(); when it fails, reload(record) puts the object back from the record that
// save(stream) wrote before the load began: for a Load that may change part of the object before it
// finds its input cut short or refused.
template <class Save, class Load, class Reload>
HRESULT LoadKeepingOnFailure(Save&& save, Load&& load, Reload&& reload)
{
    ComPtr<IObjectStream> before;
    const bool kept = SUCCEEDED(CreateMemoryStream(nullptr, before.Put(), TRUE)) && SUCCEEDED(save(before.Get()));
    const HRESULT hr = load();
    if (FAILED(hr) && kept && SUCCEEDED(before->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
        reload(before.Get());
    return hr;
}

// Bytes from the current position to the end of stream; a failure of Seek or Stat is answered.
TOVI_PLATFORM_API HRESULT AfStreamRemaining(IStream* stream, ULONGLONG* remaining);

// Typed forms of AfStreamRead / AfStreamWrite for plain values (integers, doubles, GUIDs).
template <class T>
HRESULT AfStreamReadValue(IStream* stream, T* value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return AfStreamRead(stream, value, sizeof(T));
}

template <class T>
HRESULT AfStreamWriteValue(IStream* stream, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return AfStreamWrite(stream, &value, sizeof(T));
}
