/*
 * Keeps prototypes by name in a hash table of chained entries and makes objects by copying them.
 * Registering, unregistering and looking up share one search that yields the link where an entry
 * is or would be, so inserting and unlinking need no second walk. A type name without a prototype
 * goes on to the XML type mapper made in the constructor; a function name has no such fallback.
 */
#include "model/RasterJSONTypeMapper.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/HashProc.h"
#include "platform/framework/xml/XmlNames.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"

RasterJSONTypeMapper::RasterJSONTypeMapper(IUnknown* outer) : ComClass(outer)
{
    CreateObject(CLSID_XMLTypeMapper, &m_xmlTypeMapper);
}

RasterJSONTypeMapper::~RasterJSONTypeMapper() { Clear(); }

std::unique_ptr<RasterJSONTypeMapper::Entry>* RasterJSONTypeMapper::Slot(const wchar_t* name, ULONG hash)
{
    // With 17 buckets, hashes 6, 23 and 40 share bucket 6. In a chain holding 6 and 40, a search
    // for 23 stops at the link to 40, which is where 23 would go in.
    std::unique_ptr<Entry>* slot = &m_buckets[hash % c_bucketCount];
    while (*slot && ((*slot)->hash < hash || ((*slot)->hash == hash && (*slot)->name != name)))
        slot = &(*slot)->next;
    return slot;
}

RasterJSONTypeMapper::Entry* RasterJSONTypeMapper::Find(const wchar_t* name)
{
    const ULONG hash = HashProc(name);
    Entry* entry = Slot(name, hash)->get();
    // The search walks past entries of equal hash but another name, so comparing hashes here
    // settles the name too.
    return entry && entry->hash == hash ? entry : nullptr;
}

HRESULT RasterJSONTypeMapper::ToObject(LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return GuardedCall([&] {
        if (Entry* entry = Find(typeName)) {
            // A prototype that cannot be copied makes nothing, and that is no failure.
            ComPtr<IClone> copy;
            if (ComPtr<IClone> prototype = entry->prototype.As<IClone>())
                prototype->Clone(copy.Put());
            *object = QueryTo<IUnknown>(copy.Get()).Detach();
            return S_OK;
        }
        // The constructor does not check that the XML mapper was created, so its absence shows
        // first here; registered names are served without it.
        if (!m_xmlTypeMapper) {
            DebugQueryInterfaceFailed(IID_IXMLTypeMapper2, E_POINTER);
            return E_POINTER;
        }
        return m_xmlTypeMapper->CreateObject(c_bstr_xml_ns_tovi, typeName, object);
    });
}

HRESULT RasterJSONTypeMapper::Register(LPCWSTR name, IUnknown* prototype)
{
    if (!prototype)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const ULONG hash = HashProc(name);
        std::unique_ptr<Entry>* slot = Slot(name, hash);
        if (Entry* entry = slot->get(); entry && entry->hash == hash) {
            entry->prototype = ComPtr<IUnknown>(prototype);
            return S_OK;
        }
        auto entry = std::make_unique<Entry>();
        entry->name = name;
        entry->prototype = ComPtr<IUnknown>(prototype);
        entry->hash = hash;
        // The new entry must take over the rest of the chain first: pointing the link at it before
        // that would destroy the rest.
        entry->next = std::move(*slot);
        *slot = std::move(entry);
        ++m_entryCount;
        return S_OK;
    });
}

HRESULT RasterJSONTypeMapper::Unregister(LPCWSTR name)
{
    const ULONG hash = HashProc(name);
    std::unique_ptr<Entry>* slot = Slot(name, hash);
    // Past this test, moving next into the link frees just the one entry, as its own next is empty
    // by then.
    if (!*slot || (*slot)->hash != hash)
        return S_FALSE;
    *slot = std::move((*slot)->next);
    --m_entryCount;
    return S_OK;
}

HRESULT RasterJSONTypeMapper::Clear()
{
    // Chains are unlinked one entry at a time: destroying a long chain from its head would
    // recurse once per entry.
    for (std::unique_ptr<Entry>& head : m_buckets) {
        while (head)
            head = std::move(head->next);
    }
    m_entryCount = 0;
    return S_OK;
}

HRESULT RasterJSONTypeMapper::ToRasterFunctionTemplate(LPCWSTR functionName, IRasterFunctionTemplate** functionTemplate)
{
    if (!functionTemplate)
        return E_POINTER;
    *functionTemplate = nullptr;
    return GuardedCall([&] {
        if (String(functionName).IsEmpty() || String(functionName).CompareNoCase(L"None") == 0)
            return E_INVALIDARG;
        Entry* entry = Find(functionName);
        ComPtr<IUnknown> copy;
        // An unregistered name and a failed copy both answer E_FAIL; a copy without the template
        // interface answers the query's own failure below.
        if (!entry || FAILED(DeepClone(entry->prototype.Get(), copy.Put())) || !copy)
            return E_FAIL;
        return copy->QueryInterface(IID_IRasterFunctionTemplate, reinterpret_cast<void**>(functionTemplate));
    });
}
