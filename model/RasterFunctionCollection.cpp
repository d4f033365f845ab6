/*
 * Keeps an ordered list of owned raster function pointers and runs them as one function. Bind
 * wraps each entry in a new function raster dataset fed by the dataset before it; validity, raster
 * info and reads then go straight to the last entry. These forwarding operations share one reentry
 * flag, which the list operations do not look at. Editing the list rebinds nothing, so a changed
 * chain needs another Bind. Each stored pointer carries a reference, added on the way in and
 * released on the way out; Load and the destructor keep to this by going through Append and Empty.
 */
#include "model/RasterFunctionCollection.h"

#include "interfaces/dataset.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/xml/XmlNames.h"
#include "runtime/CreateObject.h"

namespace {

constexpr ResourceTexts c_texts{.name = 2645, .description = 2646};
// Has to keep up with the highest number in c_supportedVersions: Save takes its version from that
// table and Load refuses one above this, so raising the table alone would write streams that
// cannot be loaded.
constexpr short c_newestVersion = 1;

}  // namespace

RasterFunctionCollection::RasterFunctionCollection(IUnknown* outer)
    : PlatformClassKit(outer, toviGravonVersion4, c_texts)
{
}

RasterFunctionCollection::~RasterFunctionCollection() { Empty(); }

// ---- IRasterFunction ----------------------------------------------------------------------------

HRESULT RasterFunctionCollection::Bind(IUnknown* input)
{
    return UnlessReentered(m_entered, [&] {
        ComPtr<IUnknown> current(input);
        for (LONG i = 0; i < m_functions.Count(); ++i) {
            ComPtr<IFunctionRasterDataset> dataset;
            HRESULT hr = CreateObject(CLSID_FunctionRasterDataset, &dataset);
            if (SUCCEEDED(hr))
                hr = dataset->Init(m_functions[i], current.Get());
            if (FAILED(hr))
                return hr;
            // With three functions, the first is bound to the input, the second to the first's
            // dataset and the third to the second's. The third's own dataset is handed to nobody
            // and let go when Bind returns.
            current = dataset.As<IUnknown>();
        }
        return S_OK;
    });
}

HRESULT RasterFunctionCollection::get_Valid(VARIANT_BOOL* valid)
{
    // The caller's pointer goes to the last function as it is; the null test below serves the
    // empty collection alone.
    if (IRasterFunction* last = Last())
        return UnlessReentered(m_entered, [&] { return last->get_Valid(valid); });
    if (!valid)
        return E_POINTER;
    *valid = VARIANT_FALSE;
    return S_OK;
}

HRESULT RasterFunctionCollection::get_RasterInfo(IRasterInfo** info)
{
    if (IRasterFunction* last = Last())
        return UnlessReentered(m_entered, [&] { return last->get_RasterInfo(info); });
    if (!info)
        return E_POINTER;
    *info = nullptr;
    return E_PENDING;
}

HRESULT RasterFunctionCollection::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    IRasterFunction* last = Last();
    return last ? UnlessReentered(m_entered, [&] { return last->Read(topLeft, raster, block); }) : E_PENDING;
}

// ---- IRasterFunctionCollection ------------------------------------------------------------------

HRESULT RasterFunctionCollection::Insert(LONG index, IRasterFunction* function)
{
    if (!function)
        return E_INVALIDARG;
    // The reference is taken before the pointer enters the list, so the list never holds an
    // unowned one; a failed insertion gives it back.
    function->AddRef();
    if (!m_functions.Insert(function, index)) {
        function->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RasterFunctionCollection::Append(IRasterFunction* function) { return Insert(-1, function); }

HRESULT RasterFunctionCollection::Remove(LONG index)
{
    if (!InRange(index))
        return E_INVALIDARG;
    // Copied out first because Remove drops the slot, and released last because the release may
    // destroy the function.
    IRasterFunction* removed = m_functions[index];
    m_functions.Remove(index);
    removed->Release();
    return S_OK;
}

HRESULT RasterFunctionCollection::Find(IRasterFunction* function, LONG* index)
{
    if (!index)
        return E_POINTER;
    for (LONG i = 0; i < m_functions.Count(); ++i) {
        // Compares interface pointers, so a function held at 0 and 2 is found at 0. The index
        // comes without a reference.
        if (m_functions[i] == function) {
            *index = i;
            return S_OK;
        }
    }
    *index = -1;
    return S_FALSE;
}

HRESULT RasterFunctionCollection::Get(LONG index, IRasterFunction** function)
{
    if (!function)
        return E_POINTER;
    *function = nullptr;
    if (!InRange(index))
        return S_FALSE;
    *function = m_functions[index];
    (*function)->AddRef();
    return S_OK;
}

HRESULT RasterFunctionCollection::Set(LONG index, IRasterFunction* function)
{
    if (!function || !InRange(index))
        return E_INVALIDARG;
    // Taken before the old reference is released: when the slot already holds this same function,
    // the other order could destroy it in between.
    function->AddRef();
    IRasterFunction* old = m_functions[index];
    m_functions[index] = function;
    old->Release();
    return S_OK;
}

HRESULT RasterFunctionCollection::get_Count(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = m_functions.Count();
    return S_OK;
}

HRESULT RasterFunctionCollection::Empty()
{
    // Each function leaves the list before its release, so that whatever the release sets off
    // never meets a function released already.
    for (LONG last = m_functions.Count() - 1; last >= 0; --last) {
        IRasterFunction* function = m_functions[last];
        m_functions.Remove(last);
        function->Release();
    }
    m_functions.Empty();
    return S_OK;
}

// ---- IPersistStream -----------------------------------------------------------------------------

HRESULT RasterFunctionCollection::Save(IStream* stream, BOOL clearDirty)
{
    HRESULT hr = WriteSaveVersion(stream, c_supportedVersions);
    if (SUCCEEDED(hr))
        hr = AfStreamWriteValue(stream, static_cast<int32_t>(m_functions.Count()));
    for (LONG i = 0; SUCCEEDED(hr) && i < m_functions.Count(); ++i)
        hr = SaveObject(m_functions[i], stream, clearDirty);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RasterFunctionCollection::Load(IStream* stream)
{
    short version = 0;
    int32_t count = 0;
    HRESULT hr = ReadVersion(stream, {.newest = c_newestVersion}, &version);
    if (SUCCEEDED(hr))
        hr = AfStreamReadValue(stream, &count);
    // A hostile count costs nothing up front: each function is read before it is kept, and the
    // first record missing from the stream ends the loop.
    for (int32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IRasterFunction> function;
        // LoadObject's reference belongs to the local pointer and ends with the iteration; Append
        // takes the collection's own. A count of 0 or below reads no function and still succeeds.
        hr = LoadObject(function.PutVoid(), IID_IRasterFunction, stream);
        if (SUCCEEDED(hr))
            hr = Append(function.Get());
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- IXMLSerialize ------------------------------------------------------------------------------

HRESULT RasterFunctionCollection::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    HRESULT hr = data->put_TypeName(c_bstr_xml_type_RasterFunctionCollection);
    if (SUCCEEDED(hr))
        hr = data->put_TypeNamespace(c_bstr_xml_ns_tovi);
    return FAILED(hr) ? hr : S_OK;
}

// Serialize writes no functions, so there is nothing to restore and the list stays as it is.
HRESULT RasterFunctionCollection::Deserialize(IXMLSerializeData* data) { return data ? S_OK : E_POINTER; }
