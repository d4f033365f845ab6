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
    // What the inner refuses (the class identity, IClassID, above all) is the object base's:
    // without it the singleton could not name its own class, as every class served here does.
    if (iid != IID_IUnknown && SUCCEEDED(m_inner->QueryInterface(iid, out)))
        return S_OK;
    return Unknown::InternalQueryInterface(iid, out);
}
