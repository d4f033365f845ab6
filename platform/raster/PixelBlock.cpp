/*
 * Holds the pixels and validity masks of a raster block, plane by plane. Init fixes the dimensions
 * and makes the masks, and until it succeeds there are no planes, so every plane index is refused.
 * Requests for writable pixels go through Unshare, which makes the plane's own array and copies in
 * any values borrowed through SharePlane. QueryReadOnlyPlane hands out borrowed values directly.
 * Masks are never borrowed, so they need no such step.
 */
#include "platform/raster/PixelBlock.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformClass.h"

#include <cstring>
#include <limits>

TOVI_PLATFORM_CLASS(CLSID_PixelBlock, PixelBlock)

namespace {

SAFEARRAY* CreateLocked(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds)
{
    SAFEARRAY* array = SafeArrayCreate(type, dims, bounds);
    if (array)
        SafeArrayLock(array);
    return array;
}

void DestroyLocked(SAFEARRAY* array)
{
    if (!array)
        return;
    // SafeArrayDestroy refuses a locked array, so without this unlock the storage would leak.
    SafeArrayUnlock(array);
    SafeArrayDestroy(array);
}

// Bits run on across rows without padding, rounded up to whole bytes at the end: 10 by 3 is 30
// pixels, and (30 + 7) / 8 gives 4 bytes.
size_t MaskBytes(LONG width, LONG height) { return (static_cast<size_t>(width) * static_cast<size_t>(height) + 7) / 8; }

// The block's own array handed out by reference: the caller's VARIANT never owns it.
void ReferTo(SAFEARRAY*& array, VARIANT* out)
{
    // The VARIANT refers to the plane's own pointer, so it must not be used after Init replaces
    // the planes or the block is gone.
    VARTYPE element = VT_EMPTY;
    SafeArrayGetVartype(array, &element);
    out->vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | element);
    out->pparray = &array;
}

}  // namespace

// Either array may be NULL here, when pixels were never asked for or creation failed. Shared
// values are not freed, only their owner is released.
PixelBlock::Plane::~Plane()
{
    DestroyLocked(pixels);
    DestroyLocked(mask);
}

HRESULT PixelBlock::MakeMask(Plane& plane, LONG width, LONG height)
{
    SAFEARRAYBOUND maskBound = {static_cast<ULONG>(MaskBytes(width, height)), 0};
    plane.mask = CreateLocked(VT_UI1, 1, &maskBound);
    if (!plane.mask)
        return E_OUTOFMEMORY;
    // Every pixel starts valid. The spare bits are set too, such as the last two of the 32 bits
    // for 30 pixels.
    std::memset(plane.mask->pvData, 0xFF, maskBound.cElements);
    return S_OK;
}

