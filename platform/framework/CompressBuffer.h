// The framework's buffer compression: the content of a memory blob stream deflated by zlib into a
// VARIANT byte array, and back.
//
// Form of the VARIANT (VT_ARRAY | VT_UI1, one dimension): the 4 bytes "TZB1", the inflated size
// as uint32 little-endian, then the zlib stream. The settings object is accepted for the callers'
// sake and not used (the default compression level serves).
#pragma once

#include "interfaces/system.h"
#include "platform/win/oleauto.h"
#include "platform/win/winbase.h"

// The largest content UncompressBuffer inflates: a hostile size field cannot make it allocate
// more.
inline constexpr ULONG c_maximumInflatedSize = 256u * 1024u * 1024u;

// E_POINTER for NULL out; E_INVALIDARG for a NULL blob or content beyond c_maximumInflatedSize.
TOVI_PLATFORM_API HRESULT CompressBuffer(IMemoryBlobStream* blob, IUnknown* settings, VARIANT* compressed);
// A new memory blob stream holding the inflated content, rewound. E_INVALIDARG for a value that
// is no byte array of this form, a size beyond the cap, or data that does not inflate to exactly
// the size recorded.
TOVI_PLATFORM_API HRESULT UncompressBuffer(const VARIANT& compressed, IUnknown* settings, IMemoryBlobStream** blob);
