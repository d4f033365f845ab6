// Compressed copies of memory blobs as VARIANTs, for objects that persist large inner streams in
// little space. The VARIANT is a one-dimensional VT_ARRAY | VT_UI1 of an 8-byte little-endian
// length of the blob's bytes followed by their zlib stream.
#pragma once

#include "interfaces/system.h"
#include "platform/win/oleauto.h"

#include <cstddef>

// The content of blob compressed into *compressed. compressor is accepted and not used.
// E_POINTER for a NULL out-pointer, E_INVALIDARG for a NULL blob.
TOVI_PLATFORM_API HRESULT CompressBuffer(IMemoryBlobStream* blob, IUnknown* compressor, VARIANT* compressed);

// A new memory blob, rewound, holding what compressed held. A VARIANT that is no such array, a
// length that the data could not expand to (zlib expands at most about 1032 times) or beyond
// 1 GiB, or data that do not expand to exactly the length given, is E_FAIL before any buffer of
// that length is allocated or after it is freed again.
TOVI_PLATFORM_API HRESULT UncompressBuffer(const VARIANT& compressed, IUnknown* compressor, IMemoryBlobStream** blob);

// The most that compressed bytes of others may inflate to: saved objects and models compress about
// twelvefold, so 64 times the compressed size, at least 1 MB (small data may compress better) and
// at most 512 MB. Beyond it the bytes are a bomb, not a record.
TOVI_PLATFORM_API size_t InflatedSizeLimit(size_t compressedSize);

// UncompressBuffer for compressed bytes of others: also E_FAIL, before anything is allocated or
// inflated, for a length beyond InflatedSizeLimit of the compressed bytes.
TOVI_PLATFORM_API HRESULT UncompressForeignBuffer(const VARIANT& compressed, IMemoryBlobStream** blob);
