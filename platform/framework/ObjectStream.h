// The object stream: an IStream that forwards every call to its underlying stream (one shared
// position, no buffer of its own) and carries the document version of what is written into it.
#pragma once

#include "interfaces/system.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

class ObjectStream final : public PlatformObject<ObjectStream, IObjectStream> {
public:
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** copy) override;

    HRESULT get_Stream(IStream** stream) override;
    // A stream that is, or lies over, this object stream is refused (E_INVALIDARG): every call
    // would come back here.
    HRESULT putref_Stream(IStream* stream) override;
    HRESULT get_DocumentVersion(toviGravonVersion* version) override;
    HRESULT put_DocumentVersion(toviGravonVersion version) override;

private:
    // True when stream is this object stream or lies, through object streams, over it.
    bool ReachesThis(IStream* stream);

    ComPtr<IStream> m_stream;
    toviGravonVersion m_version = toviGravonVersionNewest;
};
