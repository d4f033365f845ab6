/*
 * Moves bytes and whole COM objects through an IStream. An object's record is its class id, a
 * 32-bit byte length and the body its own Save writes. SaveObject learns the length only after the
 * body is written, so it goes back to patch it, which needs a stream that can seek. LoadObject
 * reads the same layout and checks the length both before and after the body. The read and write
 * helpers underneath turn a short transfer into a failure code.
 */
#include "platform/framework/AfStream.h"

#include "platform/framework/MemoryStream.h"
#include "platform/framework/ObjectStream.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"

#include <bit>
#include <limits>

static_assert(std::endian::native == std::endian::little, "stream forms are written in host byte order");

namespace {
HRESULT Position(IStream* stream, ULONGLONG* position)
{
    ULARGE_INTEGER at{};
    HRESULT hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    *position = at.QuadPart;
    return hr;
}

HRESULT MoveTo(IStream* stream, ULONGLONG position)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// The mark has a record's header, a zero class id and a zero length, so LoadObject can read both
// fields before deciding which it has.
HRESULT WriteNullMark(IStream* stream)
{
    HRESULT hr = AfStreamWriteValue(stream, GUID_NULL);
    return FAILED(hr) ? hr : AfStreamWriteValue(stream, LONG{0});
}

// Writes the record's length over the placeholder at lengthAt, then returns to the end.
HRESULT PatchLength(IStream* stream, ULONGLONG lengthAt)
{
    ULONGLONG end;
    HRESULT hr = Position(stream, &end);
    if (FAILED(hr))
        return hr;
    // With the placeholder at 16 and the end at 120, the length is 120 - 20 = 100. An end before
    // the body's start would wrap this unsigned subtraction, which the next test catches.
    ULONGLONG length = end - (lengthAt + sizeof(LONG));
    if (end < lengthAt + sizeof(LONG) || length > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max()))
        return E_FAIL;
    if (FAILED(hr = MoveTo(stream, lengthAt)) || FAILED(hr = AfStreamWriteValue(stream, static_cast<LONG>(length))))
        return hr;
    // Without this move the next write would land on the body just saved.
    return MoveTo(stream, end);
}
}  // namespace

HRESULT AfStreamRead(IStream* stream, void* buffer, ULONG count, ULONG* read)
{
    if (read)
        *read = 0;
    if (!stream || (!buffer && count))
        return E_POINTER;
    ULONG done = 0;
    HRESULT hr = S_OK;
    // A stream may hand over fewer bytes than asked without failing, so reading goes on until the
    // count is met, a call fails or nothing more comes.
    while (done < count) {
        ULONG n = 0;
        hr = stream->Read(static_cast<BYTE*>(buffer) + done, count - done, &n);
        done += n;
        if (FAILED(hr) || n == 0)
            break;
    }
    // Set before the result is judged, so a caller sees how many bytes arrived even when the read
    // fails.
    if (read)
        *read = done;
    if (FAILED(hr))
        return hr;
    return done == count ? S_OK : STG_E_READFAULT;
}

HRESULT AfStreamWrite(IStream* stream, const void* data, ULONG count, ULONG* written)
{
    if (written)
        *written = 0;
    if (!stream || (!data && count))
        return E_POINTER;
    ULONG done = 0;
    HRESULT hr = stream->Write(data, count, &done);
    if (written)
        *written = done;
    if (FAILED(hr))
        return hr;
    return done == count ? S_OK : STG_E_WRITEFAULT;
}

toviGravonVersion AfStreamGetDocumentVersion(IStream* stream)
{
    // A stream that is not an IObjectStream carries no document version and counts as the newest.
    toviGravonVersion version = toviGravonVersionNewest;
    if (auto objectStream = QueryTo<IObjectStream>(stream))
        objectStream->get_DocumentVersion(&version);
    return version;
}

short AfStreamGetSaveVersion(toviGravonVersion document, LONG count, const short* table)
{
    if (!table || count <= 0 || document < 0)
        return 0;
    // Versions past the table take its last entry: with {-1, -1, -1, -1, 1}, document 2 gives -1,
    // while 4 and 7 both give 1.
    return table[document < count ? document : count - 1];
}

