/*
 * Carries a COM object through XML as the bytes of its binary record. Serialize has RecordOf turn
 * the held object into a byte array and stores that in one element; Deserialize looks the element
 * up and has ObjectOf rebuild the object. The two helpers must agree on the record's form, which
 * SaveObject writes and LoadObject reads. One constant names the type both when writing and when
 * registering the class.
 */
#include "platform/framework/xml/XMLPersistedObject.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/win/PlatformClass.h"

#include <cstring>

namespace {

constexpr wchar_t kTypeName[] = L"XMLPersistedObject";
constexpr wchar_t kObjectElement[] = L"Object";

ComPtr<IObjectStream> NewRecordStream()
{
    ComPtr<IObjectStream> stream;
    ThrowIfFailed(CreateMemoryStream(nullptr, stream.Put(), TRUE));
    return stream;
}

// The object's record as a byte array. An object stream over a memory blob is a record saved
// before (a list kept in its stored form until read): its bytes are the record as they stand.
VARIANT RecordOf(IUnknown* object)
{
    ComPtr<IObjectStream> stream = QueryTo<IObjectStream>(object);
    if (!stream) {
        stream = NewRecordStream();
        ThrowIfFailed(SaveObject(object, stream.Get(), FALSE));
    }
    ComPtr<IStream> bytes;
    ThrowIfFailed(stream->get_Stream(bytes.Put()));
    // The bytes are taken straight from the stream's memory, so a stream kept elsewhere is
    // refused.
    ComPtr<IMemoryBlobStream> memory = QueryTo<IMemoryBlobStream>(bytes.Get());
    if (!memory)
        throw E_NOINTERFACE;
    BYTE* address = nullptr;
    ULONG size = 0;
    ThrowIfFailed(memory->get_Memory(&address, &size));
    Variant record;
    record.parray = SafeArrayCreateVector(VT_UI1, 0, size);
    if (!record.parray)
        throw std::bad_alloc();
    record.vt = VT_ARRAY | VT_UI1;
    // An empty record is skipped because memcpy must not get a null address, even for zero bytes.
    if (size)
        std::memcpy(record.parray->pvData, address, size);
    // VariantInit empties record without freeing the array, leaving result as its one owner.
    VARIANT result = record;
    VariantInit(&record);
    return result;
}

// The object of a record; the record must hold exactly one object.
ComPtr<IUnknown> ObjectOf(const VARIANT& record)
{
    // With a single dimension of bytes, the element count below is the record's size.
    if (record.vt != (VT_ARRAY | VT_UI1) || !record.parray || SafeArrayGetDim(record.parray) != 1)
        throw DISP_E_TYPEMISMATCH;
    ComPtr<IObjectStream> stream = NewRecordStream();
    ThrowIfFailed(AfStreamWrite(stream.Get(), record.parray->pvData, record.parray->rgsabound[0].cElements));
    // Writing left the position at the end; loading has to begin at the first byte.
    LARGE_INTEGER start{};
    ThrowIfFailed(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    ComPtr<IUnknown> object;
    ThrowIfFailed(LoadObject(object.PutVoid(), IID_IUnknown, stream.Get()));
    ULONGLONG remaining = 0;
    ThrowIfFailed(AfStreamRemaining(stream.Get(), &remaining));
    if (remaining != 0)
        throw E_FAIL;
    return object;
}

}  // namespace

HRESULT XMLPersistedObject::get_Object(IUnknown** object)
{
    if (!object)
        return E_POINTER;
    m_object.CopyTo(object);
    return S_OK;
}

HRESULT XMLPersistedObject::putref_Object(IUnknown* object)
{
    // NULL is accepted and empties the wrapper.
    m_object = ComPtr<IUnknown>(object);
    return S_OK;
}

HRESULT XMLPersistedObject::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        ThrowIfFailed(data->put_TypeName(kTypeName));
        ThrowIfFailed(data->put_TypeNamespace(XmlNamespaceUtil::GetDocumentNamespace(data)));
        // The type is still written when nothing is held; the absent element reads back as NULL.
        if (!m_object)
            return S_OK;
        Variant record;
        *&record = RecordOf(m_object.Get());
        return data->AddVariant(kObjectElement, record);
    });
}

HRESULT XMLPersistedObject::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        LONG index = -1;
        // Loaded into a local, so a damaged record leaves the object held before in place, while a
        // missing element replaces it with NULL.
        ComPtr<IUnknown> object;
        if (data->Find(kObjectElement, &index) == S_OK) {
            Variant record;
            ThrowIfFailed(data->GetVariant(index, &record));
            object = ObjectOf(record);
        }
        m_object = std::move(object);
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_XMLPersistedObject, XMLPersistedObject)

namespace {
// The comma expression runs the registration during static initialisation and gives the constant
// its value.
[[maybe_unused]] const bool g_typeRegistered = (TOVIRegisterXmlType(kTypeName, CLSID_XMLPersistedObject), true);
}  // namespace
