/*
 * Wraps another stream and passes the IStream calls on to it, carrying a document version
 * alongside. putref_Stream sets the inner stream; until then, or after it is set to NULL, the
 * forwarded calls answer STG_E_INVALIDHANDLE. The version is only stored and handed back, and does
 * not change the bytes that pass through.
 */
#include "platform/framework/ObjectStream.h"

#include "platform/win/PlatformClass.h"

TOVI_PLATFORM_CLASS(CLSID_ObjectStream, ObjectStream)

HRESULT ObjectStream::Read(void* buffer, ULONG count, ULONG* read)
{
    if (!m_stream) {
        // A caller that looks only at the count must not take an old value for bytes read.
        if (read)
            *read = 0;
        return STG_E_INVALIDHANDLE;
    }
    return m_stream->Read(buffer, count, read);
}

HRESULT ObjectStream::Write(const void* buffer, ULONG count, ULONG* written)
{
    if (!m_stream) {
        if (written)
            *written = 0;
        return STG_E_INVALIDHANDLE;
    }
    return m_stream->Write(buffer, count, written);
}

HRESULT ObjectStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    return m_stream ? m_stream->Seek(move, origin, newPosition) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::SetSize(ULARGE_INTEGER newSize)
{
    return m_stream ? m_stream->SetSize(newSize) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
{
    return m_stream ? m_stream->CopyTo(target, count, read, written) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::Commit(DWORD flags) { return m_stream ? m_stream->Commit(flags) : STG_E_INVALIDHANDLE; }

HRESULT ObjectStream::Revert() { return m_stream ? m_stream->Revert() : STG_E_INVALIDHANDLE; }

HRESULT ObjectStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType)
{
    return m_stream ? m_stream->LockRegion(offset, count, lockType) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType)
{
    return m_stream ? m_stream->UnlockRegion(offset, count, lockType) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::Stat(STATSTG* stat, DWORD flags)
{
    return m_stream ? m_stream->Stat(stat, flags) : STG_E_INVALIDHANDLE;
}

HRESULT ObjectStream::Clone(IStream** copy)
{
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT ObjectStream::get_Stream(IStream** stream)
{
    if (!stream)
        return E_POINTER;
    m_stream.CopyTo(stream);
    return S_OK;
}

HRESULT ObjectStream::putref_Stream(IStream* stream)
{
    // A chain leading back here would make each forwarded call run in a circle without end.
    if (stream && ReachesThis(stream))
        return E_INVALIDARG;
    m_stream = ComPtr<IStream>(stream);
    return S_OK;
}

HRESULT ObjectStream::get_DocumentVersion(toviGravonVersion* version)
{
    if (!version)
        return E_POINTER;
    *version = m_version;
    return S_OK;
}

HRESULT ObjectStream::put_DocumentVersion(toviGravonVersion version)
{
    // Refuses versions outside the known range and keeps the earlier one.
    if (version < toviGravonVersion0 || version > toviGravonVersionNewest)
        return E_INVALIDARG;
    m_version = version;
    return S_OK;
}

bool ObjectStream::ReachesThis(IStream* stream)
{
    // COM promises one IUnknown pointer per object, whichever interface is asked, so identity is
    // compared on that and not on the IStream pointers.
    auto self = QueryTo<IUnknown>(static_cast<IObjectStream*>(this));
    // Walks inward one wrapper at a time. If B already wraps this stream, setting B here first
    // compares B, then B's inner stream, which is this one, and answers true. The walk ends with
    // false at a stream that is no IObjectStream or at a wrapper holding none.
    for (ComPtr<IStream> current(stream); current;) {
        if (QueryTo<IUnknown>(current.Get()) == self)
            return true;
        auto layer = current.As<IObjectStream>();
        if (!layer)
            return false;
        layer->get_Stream(current.Put());
    }
    return false;
}
