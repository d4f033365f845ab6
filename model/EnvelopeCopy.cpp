/*
 * CopyEnvelope clones through IClone and queries the clone for IEnvelope; the other two functions
 * wrap it, one throwing its failure, the other returning it.
 */
#include "model/EnvelopeCopy.h"

#include "interfaces/system.h"
#include "runtime/RequireInterface.h"

HRESULT CopyEnvelope(IEnvelope* source, ComPtr<IEnvelope>* copy)
{
    // Cleared first, so a failed query or Clone leaves no earlier envelope in *copy.
    copy->Reset();
    ComPtr<IClone> clonable, clone;
    HRESULT hr = RequireInterface(source, &clonable);
    if (SUCCEEDED(hr))
        hr = clonable->Clone(clone.Put());
    if (SUCCEEDED(hr))
        hr = RequireInterface(clone.Get(), copy);
    return hr;
}

ComPtr<IEnvelope> CopiedEnvelope(IEnvelope* source)
{
    ComPtr<IEnvelope> copy;
    ThrowIfFailed(CopyEnvelope(source, &copy));
    return copy;
}

HRESULT GetEnvelopeCopy(IEnvelope* source, IEnvelope** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return S_OK;
    ComPtr<IEnvelope> copy;
    const HRESULT hr = CopyEnvelope(source, &copy);
    if (SUCCEEDED(hr))
        *out = copy.Detach();
    return hr;
}
