#include "runtime/AFClone.h"

#include "platform/framework/AfStream.h"

namespace {
HRESULT Rewind(IStream* stream) { return stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); }

// A new memory object stream; a missing one is reported on the debug output and answered as
// E_POINTER, whatever the creation's own code.
HRESULT NewObjectStream(ComPtr<IObjectStream>* stream)
{
    CreateMemoryStream(nullptr, stream->Put(), TRUE);
    if (*stream)
        return S_OK;
    DebugQueryInterfaceFailed(IID_IObjectStream, E_POINTER);
    return E_POINTER;
}

// The object's record in a new object stream, rewound, and its size. S_FALSE when the object
// cannot be saved.
HRESULT Persisted(IUnknown* object, ComPtr<IObjectStream>* stream, ULONGLONG* size)
{
    HRESULT hr = NewObjectStream(stream);
    if (FAILED(hr))
        return hr;
    STATSTG stat{};
    if (FAILED(SaveObject(object, stream->Get(), FALSE)) || FAILED(Rewind(stream->Get())) ||
        FAILED((*stream)->Stat(&stat, STATFLAG_NONAME)))
        return S_FALSE;
    *size = stat.cbSize.QuadPart;
    return S_OK;
}

HRESULT Underlying(IObjectStream* stream, ComPtr<IStream>* raw)
{
    HRESULT hr = stream->get_Stream(raw->Put());
    if (SUCCEEDED(hr) && !*raw) {
        DebugQueryInterfaceFailed(IID_IStream, E_POINTER);
        return E_POINTER;
    }
    return hr;
}

// Compares the n bytes of both streams a word at a time, then the bytes left over.
bool SameBytes(IStream* a, IStream* b, ULONG n)
{
    for (ULONG word = 0; word < n / 4; ++word) {
        ULONG x, y;
        if (FAILED(AfStreamRead(a, &x, 4)) || FAILED(AfStreamRead(b, &y, 4)) || x != y)
            return false;
    }
    for (ULONG byte = 0; byte < n % 4; ++byte) {
        BYTE x, y;
        if (FAILED(AfStreamRead(a, &x, 1)) || FAILED(AfStreamRead(b, &y, 1)) || x != y)
            return false;
    }
    return true;
}

// S_OK with *equal telling whether both records are the same bytes; a save that fails means
// not equal. Only a failure to reach the streams is answered as an error.
HRESULT ComparePersisted(IUnknown* a, IUnknown* b, bool* equal)
{
    *equal = false;
    ComPtr<IObjectStream> streamA, streamB;
    ULONGLONG sizeA = 0, sizeB = 0;
    HRESULT hr = Persisted(a, &streamA, &sizeA);
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;
    hr = Persisted(b, &streamB, &sizeB);
    if (hr != S_OK || sizeA != sizeB)
        return FAILED(hr) ? hr : S_OK;
    ComPtr<IStream> rawA, rawB;
    if (FAILED(hr = Underlying(streamA.Get(), &rawA)) || FAILED(hr = Underlying(streamB.Get(), &rawB)))
        return hr;
    *equal = SameBytes(rawA.Get(), rawB.Get(), static_cast<ULONG>(sizeA));
    return S_OK;
}
}  // namespace

HRESULT AFClone::InternalQueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    IUnknown* found = nullptr;
    if (iid == IID_IPersistStream || iid == IID_IPersist)
        found = static_cast<IPersistStream*>(static_cast<AFCloneBase*>(this));
    else if (iid == IID_IClone)
        found = static_cast<IClone*>(this);
    if (!found)
        return Unknown::InternalQueryInterface(iid, out);
    *out = found;
    found->AddRef();
    return S_OK;
}

HRESULT AFClone::Clone(IClone** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    ComPtr<IObjectStream> stream;
    HRESULT hr = NewObjectStream(&stream);
    if (FAILED(hr))
        return hr;
    // Asked through the controlling unknown: an outer object that hides the stream form leaves
    // nothing to copy, whatever the inner object could save.
    ComPtr<IPersistStream> persist;
    if (FAILED(QueryInterface(IID_IPersistStream, persist.PutVoid())) || !persist)
        return E_FAIL;
    if (FAILED(hr = SaveObject(static_cast<IClone*>(this), stream.Get(), FALSE)) || FAILED(hr = Rewind(stream.Get())))
        return hr;
    return LoadObject(reinterpret_cast<void**>(copy), IID_IClone, stream.Get());
}

HRESULT AFClone::Assign(IClone* source)
{
    if (!source)
        return E_INVALIDARG;
    ComPtr<IObjectStream> stream;
    HRESULT hr = NewObjectStream(&stream);
    if (FAILED(hr))
        return hr;
    IPersistStream* persist = static_cast<AFCloneBase*>(this);
    ComPtr<IStream> raw;
    if (FAILED(hr = SaveObject(source, stream.Get(), FALSE)) || FAILED(hr = Rewind(stream.Get())) ||
        FAILED(hr = Underlying(stream.Get(), &raw)))
        return hr;
    CLSID sourceClass, ownClass;
    LONG length;
    if (FAILED(hr = AfStreamRead(raw.Get(), &sourceClass, sizeof sourceClass)) ||
        FAILED(hr = persist->GetClassID(&ownClass)))
        return hr;
    if (sourceClass != ownClass)
        return E_FAIL;
    if (FAILED(hr = AfStreamRead(raw.Get(), &length, sizeof length)))
        return hr;
    return persist->Load(stream.Get());
}

HRESULT AFClone::IsEqual(IClone* other, VARIANT_BOOL* equal)
{
    if (!equal)
        return E_POINTER;
    *equal = VARIANT_FALSE;
    if (!other)
        return S_OK;
    bool same;
    HRESULT hr = ComparePersisted(static_cast<IClone*>(this), other, &same);
    if (FAILED(hr))
        return hr;
    *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT AFClone::IsIdentical(IClone* other, VARIANT_BOOL* identical)
{
    if (!identical)
        return E_POINTER;
    const bool same = other && IsSameObject(other, static_cast<IClone*>(this));
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    return same ? S_OK : S_FALSE;
}

HRESULT DeepClone(IUnknown* source, IUnknown** copy)
{
    if (!source)
        return E_INVALIDARG;
    if (!copy)
        return E_POINTER;
    // The framework saves objects through their stream form alone: a source without it could
    // not be saved, whatever other persistence it answers.
    ComPtr<IPersistStream> persist;
    HRESULT hr = source->QueryInterface(IID_IPersistStream, persist.PutVoid());
    if (FAILED(hr)) {
        if (hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IID_IPersistStream, hr);
        return E_INVALIDARG;
    }
    *copy = nullptr;
    ComPtr<IObjectStream> stream;
    if (FAILED(hr = CreateMemoryStream(nullptr, stream.Put(), TRUE)) ||
        FAILED(hr = SaveObject(source, stream.Get(), TRUE)) || FAILED(hr = Rewind(stream.Get())))
        return hr;
    return LoadObject(reinterpret_cast<void**>(copy), IID_IUnknown, stream.Get());
}

bool DeepIsEqual(IUnknown* a, IUnknown* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    bool equal;
    return SUCCEEDED(ComparePersisted(a, b, &equal)) && equal;
}
