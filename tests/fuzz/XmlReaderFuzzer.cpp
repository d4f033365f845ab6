// Arbitrary bytes as an XML document: parsed by the XML reader and read by the serializer into a
// probe object that reads every element it meets with every typed read.
#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/PlatformClass.h"

#include <cstddef>
#include <cstdint>

namespace {

// Must stay above g_registered: dynamic initializers in one source file run in order of
// definition, and the registration there needs this value already set.
const CLSID CLSID_FuzzProbe = GuidFromText("3C6F1D2E-8A47-4B59-9E0D-6A1B2C3D4E5F");

class FuzzProbe final : public PlatformObject<FuzzProbe, IXMLSerialize> {
public:
    HRESULT Serialize(IXMLSerializeData*) override { return E_NOTIMPL; }
    // A failed count leaves zero and skips the loop. Results of the reads are ignored and S_OK is
    // returned regardless, so an element that refuses one type is still tried as the others, and
    // later elements are still reached.
    HRESULT Deserialize(IXMLSerializeData* data) override
    {
        LONG count = 0;
        data->get_ElementCount(&count);
        for (LONG i = 0; i < count; ++i) {
            BString name, text;
            LONG integer;
            double number;
            VARIANT_BOOL flag;
            Variant value;
            ComPtr<IUnknown> object;
            data->GetElementName(i, &name);
            data->GetInteger(i, &integer);
            data->GetDouble(i, &number);
            data->GetBoolean(i, &flag);
            data->GetString(i, &text);
            data->GetVariant(i, &value);
            // Passes the probe's own registered type name, so a nested element can lead back into
            // Deserialize, one level deeper each time.
            data->GetObject(i, c_xml_ns_tovi, L"FuzzProbe", object.Put());
        }
        return S_OK;
    }
};

// The comma expression runs both registrations during static initialization, before the first
// input arrives, and yields true merely to give the variable a value.
[[maybe_unused]] const bool g_registered =
    (TOVIRegisterPlatformClass(CLSID_FuzzProbe, &PlatformClassFactory<FuzzProbe>::GetClassObject),
     TOVIRegisterXmlType(L"FuzzProbe", CLSID_FuzzProbe), true);

template <class T>
ComPtr<T> Create(REFCLSID clsid)
{
    ComPtr<T> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>::value, object.PutVoid());
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = Create<IStream>(CLSID_XMLStream);
    auto reader = Create<IXMLReader>(CLSID_XMLReader);
    auto serializer = Create<IXMLSerializer>(CLSID_TOVI_XMLSerializer);
    // The size bound protects the cast to ULONG below: 0xFFFFFFFF still fits in 32 bits, while
    // 0x100000000 would be cut to 0.
    if (!stream || !reader || !serializer || size > 0xFFFFFFFFu)
        return 0;
    stream->Write(data, static_cast<ULONG>(size), nullptr);
    // Comes between writing and reading so that the reader starts at the first byte instead of
    // where the write ended.
    stream.As<IXMLStream>()->Reset();
    if (SUCCEEDED(reader->ReadFrom(stream.Get()))) {
        ComPtr<IUnknown> object;
        serializer->ReadObject(reader.Get(), nullptr, 0, object.Put());
    }
    return 0;
}
