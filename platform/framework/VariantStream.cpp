// The stream form of a VARIANT:
//   int16 vt, then by type: nothing (VT_EMPTY, VT_NULL); the value's own little-endian bytes
//   (integers, VT_BOOL, VT_ERROR, VT_R4, VT_R8, VT_DATE, VT_CY); a text as String writes it,
//   count -1 for a NULL BSTR; an object record (VT_UNKNOWN, VT_DISPATCH).
//   VT_ARRAY | t: int16 dimension count (0 for a NULL array), per dimension 1, 2, ... its
//   uint32 element count and int32 lower bound, then the elements in storage order, each in
//   the form of t (a VT_VARIANT element as a whole stream form).
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/TextStream.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {
constexpr ULONGLONG kChunk = 1u << 30;

// Bytes of the types written as their own bytes; 0 for every other type.
size_t FixedWidth(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    default:
        return 0;
    }
}

bool IsObject(VARTYPE type) { return type == VT_UNKNOWN || type == VT_DISPATCH; }

bool IsScalarType(VARTYPE type) { return FixedWidth(type) || type == VT_BSTR || IsObject(type); }

// The element types of the platform's SAFEARRAYs.
bool IsElementType(VARTYPE type) { return (IsScalarType(type) && type != VT_CY) || type == VT_VARIANT; }

// The fewest bytes one element's form takes, to bound a count by what the stream still holds.
ULONGLONG SmallestForm(VARTYPE type)
{
    if (size_t width = FixedWidth(type))
        return width;
    switch (type) {
    case VT_BSTR:
        return sizeof(LONG);
    case VT_VARIANT:
        return sizeof(VARTYPE);
    default:
        return sizeof(GUID) + sizeof(LONG);
    }
}

HRESULT WriteVariant(IStream* stream, const VARIANT* value, BOOL clearDirty);
HRESULT ReadVariant(IStream* stream, VARIANT* value);

// One value of a scalar or element type, at slot (its place in a VARIANT or an array).
HRESULT WriteElement(IStream* stream, VARTYPE type, const void* slot, BOOL clearDirty)
{
    if (size_t width = FixedWidth(type))
        return AfStreamWrite(stream, slot, static_cast<ULONG>(width));
    if (type == VT_BSTR) {
        BSTR text = *static_cast<const BSTR*>(slot);
        return text_stream::Write(stream, text, SysStringLen(text));
    }
    if (type == VT_VARIANT)
        return WriteVariant(stream, static_cast<const VARIANT*>(slot), clearDirty);
    return SaveObject(*static_cast<IUnknown* const*>(slot), stream, clearDirty);
}

HRESULT ReadElement(IStream* stream, VARTYPE type, void* slot)
{
    if (size_t width = FixedWidth(type))
        return AfStreamRead(stream, slot, static_cast<ULONG>(width));
    if (type == VT_BSTR) {
        BString text;
        HRESULT hr = text.Read(stream);
        if (SUCCEEDED(hr))
            *static_cast<BSTR*>(slot) = text.Detach();
        return hr;
    }
    if (type == VT_VARIANT)
        return ReadVariant(stream, static_cast<VARIANT*>(slot));
    return LoadObject(static_cast<void**>(slot), IID_IUnknown, stream);
}

// Fixed-width elements move as one block, in pieces that fit a 32-bit count.
template <class Transfer>
HRESULT TransferBlock(BYTE* data, ULONGLONG bytes, Transfer transfer)
{
    for (ULONGLONG done = 0; done < bytes;) {
        ULONG piece = static_cast<ULONG>(std::min(bytes - done, kChunk));
        if (HRESULT hr = transfer(data + done, piece); FAILED(hr))
            return hr;
        done += piece;
    }
    return S_OK;
}

ULONGLONG CellCount(const std::vector<SAFEARRAYBOUND>& bounds)
{
    ULONGLONG cells = 1;
    for (const auto& bound : bounds)
        cells *= bound.cElements;
    return cells;
}

