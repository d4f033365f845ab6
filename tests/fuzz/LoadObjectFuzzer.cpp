// Feeds arbitrary bytes to LoadObject over a memory stream, then saves whatever loaded. Every
// platform class registered by CLSID is reachable; the fuzz node below adds one that reads each
// of the framework's stream forms (Variant, String, BString, a nested object record).
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <cstddef>
#include <cstdint>

TOVI_DECLARE_CLSID(FuzzNode, "6F1D2B7E-3C48-4A0B-9E55-7D1C0A9B3F01")

namespace {
class FuzzNode final : public PlatformObject<FuzzNode, IPersistStream> {
public:
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_FuzzNode;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        HRESULT hr;
        if (FAILED(hr = m_value.Read(stream, false)) || FAILED(hr = m_name.Read(stream)) ||
            FAILED(hr = m_label.Read(stream)))
            return hr;
        return LoadObject(m_child.PutVoid(), IID_IUnknown, stream);
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        HRESULT hr;
        if (FAILED(hr = m_value.Write(stream, clearDirty)) || FAILED(hr = m_name.Write(stream)) ||
            FAILED(hr = m_label.Write(stream)))
            return hr;
        return SaveObject(m_child.Get(), stream, clearDirty);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    Variant m_value;
    String m_name;
    BString m_label;
    ComPtr<IUnknown> m_child;
};
}  // namespace

TOVI_PLATFORM_CLASS(CLSID_FuzzNode, FuzzNode)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    ComPtr<IObjectStream> stream;
    if (FAILED(CreateMemoryStream(nullptr, stream.Put(), TRUE)))
        return 0;
    if (size && FAILED(AfStreamWrite(stream.Get(), data, static_cast<ULONG>(size))))
        return 0;
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<IUnknown> object;
    if (SUCCEEDED(LoadObject(object.PutVoid(), IID_IUnknown, stream.Get()))) {
        ComPtr<IObjectStream> copy;
        if (SUCCEEDED(CreateMemoryStream(nullptr, copy.Put(), TRUE)))
            SaveObject(object.Get(), copy.Get(), FALSE);
    }
    return 0;
}
