/*
 * Wraps an aggregated platform array, so that list access is the array's work while identity,
 * stream form and XML form are answered here. Each operation first fetches the array interfaces it
 * needs through Inner, then does its work, mostly inside GuardedCall, where ThrowIfFailed ends it
 * at the first failure. Init fills the array from another one with datasets swapped for their
 * names. Save and Load mirror each other field by field, and the XML methods set or keep the
 * element naming and leave the rest to the array.
 */
#include "model/ArgumentArray.h"

#include "interfaces/dataset.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/String.h"
#include "platform/framework/afcore.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/StreamVersion.h"

#include <vector>

namespace {

// The upper bound Load gives to ReadVersion. It equals the highest entry of c_supportedVersions,
// which Save writes from, so the two have to change together.
constexpr short c_newestStreamVersion = 1;

// What stands for element in the list: a dataset by its full name (NULL when it has none).
ComPtr<IUnknown> EntryFor(IUnknown* element)
{
    auto dataset = QueryTo<IDataset>(element);
    if (!dataset)
        return ComPtr<IUnknown>(element);
    ComPtr<IName> name;
    dataset->get_FullName(name.Put());
    return QueryTo<IUnknown>(name.Get());
}

}  // namespace

// The controlling unknown is passed as outer, so interfaces obtained from the array count their
// references on the whole object. COM requires IID_IUnknown for such a creation.
ArgumentArray::ArgumentArray(IUnknown* outer) : ComClassOn(outer)
{
    // Without the array every operation fails as told by Inner.
    AfCreateInstance(CLSID_Array, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown, m_inner.PutVoid());
}

template <class I>
HRESULT ArgumentArray::Inner(ComPtr<I>* out)
{
    // Keep these pointers local: they hold a reference on this object itself, so one stored in a
    // member would keep it alive for good.
    if (m_inner && SUCCEEDED(m_inner.As(out)) && *out)
        return S_OK;
    DebugQueryInterfaceFailed(IidOf<I>::value, E_POINTER);
    return E_POINTER;
}

HRESULT ArgumentArray::InternalQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // Must come before the array is asked: the array has an IXMLSerialize too, and answering with
    // that one would bypass the naming done in Serialize.
    if (IUnknown* found = interface_map::Find<ArgumentArray, IArgumentArray, IXMLSerialize, IXMLVersionSupport,
                                              IDocumentVersionSupportGEN>(this, iid)) {
        *out = found;
        found->AddRef();
        return S_OK;
    }
    // These three never reach the array: IUnknown has to stay the identity of the whole, and the
    // array's persistence would write its own class and format instead of Save's.
    if (iid != IID_IUnknown && iid != IID_IPersistStream && iid != IID_IPersist) {
        if (!m_inner)
            DebugQueryInterfaceFailed(iid, E_POINTER);
        else if (SUCCEEDED(m_inner->QueryInterface(iid, out)))
            return S_OK;
    }
    return AFClone::InternalQueryInterface(iid, out);
}

HRESULT ArgumentArray::Init(IArray* source)
{
    if (!source)
        return E_INVALIDARG;
    ComPtr<IArray> array;
    HRESULT hr = Inner(&array);
    if (FAILED(hr))
        return hr;
    LONG count = 0;
    // An empty source, or one that can't tell its count, leaves the present elements in place.
    if (FAILED(source->get_Count(&count)) || count == 0)
        return S_FALSE;
    return GuardedCall([&] {
        // Taken aside before the array is emptied: the source may be this very array.
        std::vector<ComPtr<IUnknown>> entries;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            // An element not answered with S_OK is dropped and later ones move up: if the second
            // of three fails, two entries remain, at 0 and 1.
            if (source->get_Element(i, element.Put()) == S_OK)
                entries.push_back(EntryFor(element.Get()));
        }
        array->RemoveAll();
        for (const ComPtr<IUnknown>& entry : entries)
            ThrowIfFailed(array->Add(entry.Get()));
        return S_OK;
    });
}

