/*
 * Keeps the two object lists of a raster merge in a delayed form. Load leaves each list as an
 * object stream, and GetList turns it into the live object on the first read and stores that
 * object under the same name. Reads of a list's name and reads of all values go through
 * LoadDelayedObject or LoadDelayedObjects before they reach the base class, so their callers meet
 * objects and not streams. Save makes both lists live first, then writes the version, the base
 * data and the two packed lists in the order in which LoadRecord reads them.
 */
#include "functions/mosaic/MergeRastersFunctionArguments.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/CompressBuffer.h"
#include "platform/framework/String.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/StreamVersion.h"

namespace {

// A list saved as an object record into a new memory blob, compressed.
Variant CompressedList(IUnknown* list, IStream* outer, BOOL clearDirty)
{
    ComPtr<IUnknown> converted;
    ThrowIfFailed(ConvertFunctionArgument(list, 0, converted.Put()));
    auto blob = CreateObject<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    auto objects = CreateObject<IObjectStream>(CLSID_ObjectStream);
    ThrowIfFailed(objects->putref_Stream(blob.Get()));
    // The inner stream takes the document version of the outer one, so that the objects inside the
    // list are written for the same document as the record around them.
    ThrowIfFailed(objects->put_DocumentVersion(AfStreamGetDocumentVersion(outer)));
    ThrowIfFailed(SaveObject(converted.Get(), objects.Get(), clearDirty));
    Variant compressed;
    ThrowIfFailed(CompressBuffer(blob.Get(), nullptr, &compressed));
    return compressed;
}

// The stored form of a list: an object stream over its uncompressed bytes.
Variant StoredList(const VARIANT& compressed)
{
    ComPtr<IMemoryBlobStream> blob;
    ThrowIfFailed(UncompressBuffer(compressed, nullptr, blob.Put()));
    auto objects = CreateObject<IObjectStream>(CLSID_ObjectStream);
    // The object stream is attached to the blob, and the returned Variant holds the object stream,
    // so the bytes outlive this call without a member of their own.
    ThrowIfFailed(objects->putref_Stream(blob.Get()));
    return Variant(static_cast<IUnknown*>(objects.Get()));
}

bool IsListName(LPCWSTR name)
{
    // A NULL name is no list name, so it goes on to the base class without touching a stored list.
    return name && (String(name).CompareNoCase(MergeRastersFunctionArguments::c_rasters.name) == 0 ||
                    String(name).CompareNoCase(MergeRastersFunctionArguments::c_footprints.name) == 0);
}

}  // namespace