// Counts the bytes from the current position to the stream's end, and answers 0 when the position
// lies beyond it.
HRESULT AfStreamRemaining(IStream* stream, ULONGLONG* remaining)
{
    if (!stream || !remaining)
        return E_POINTER;
    *remaining = 0;
    ULONGLONG position;
    HRESULT hr = Position(stream, &position);
    if (FAILED(hr))
        return hr;
    STATSTG stat{};
    if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME)))
        return hr;
    // STATFLAG_NONAME asks for no name; freeing is harmless on null and covers a stream that
    // supplies one anyway.
    CoTaskMemFree(stat.pwcsName);
    *remaining = stat.cbSize.QuadPart > position ? stat.cbSize.QuadPart - position : 0;
    return S_OK;
}

HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_INVALIDARG;
    if (!object)
        return WriteNullMark(stream);
    auto persist = QueryTo<IPersistStream>(object);
    if (!persist)
        return E_NOINTERFACE;
    CLSID clsid;
    HRESULT hr = persist->GetClassID(&clsid);
    if (FAILED(hr))
        return hr;
    // A record under GUID_NULL would read back as the NULL mark.
    if (clsid == GUID_NULL)
        return E_FAIL;
    // Records nested deeper than a load accepts could not be read back, and an object that
    // holds itself would recurse without end.
    StreamNesting nesting;
    if (!nesting.Allowed())
        return E_FAIL;
    ULONGLONG lengthAt;
    // The position is taken between the class id and the placeholder, so it points at the length
    // to patch. A failure in this chain leaves a partial record in the stream.
    if (FAILED(hr = AfStreamWriteValue(stream, clsid)) || FAILED(hr = Position(stream, &lengthAt)) ||
        FAILED(hr = AfStreamWriteValue(stream, LONG{0})) || FAILED(hr = persist->Save(stream, clearDirty)))
        return hr;
    return PatchLength(stream, lengthAt);
}

HRESULT LoadObject(void** out, REFIID iid, IStream* stream, void* environment)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    CLSID clsid;
    LONG length;
    HRESULT hr;
    if (FAILED(hr = AfStreamReadValue(stream, &clsid)) || FAILED(hr = AfStreamReadValue(stream, &length)))
        return hr;
    // A NULL object loads as S_OK with out left null, so callers must test the pointer as well as
    // the code.
    if (clsid == GUID_NULL)
        return length == 0 ? S_OK : E_FAIL;
    StreamNesting nesting;
    if (!nesting.Allowed())
        return E_FAIL;
    ULONGLONG remaining, start, end;
    if (FAILED(hr = AfStreamRemaining(stream, &remaining)))
        return hr;
    // Checked before the object is created, so a record claiming more bytes than the stream holds
    // is refused without running its class.
    if (length < 0 || static_cast<ULONGLONG>(length) > remaining)
        return E_FAIL;
    ComPtr<IPersistStream> persist;
    if (FAILED(hr = AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, persist.PutVoid())))
        return hr;
    if (FAILED(hr = Position(stream, &start)) || FAILED(hr = persist->Load(stream)) ||
        FAILED(hr = Position(stream, &end)))
        return hr;
    // The body must use exactly its declared length: one that starts at 20 with length 100 has to
    // stop at 120, or whatever follows would be read from the wrong place.
    if (end != start + static_cast<ULONGLONG>(length))
        return E_FAIL;
    // When the object lacks the requested interface this fails, although the stream has already
    // moved past the record.
    return persist->QueryInterface(iid, out);
}

HRESULT CreateMemoryStream(IUnknown* reserved, IObjectStream** out, BOOL growable)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IStream> bytes;
    ComPtr<IObjectStream> objects;
    HRESULT hr;
    // The object stream is laid over the memory stream, and out is set only once both exist and
    // are joined; on an earlier failure the smart pointers release what was made.
    if (FAILED(hr = MemoryStream::CreateInstance(IID_IStream, bytes.PutVoid())) ||
        FAILED(hr = ObjectStream::CreateInstance(IID_IObjectStream, objects.PutVoid())) ||
        FAILED(hr = objects->putref_Stream(bytes.Get())))
        return hr;
    *out = objects.Detach();
    return S_OK;
}
