/*
 * Packs a memory blob into a byte array and back with zlib. Both ways of unpacking share
 * Uncompress and differ only in the largest length they let through. That length comes from the
 * data, so it is checked against the limit and the packed size before a buffer is allocated for
 * it. NewBlob and ThrowIfFailed throw their failures, so they must be called inside a GuardedCall.
 */
#include "platform/framework/CompressBuffer.h"

#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t c_lengthBytes = sizeof(std::uint64_t);
// zlib's deflate cannot shrink data by more than this factor, so a longer length is a lie.
constexpr std::uint64_t c_largestRatio = 1032;
constexpr std::uint64_t c_largestBlob = 1ull << 30;
constexpr size_t c_foreignRatio = 64;
constexpr size_t c_smallestForeignLimit = size_t(1) << 20;
constexpr size_t c_largestForeignLimit = size_t(512) << 20;

ComPtr<IMemoryBlobStream> NewBlob()
{
    ComPtr<IMemoryBlobStream> blob;
    ThrowIfFailed(CoCreateInstance(CLSID_MemoryBlobStream, nullptr, CLSCTX_INPROC_SERVER, IID_IMemoryBlobStream,
                                   blob.PutVoid()));
    return blob;
}

}  // namespace

HRESULT CompressBuffer(IMemoryBlobStream* blob, IUnknown*, VARIANT* compressed)
{
    if (!compressed)
        return E_POINTER;
    // Emptied before the later steps can fail, so the caller may clear it after any of them; an
    // earlier content is not freed.
    VariantInit(compressed);
    if (!blob)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BYTE* data = nullptr;
        ULONG size = 0;
        ThrowIfFailed(blob->get_Memory(&data, &size));
        uLongf bound = compressBound(size);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(c_lengthBytes + bound));
        if (!array)
            return E_OUTOFMEMORY;
        auto* out = static_cast<BYTE*>(array->pvData);
        const std::uint64_t length = size;
        std::memcpy(out, &length, c_lengthBytes);
        const Bytef empty = 0;
        if (compress2(out + c_lengthBytes, &bound, data ? data : &empty, size, Z_DEFAULT_COMPRESSION) != Z_OK) {
            SafeArrayDestroy(array);
            return E_FAIL;
        }
        // The array was created for the worst case of compressBound; its count is cut to what
        // compress2 wrote, since Uncompress takes the packed size from it.
        array->rgsabound[0].cElements = static_cast<ULONG>(c_lengthBytes + bound);
        compressed->vt = VT_ARRAY | VT_UI1;
        compressed->parray = array;
        return S_OK;
    });
}

namespace {

// The blob compressed holds, refused beyond largest bytes.
HRESULT Uncompress(const VARIANT& compressed, std::uint64_t largest, IMemoryBlobStream** blob)
{
    if (!blob)
        return E_POINTER;
    *blob = nullptr;
    if (compressed.vt != (VT_ARRAY | VT_UI1) || !compressed.parray || compressed.parray->cDims != 1)
        return E_FAIL;
    const ULONG size = compressed.parray->rgsabound[0].cElements;
    if (size < c_lengthBytes)
        return E_FAIL;
    const auto* in = static_cast<const BYTE*>(compressed.parray->pvData);
    std::uint64_t length = 0;
    std::memcpy(&length, in, c_lengthBytes);
    const std::uint64_t packed = size - c_lengthBytes;
    // With 100 packed bytes a length up to 100 * 1032 + 64 = 103264 passes. packed is below 2^32,
    // so the product cannot overflow 64 bits.
    if (length > largest || length > packed * c_largestRatio + 64)
        return E_FAIL;
    return GuardedCall([&] {
        BYTE* buffer = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
        if (!buffer)
            return E_OUTOFMEMORY;
        uLongf expanded = static_cast<uLongf>(length);
        // expanded goes in as the room in buffer and comes out as the bytes written. Longer data
        // make uncompress fail; shorter data succeed there and are caught by the comparison.
        if (uncompress(buffer, &expanded, in + c_lengthBytes, static_cast<uLong>(packed)) != Z_OK ||
            expanded != length) {
            CoTaskMemFree(buffer);
            return E_FAIL;
        }
        ComPtr<IMemoryBlobStream> out = NewBlob();
        ThrowIfFailed(out->AttachToMemory(buffer, static_cast<ULONG>(length)));
        *blob = out.Detach();
        return S_OK;
    });
}

}  // namespace

HRESULT UncompressBuffer(const VARIANT& compressed, IUnknown*, IMemoryBlobStream** blob)
{
    return Uncompress(compressed, c_largestBlob, blob);
}

size_t InflatedSizeLimit(size_t compressedSize)
{
    // Comparing before multiplying keeps the product from overflowing. 1000 bytes give 64000,
    // raised to 1048576; 100000 give 6400000; anything above 8 MiB gets the full 512 MiB.
    const size_t ratioBound = compressedSize > c_largestForeignLimit / c_foreignRatio
                                  ? c_largestForeignLimit
                                  : compressedSize * c_foreignRatio;
    return std::clamp(ratioBound, c_smallestForeignLimit, c_largestForeignLimit);
}

HRESULT UncompressForeignBuffer(const VARIANT& compressed, IMemoryBlobStream** blob)
{
    const bool bytes = compressed.vt == (VT_ARRAY | VT_UI1) && compressed.parray && compressed.parray->cDims == 1;
    // The element count can be read only from an array of the right form; for others the 0 plays
    // no part, as Uncompress refuses them first.
    return Uncompress(compressed, bytes ? InflatedSizeLimit(compressed.parray->rgsabound[0].cElements) : 0, blob);
}