// ---- Stream form --------------------------------------------------------------------------------

HRESULT ArgumentArray::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    ComPtr<IArray> array;
    ComPtr<IXMLArray> naming;
    HRESULT hr;
    if (FAILED(hr = Inner(&array)) || FAILED(hr = Inner(&naming)))
        return hr;
    return GuardedCall([&] {
        BString typeName, typeNamespace;
        LONG count = 0;
        ThrowIfFailed(naming->get_ElementTypeName(&typeName));
        ThrowIfFailed(naming->get_ElementNamespace(&typeNamespace));
        ThrowIfFailed(array->get_Count(&count));
        // The record order is version, type name, namespace, count, then one object per element.
        // Load reads in exactly this order, so a change here needs the same change there.
        ThrowIfFailed(AfStreamWriteValue(stream, SaveVersion(stream, c_supportedVersions)));
        ThrowIfFailed(String(typeName).Write(stream));
        ThrowIfFailed(String(typeNamespace).Write(stream));
        ThrowIfFailed(AfStreamWriteValue(stream, count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element, converted;
            ThrowIfFailed(array->get_Element(i, element.Put()));
            // Only the converted object goes to the stream; the array keeps the element it holds.
            ThrowIfFailed(ConvertFunctionArgument(element.Get(), 0, converted.Put()));
            ThrowIfFailed(SaveObject(converted.Get(), stream, clearDirty));
        }
        // Reached only when every element was written, so a failed save leaves the object dirty.
        if (clearDirty)
            m_dirty = false;
        return S_OK;
    });
}

HRESULT ArgumentArray::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    ComPtr<IArray> array;
    ComPtr<IXMLArray> naming;
    HRESULT hr;
    if (FAILED(hr = Inner(&array)) || FAILED(hr = Inner(&naming)))
        return hr;
    return GuardedCall([&] {
        short version = 0;
        ThrowIfFailed(ReadVersion(stream, {.newest = c_newestStreamVersion}, &version));
        String typeName, typeNamespace;
        ThrowIfFailed(typeName.Read(stream));
        // The naming is replaced before the count is read, and a later failure doesn't restore it.
        ThrowIfFailed(naming->put_ElementTypeName(typeName));
        ThrowIfFailed(typeNamespace.Read(stream));
        ThrowIfFailed(naming->put_ElementNamespace(typeNamespace));
        LONG count = 0;
        ThrowIfFailed(AfStreamReadValue(stream, &count));
        // Each object is read before it is added, so a count larger than the stream holds ends
        // at the first missing record; what was added before a failure stays.
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            ThrowIfFailed(LoadObject(element.PutVoid(), IID_IUnknown, stream));
            ThrowIfFailed(array->Add(element.Get()));
        }
        return S_OK;
    });
}

HRESULT ArgumentArray::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    // Compares enumeration values, so version 4 itself is included.
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

// ---- XML form -----------------------------------------------------------------------------------

HRESULT ArgumentArray::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    ComPtr<IXMLArray> naming;
    // Fetched from the array itself; asking this object would return its own Serialize and
    // recurse.
    ComPtr<IXMLSerialize> form;
    HRESULT hr;
    if (FAILED(hr = Inner(&naming)) || FAILED(hr = Inner(&form)))
        return hr;
    return GuardedCall([&] {
        // Set before the array writes itself. The naming stays afterwards, so a later Save stores
        // this type name and the document's namespace.
        ThrowIfFailed(naming->put_ElementTypeName(c_bstr_xml_type_Argument));
        ThrowIfFailed(naming->put_ElementNamespace(XmlNamespaceUtil::GetDocumentNamespace(data)));
        return form->Serialize(data);
    });
}

HRESULT ArgumentArray::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    ComPtr<IXMLSerialize> form;
    HRESULT hr = Inner(&form);
    return FAILED(hr) ? hr : form->Deserialize(data);
}

HRESULT ArgumentArray::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}
