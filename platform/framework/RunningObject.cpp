/*
 * Creates a COM object, brings it to the running state with OleRun and only then asks it for the
 * interface; a failure in one of these steps skips the rest.
 */
#include "platform/framework/RunningObject.h"

#include "platform/framework/afcore.h"

HRESULT CreateRunningObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IUnknown> object;
    HRESULT hr = AfCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid());
    if (SUCCEEDED(hr))
        hr = OleRun(object.Get());
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(iid, out);
    if (FAILED(hr))
        OutputDebugStringW(FormatWindows(L"CreateInstance of %lS failed: %X\n", ClassNameText(clsid).c_str(), hr).c_str());
    return hr;
}
