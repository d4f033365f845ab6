#include "platform/framework/CompressBuffer.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/win/oleauto.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

constexpr BYTE c_magic[4] = {'T', 'Z', 'B', '1'};
constexpr size_t c_headerSize = 8;

// The bytes of a one-dimensional byte array, or false.
bool BytesOf(const VARIANT& value, const BYTE** bytes, size_t* size)
{
    if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return false;
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) ||
        FAILED(SafeArrayAccessData(value.parray, &data)))
        return false;
    SafeArrayUnaccessData(value.parray);
    *bytes = static_cast<const BYTE*>(data);
    *size = upper >= lower ? static_cast<size_t>(upper - lower + 1) : 0;
    return true;
}

}  // namespace

HRESULT CompressBuffer(IMemoryBlobStream* blob, IUnknown* settings, VARIANT* compressed)
{
    if (!compressed)
        return E_POINTER;
    if (!blob)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BYTE* content = nullptr;
        ULONG size = 0;
        ThrowIfFailed(blob->get_Memory(&content, &size));
        if (size > c_maximumInflatedSize)
            return E_INVALIDARG;
        uLongf packedSize = compressBound(size);
        std::vector<BYTE> packed(c_headerSize + packedSize);
        if (compress(packed.data() + c_headerSize, &packedSize, content ? content : packed.data(), size) != Z_OK)
            return E_FAIL;
        std::memcpy(packed.data(), c_magic, 4);
        for (int i = 0; i < 4; ++i)
            packed[4 + i] = static_cast<BYTE>(size >> (8 * i));
        const size_t total = c_headerSize + packedSize;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(total));
        if (!array)
            return E_OUTOFMEMORY;
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::memcpy(data, packed.data(), total);
        SafeArrayUnaccessData(array);
        VariantClear(compressed);
        compressed->vt = VT_ARRAY | VT_UI1;
        compressed->parray = array;
        return S_OK;
    });
}

HRESULT UncompressBuffer(const VARIANT& compressed, IUnknown* settings, IMemoryBlobStream** blob)
{
    if (!blob)
        return E_POINTER;
    *blob = nullptr;
    const BYTE* bytes = nullptr;
    size_t size = 0;
    if (!BytesOf(compressed, &bytes, &size) || size < c_headerSize || std::memcmp(bytes, c_magic, 4) != 0)
        return E_INVALIDARG;
    ULONG inflated = 0;
    for (int i = 0; i < 4; ++i)
        inflated |= static_cast<ULONG>(bytes[4 + i]) << (8 * i);
    if (inflated > c_maximumInflatedSize)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BYTE* content = static_cast<BYTE*>(CoTaskMemAlloc(inflated ? inflated : 1));
        if (!content)
            return E_OUTOFMEMORY;
        uLongf produced = inflated;
        const int result = uncompress(content, &produced, bytes + c_headerSize, static_cast<uLong>(size - c_headerSize));
        ComPtr<IMemoryBlobStream> made;
        HRESULT hr = CreateRunningObject(CLSID_MemoryBlobStream, IidOf<IMemoryBlobStream>::value, made.PutVoid());
        if (FAILED(hr) || result != Z_OK || produced != inflated) {
            CoTaskMemFree(content);
            return FAILED(hr) ? hr : E_INVALIDARG;
        }
        ThrowIfFailed(made->AttachToMemory(content, inflated));
        *blob = made.Detach();
        return S_OK;
    });
}