HRESULT MergeRastersFunctionArguments::GetList(LPCWSTR name, IUnknown** list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    ComPtr<IUnknown> value;
    // The base is named explicitly because this class's own GetValue goes through
    // LoadDelayedObject back into GetList.
    const HRESULT hr = BasicFunctionArguments::GetValue(name, value.Put());
    if (FAILED(hr))
        return hr;
    // Being an IObjectStream is the only mark of a list still in stored form. A live object is
    // handed out as it is.
    ComPtr<IObjectStream> stored = QueryTo<IObjectStream>(value.Get());
    if (!stored) {
        *list = value.Detach();
        return S_OK;
    }
    return GuardedCall([&] {
        // Each try starts at the beginning of the record: an earlier LoadObject that failed may
        // have left the position somewhere in the middle.
        ThrowIfFailed(stored->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
        ComPtr<IUnknown> object;
        ThrowIfFailed(LoadObject(object.PutVoid(), IID_IUnknown, stored.Get()));
        // Reached only after LoadObject succeeded, so a failed read keeps the stored stream and a
        // later read can try again.
        PutValue(name, Variant(object.Get()));
        *list = object.Detach();
        return S_OK;
    });
}

HRESULT MergeRastersFunctionArguments::get_Rasters(IUnknown** rasters) { return GetList(c_rasters.name, rasters); }

HRESULT MergeRastersFunctionArguments::get_Footprints(IUnknown** footprints)
{
    return GetList(c_footprints.name, footprints);
}

HRESULT MergeRastersFunctionArguments::LoadDelayedObjects()
{
    ComPtr<IUnknown> list;
    HRESULT hr = get_Rasters(list.Put());
    if (SUCCEEDED(hr))
        hr = get_Footprints(list.Put());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MergeRastersFunctionArguments::LoadDelayedObject(LPCWSTR name)
{
    if (!IsListName(name))
        return S_OK;
    // IsListName has passed, so a name that is not the rasters' must be the footprints'. The
    // table's own spelling is used from here on: L"rasters" reads the entry L"Rasters".
    const bool rasters = String(name).CompareNoCase(c_rasters.name) == 0;
    ComPtr<IUnknown> list;
    const HRESULT hr = GetList(rasters ? c_rasters.name : c_footprints.name, list.Put());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MergeRastersFunctionArguments::GetValue(LPCWSTR name, VARIANT* value)
{
    // For a name such as L"MosaicOperator" this does nothing, so reading a plain value does not
    // open a stored list.
    const HRESULT hr = LoadDelayedObject(name);
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::GetValue(name, value);
}

HRESULT MergeRastersFunctionArguments::GetProperty(LPCWSTR name, VARIANT* value)
{
    const HRESULT hr = LoadDelayedObject(name);
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::GetProperty(name, value);
}

HRESULT MergeRastersFunctionArguments::get_Values(IVariantArray** values)
{
    const HRESULT hr = LoadDelayedObjects();
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::get_Values(values);
}

HRESULT MergeRastersFunctionArguments::GetProperties(VARIANT names, VARIANT* values)
{
    // The names asked for are not examined: both lists are made live, and a failure of either
    // stops the read.
    const HRESULT hr = LoadDelayedObjects();
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::GetProperties(names, values);
}

HRESULT MergeRastersFunctionArguments::GetAllProperties(VARIANT* names, VARIANT* values)
{
    const HRESULT hr = LoadDelayedObjects();
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::GetAllProperties(names, values);
}

HRESULT MergeRastersFunctionArguments::get_FileList(IStringArray** files)
{
    ComPtr<IUnknown> list;
    const HRESULT hr = get_Rasters(list.Put());
    return FAILED(hr) ? hr : MergeRastersFunctionArgumentsBase::get_FileList(files);
}

HRESULT MergeRastersFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    return BasicFunctionArguments::FromJSON(json, mapper);
}

HRESULT MergeRastersFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_INVALIDARG;
    if (SaveVersion(stream, c_supportedVersions) <= 0)
        return E_FAIL;
    return GuardedCall([&] {
        // A stored list that could not be read used to be saved, and set back, as NULL: the list
        // was lost and the save reported success. Its failure now stops the save before anything
        // is written, and the stored list stays.
        ComPtr<IUnknown> rasters, footprints;
        ThrowIfFailed(get_Rasters(rasters.Put()));
        ThrowIfFailed(get_Footprints(footprints.Put()));
        // Both lists are packed in memory before WriteSaveVersion, so a list that cannot be
        // converted or compressed leaves the stream untouched.
        const Variant packedRasters = CompressedList(rasters.Get(), stream, clearDirty);
        const Variant packedFootprints = CompressedList(footprints.Get(), stream, clearDirty);
        ThrowIfFailed(WriteSaveVersion(stream, c_supportedVersions));
        // The lists are taken out so that the base data is written without them; they follow as
        // compressed values of their own.
        RemoveProperty(c_rasters.name);
        RemoveProperty(c_footprints.name);
        const HRESULT hr = BasicFunctionArguments::Save(stream, clearDirty);
        SetProperty(c_rasters.name, Variant(rasters.Get()));
        SetProperty(c_footprints.name, Variant(footprints.Get()));
        // The base's result is looked at only now, after both lists are back, so that a failed
        // save does not leave the arguments without them.
        ThrowIfFailed(hr);
        ThrowIfFailed(packedRasters.Write(stream, false));
        ThrowIfFailed(packedFootprints.Write(stream, false));
        return S_OK;
    });
}

// Changes the held values as it goes and throws on failure, so it relies on Load to catch the
// error and bring the earlier values back.
HRESULT MergeRastersFunctionArguments::LoadRecord(IStream* stream)
{
    short version = 0;
    ThrowIfFailed(ReadVersion(stream, {.newest = 2}, &version));
    ThrowIfFailed(BasicFunctionArguments::Load(stream));
    Variant packedRasters, packedFootprints;
    ThrowIfFailed(packedRasters.Read(stream, false));
    ThrowIfFailed(packedFootprints.Read(stream, false));
    // Both blobs are uncompressed before either list is set, so a bad footprints blob cannot leave
    // new rasters beside old footprints.
    const Variant rasters = StoredList(packedRasters);
    const Variant footprints = StoredList(packedFootprints);
    ThrowIfFailed(SetProperty(c_rasters.name, rasters));
    ThrowIfFailed(SetProperty(c_footprints.name, footprints));
    return S_OK;
}

HRESULT MergeRastersFunctionArguments::Load(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant names, values;
        // The base's version is called on purpose: the override would first turn stored lists into
        // objects, and an old list that cannot be read would then block the loading of a new
        // record.
        ThrowIfFailed(MergeRastersFunctionArgumentsBase::GetAllProperties(&names, &values));
        // A record that fails part-way would leave the lists of one stream beside the values of
        // another, footprints clipping inputs they do not belong to: the values held before
        // come back instead.
        const HRESULT hr = GuardedCall([&] { return LoadRecord(stream); });
        if (FAILED(hr)) {
            // Everything is removed first, because the failed record may have added names the
            // earlier values did not have, and SetProperties alone would leave those in place.
            RemoveAll();
            SetProperties(names, values);
        }
        return hr;
    });
}
