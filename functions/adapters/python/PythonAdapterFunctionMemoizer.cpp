#include "functions/adapters/python/PythonAdapterFunctionMemoizer.h"

#include "interfaces/values.h"
#include "platform/framework/afcore.h"

HRESULT PythonAdapterFunctionMemoizer::FinalConstruct()
{
    HRESULT hr = AfCreateInstance(CLSID_ObjectMemoizer, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  m_inner.PutVoid());
    ComPtr<IObjectMemoizer> memoizer;
    if (SUCCEEDED(hr))
        hr = m_inner ? m_inner.As(&memoizer) : E_POINTER;
    if (SUCCEEDED(hr) && !memoizer)
        hr = E_POINTER;
    if (FAILED(hr)) {
        DebugQueryInterfaceFailed(IID_IObjectMemoizer, hr);
        return hr;
    }
    memoizer->put_Capacity(c_capacity);
    return S_OK;
}

HRESULT PythonAdapterFunctionMemoizer::InternalQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // The singleton is the platform memoizer under another class: beyond its identity it answers
    // exactly what the inner object answers, and refuses what that refuses (IClassID and
    // ISupportErrorInfo included).
    if (iid == IID_IUnknown)
        return Unknown::InternalQueryInterface(iid, out);
    return m_inner->QueryInterface(iid, out);
}