HRESULT Bounds(SAFEARRAY* array, std::vector<SAFEARRAYBOUND>* bounds)
{
    bounds->resize(SafeArrayGetDim(array));
    for (UINT dim = 1; dim <= bounds->size(); ++dim) {
        LONG lower, upper;
        HRESULT hr;
        if (FAILED(hr = SafeArrayGetLBound(array, dim, &lower)) || FAILED(hr = SafeArrayGetUBound(array, dim, &upper)))
            return hr;
        (*bounds)[dim - 1] = {static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1), lower};
    }
    return S_OK;
}

// Runs body over the array's data between SafeArrayAccessData and SafeArrayUnaccessData.
template <class Body>
HRESULT WithData(SAFEARRAY* array, Body body)
{
    void* data;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr))
        return hr;
    hr = body(static_cast<BYTE*>(data));
    SafeArrayUnaccessData(array);
    return hr;
}

HRESULT WriteElements(IStream* stream, VARTYPE type, SAFEARRAY* array, ULONGLONG cells, BOOL clearDirty)
{
    return WithData(array, [&](BYTE* data) {
        if (size_t width = FixedWidth(type))
            return TransferBlock(data, cells * width,
                                 [&](BYTE* at, ULONG bytes) { return AfStreamWrite(stream, at, bytes); });
        const size_t size = SafeArrayGetElemsize(array);
        for (ULONGLONG cell = 0; cell < cells; ++cell)
            if (HRESULT hr = WriteElement(stream, type, data + cell * size, clearDirty); FAILED(hr))
                return hr;
        return S_OK;
    });
}

HRESULT WriteArray(IStream* stream, VARTYPE vt, SAFEARRAY* array, BOOL clearDirty)
{
    const VARTYPE type = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsElementType(type))
        return DISP_E_BADVARTYPE;
    VARTYPE stored = type;
    std::vector<SAFEARRAYBOUND> bounds;
    HRESULT hr;
    // The elements are read by their declared type: an array holding another type is refused.
    if (array && (FAILED(hr = SafeArrayGetVartype(array, &stored)) || FAILED(hr = Bounds(array, &bounds))))
        return hr;
    if (stored != type)
        return DISP_E_BADVARTYPE;
    if (FAILED(hr = AfStreamWriteValue(stream, vt)) ||
        FAILED(hr = AfStreamWriteValue(stream, static_cast<USHORT>(bounds.size()))))
        return hr;
    for (const auto& bound : bounds)
        if (FAILED(hr = AfStreamWriteValue(stream, bound.cElements)) || FAILED(hr = AfStreamWriteValue(stream, bound.lLbound)))
            return hr;
    return array ? WriteElements(stream, type, array, CellCount(bounds), clearDirty) : S_OK;
}