HRESULT PixelBlock::OwnPixels(Plane& plane) const
{
    if (plane.pixels)
        return S_OK;
    // The row bound counts components, not pixels, so a row of 100 complex pixels takes 200
    // elements.
    return VisitPixelType(m_pixelType, [&](auto tag) -> HRESULT {
        using Tag = decltype(tag);
        // Dimension 1, the fastest, runs along a row; dimension 2 down the rows.
        SAFEARRAYBOUND pixelBounds[2] = {{static_cast<ULONG>(m_width) * Tag::components, 0},
                                         {static_cast<ULONG>(m_height), 0}};
        plane.pixels = CreateLocked(Tag::vt, 2, pixelBounds);
        return plane.pixels ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT PixelBlock::get_Width(LONG* width)
{
    if (!width)
        return E_POINTER;
    *width = m_width;
    return S_OK;
}

HRESULT PixelBlock::get_Height(LONG* height)
{
    if (!height)
        return E_POINTER;
    *height = m_height;
    return S_OK;
}

HRESULT PixelBlock::get_Planes(LONG* planeCount)
{
    if (!planeCount)
        return E_POINTER;
    *planeCount = m_planeCount;
    return S_OK;
}

HRESULT PixelBlock::get_PixelType(LONG plane, rstPixelType* pixelType)
{
    if (!pixelType)
        return E_POINTER;
    if (!HasPlane(plane))
        return E_INVALIDARG;
    *pixelType = m_pixelType;
    return S_OK;
}

HRESULT PixelBlock::get_PixelSize(LONG plane, LONG* bytes)
{
    if (!bytes)
        return E_POINTER;
    if (!HasPlane(plane))
        return E_INVALIDARG;
    *bytes = PixelSize(m_pixelType);
    return S_OK;
}

HRESULT PixelBlock::get_PixelData(LONG plane, VARIANT* pixels)
{
    if (!pixels)
        return E_POINTER;
    if (!HasPlane(plane))
        return E_INVALIDARG;
    // The caller may write through the reference, so borrowed values are copied first and the
    // reader's storage stays unchanged.
    HRESULT hr = Unshare(m_planes[plane]);
    if (FAILED(hr))
        return hr;
    ReferTo(m_planes[plane].pixels, pixels);
    return S_OK;
}

HRESULT PixelBlock::get_NoDataMask(LONG plane, VARIANT* mask)
{
    if (!mask)
        return E_POINTER;
    if (!HasPlane(plane))
        return E_INVALIDARG;
    ReferTo(m_planes[plane].mask, mask);
    return S_OK;
}

HRESULT PixelBlock::Init(LONG planes, LONG width, LONG height, rstPixelType pixelType)
{
    // Multiplied in 64 bits because the product can overflow a LONG: 50000 by 50000 is
    // 2,500,000,000 and is refused. Other methods rely on the pixel count fitting a LONG.
    const auto pixels = static_cast<long long>(width) * height;
    if (planes < 1 || width < 1 || height < 1 || pixels > std::numeric_limits<LONG>::max() ||
        !IsValidPixelType(pixelType))
        return E_INVALIDARG;
    return GuardedCall([&] {
        // The new planes are built aside, so running out of memory leaves the old planes and their
        // dimensions intact and consistent.
        auto made = std::make_unique<Plane[]>(static_cast<size_t>(planes));
        for (LONG p = 0; p < planes; ++p)
            ThrowIfFailed(MakeMask(made[p], width, height));
        // Destroys the previous planes, which ends every pointer and reference handed out for
        // them.
        m_planes = std::move(made);
        m_planeCount = planes;
        m_width = width;
        m_height = height;
        m_pixelType = pixelType;
        return S_OK;
    });
}

HRESULT PixelBlock::HasInvalidPixels(VARIANT_BOOL* any)
{
    if (!any)
        return E_POINTER;
    bool invalid = false;
    // Stops at the first plane with an invalid pixel; a block without planes reports none.
    for (LONG p = 0; p < m_planeCount && !invalid; ++p)
        invalid = BitMask(this, p).CountValidBits() < m_width * m_height;
    *any = invalid ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT PixelBlock::QueryPlane(LONG plane, void** pixels, BYTE** mask)
{
    if (!HasPlane(plane))
        return E_INVALIDARG;
    // A caller that wants only the mask passes NULL for pixels, and the plane then stays shared or
    // unallocated.
    if (pixels) {
        HRESULT hr = Unshare(m_planes[plane]);
        if (FAILED(hr))
            return hr;
        *pixels = m_planes[plane].pixels->pvData;
    }
    if (mask)
        *mask = static_cast<BYTE*>(m_planes[plane].mask->pvData);
    return S_OK;
}

HRESULT PixelBlock::Reset()
{
    for (LONG p = 0; p < m_planeCount; ++p) {
        Plane& plane = m_planes[p];
        // Borrowed values are let go without copying. A plane without its own array needs no
        // clearing, since OwnPixels will make it zeroed.
        plane.shared = nullptr;
        plane.sharedOwner = nullptr;
        if (plane.pixels)
            std::memset(plane.pixels->pvData, 0, PlaneBytes());
        std::memset(plane.mask->pvData, 0xFF, MaskBytes(m_width, m_height));
    }
    return S_OK;
}

HRESULT PixelBlock::put_AcceptsSharedPlanes(VARIANT_BOOL accepts)
{
    m_acceptsShared = accepts != VARIANT_FALSE;
    HRESULT hr = S_OK;
    // Turning sharing off copies every borrowed plane at once. If one copy fails, the loop stops
    // with sharing already off, and the remaining planes still stand on their borrowed values.
    for (LONG p = 0; !m_acceptsShared && p < m_planeCount && SUCCEEDED(hr); ++p)
        hr = Unshare(m_planes[p]);
    return hr;
}

HRESULT PixelBlock::get_AcceptsSharedPlanes(VARIANT_BOOL* accepts)
{
    if (!accepts)
        return E_POINTER;
    *accepts = m_acceptsShared ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT PixelBlock::SharePlane(LONG plane, const void* values, IUnknown* owner)
{
    if (!HasPlane(plane) || (values && !owner))
        return E_INVALIDARG;
    // S_FALSE means that nothing was taken and the plane is unchanged.
    if (!m_acceptsShared)
        return S_FALSE;
    // No size is passed, so values must hold PlaneBytes() bytes in the block's pixel type, as
    // Unshare copies that many. NULL values end the sharing and bring back the plane's own pixels,
    // without copying the borrowed ones.
    m_planes[plane].shared = values;
    m_planes[plane].sharedOwner = values ? ComPtr<IUnknown>(owner) : nullptr;
    return S_OK;
}

HRESULT PixelBlock::QueryReadOnlyPlane(LONG plane, const void** pixels, const BYTE** mask)
{
    if (!HasPlane(plane))
        return E_INVALIDARG;
    Plane& found = m_planes[plane];
    if (pixels) {
        // A shared plane needs no array of its own here. Its pointer is assured only while the
        // sharing lasts: a request for writable pixels, Reset or another SharePlane releases the
        // owner.
        HRESULT hr = found.shared ? S_OK : OwnPixels(found);
        if (FAILED(hr))
            return hr;
        *pixels = found.shared ? found.shared : found.pixels->pvData;
    }
    if (mask)
        *mask = static_cast<const BYTE*>(found.mask->pvData);
    return S_OK;
}

size_t PixelBlock::PlaneBytes() const
{
    // Widened before multiplying, since the byte count can exceed a LONG even when the pixel count
    // fits: 20000 by 20000 pixels of 8 bytes is 3,200,000,000.
    return static_cast<size_t>(m_width) * m_height * PixelSize(m_pixelType);
}

HRESULT PixelBlock::Unshare(Plane& plane) const
{
    // The array is made before the sharing is touched, so if memory runs out the plane can still
    // be read from its borrowed values.
    HRESULT hr = OwnPixels(plane);
    if (FAILED(hr) || !plane.shared)
        return hr;
    // The copy must come before the owner is released, as the owner is what keeps the borrowed
    // values alive.
    std::memcpy(plane.pixels->pvData, plane.shared, PlaneBytes());
    plane.shared = nullptr;
    plane.sharedOwner = nullptr;
    return S_OK;
}