HRESULT WriteScalar(IStream* stream, VARTYPE vt, const void* slot, BOOL clearDirty)
{
    if (vt != VT_EMPTY && vt != VT_NULL && !IsScalarType(vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = AfStreamWriteValue(stream, vt);
    if (FAILED(hr) || vt == VT_EMPTY || vt == VT_NULL)
        return hr;
    return WriteElement(stream, vt, slot, clearDirty);
}

HRESULT WriteVariant(IStream* stream, const VARIANT* value, BOOL clearDirty)
{
    if (!stream || !value)
        return E_POINTER;
    // A reference may lead back to itself.
    StreamNesting nesting;
    if (!nesting.Allowed())
        return E_FAIL;
    const VARTYPE vt = value->vt;
    if (!(vt & VT_BYREF))
        return vt & VT_ARRAY ? WriteArray(stream, vt, value->parray, clearDirty)
                             : WriteScalar(stream, vt, &value->llVal, clearDirty);
    const VARTYPE target = vt & ~VT_BYREF;
    if (!value->byref)
        return E_POINTER;
    if (target == VT_VARIANT)
        return WriteVariant(stream, value->pvarVal, clearDirty);
    return target & VT_ARRAY ? WriteArray(stream, target, *value->pparray, clearDirty)
                             : WriteScalar(stream, target, value->byref, clearDirty);
}

// The bounds of an array form, checked against the stream: every upper bound must fit 32
// bits, and the stream must still hold the smallest form of every element.
HRESULT ReadBounds(IStream* stream, VARTYPE type, std::vector<SAFEARRAYBOUND>* bounds)
{
    USHORT dims;
    ULONGLONG remaining;
    HRESULT hr;
    if (FAILED(hr = AfStreamReadValue(stream, &dims)) || FAILED(hr = AfStreamRemaining(stream, &remaining)))
        return hr;
    bounds->clear();
    if (dims == 0)  // a NULL array
        return S_OK;
    if (static_cast<ULONGLONG>(dims) * (sizeof(ULONG) + sizeof(LONG)) > remaining)
        return E_FAIL;
    bounds->resize(dims);
    const ULONGLONG smallest = SmallestForm(type);
    ULONGLONG cells = 1;
    for (auto& bound : *bounds) {
        if (FAILED(hr = AfStreamReadValue(stream, &bound.cElements)) || FAILED(hr = AfStreamReadValue(stream, &bound.lLbound)))
            return hr;
        if (static_cast<LONGLONG>(bound.lLbound) + bound.cElements - 1 > std::numeric_limits<LONG>::max())
            return E_FAIL;
        if (bound.cElements && cells > remaining / smallest / bound.cElements)
            return E_FAIL;
        cells *= bound.cElements;
    }
    // The bounds themselves were read since remaining was taken.
    if (FAILED(hr = AfStreamRemaining(stream, &remaining)))
        return hr;
    return cells * smallest > remaining ? E_FAIL : S_OK;
}

HRESULT ReadArray(IStream* stream, VARTYPE vt, SAFEARRAY** out)
{
    const VARTYPE type = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsElementType(type))
        return DISP_E_BADVARTYPE;
    std::vector<SAFEARRAYBOUND> bounds;
    HRESULT hr = ReadBounds(stream, type, &bounds);
    if (FAILED(hr) || bounds.empty())
        return hr;
    SAFEARRAY* array = SafeArrayCreate(type, static_cast<UINT>(bounds.size()), bounds.data());
    if (!array)
        return E_OUTOFMEMORY;
    const ULONGLONG cells = CellCount(bounds);
    hr = WithData(array, [&](BYTE* data) {
        if (size_t width = FixedWidth(type))
            return TransferBlock(data, cells * width,
                                 [&](BYTE* at, ULONG bytes) { return AfStreamRead(stream, at, bytes); });
        const size_t size = SafeArrayGetElemsize(array);
        for (ULONGLONG cell = 0; cell < cells; ++cell)
            if (HRESULT failed = ReadElement(stream, type, data + cell * size); FAILED(failed))
                return failed;
        return S_OK;
    });
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    *out = array;
    return S_OK;
}

HRESULT ReadVariant(IStream* stream, VARIANT* value)
{
    if (!stream || !value)
        return E_POINTER;
    StreamNesting nesting;
    if (!nesting.Allowed())
        return E_FAIL;
    VARTYPE vt;
    HRESULT hr = AfStreamReadValue(stream, &vt);
    if (FAILED(hr))
        return hr;
    VARIANT read;
    VariantInit(&read);
    if (vt & VT_ARRAY)
        hr = ReadArray(stream, vt, &read.parray);
    else if (vt != VT_EMPTY && vt != VT_NULL)
        hr = IsScalarType(vt) ? ReadElement(stream, vt, &read.llVal) : DISP_E_BADVARTYPE;
    if (FAILED(hr))
        return hr;
    read.vt = vt;
    VariantClear(value);
    *value = read;
    return S_OK;
}
}  // namespace

HRESULT AfStreamWriteVariant(IStream* stream, const VARIANT* value, BOOL clearDirty)
{
    return WriteVariant(stream, value, clearDirty);
}

HRESULT AfStreamReadVariant(IStream* stream, VARIANT* value) { return ReadVariant(stream, value); }

HRESULT AfVariantStreamForm(const VARIANT& value, std::vector<BYTE>* bytes)
{
    if (!bytes)
        return E_POINTER;
    bytes->clear();
    ComPtr<IObjectStream> stream;
    HRESULT hr = CreateMemoryStream(nullptr, stream.Put(), TRUE);
    if (SUCCEEDED(hr))
        hr = WriteVariant(stream.Get(), &value, FALSE);
    ULARGE_INTEGER size{};
    if (SUCCEEDED(hr))
        hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(hr))
        hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        const HRESULT read = AfStreamRead(stream.Get(), bytes->data(), static_cast<ULONG>(bytes->size()));
        if (FAILED(read))
            bytes->clear();
        return read;
    });
}
