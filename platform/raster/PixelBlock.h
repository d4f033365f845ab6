// The platform's pixel block (CLSID_PixelBlock): one plane per band, each a SAFEARRAY of its
// pixels and a SAFEARRAY of its validity mask, both owned by the block and handed out by
// reference. The arrays are kept locked, so that a caller who destroys or resizes one through its
// reference fails instead of pulling the storage from under the block. A plane may stand on
// values shared by a reader instead (ISharedPixelBlock) until something asks for it writable; its
// own pixel array is made only when first asked for, so that a plane that is only ever shared
// never allocates (nor zeroes) storage of its own.
#pragma once

#include "interfaces/raster.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <memory>

class PixelBlock final : public PlatformObject<PixelBlock, IPixelBlock4, IPixelBlockImpl, ISharedPixelBlock> {
public:
    PixelBlock() = default;

    HRESULT get_Width(LONG* width) override;
    HRESULT get_Height(LONG* height) override;
    HRESULT get_Planes(LONG* planeCount) override;
    HRESULT get_PixelType(LONG plane, rstPixelType* pixelType) override;
    HRESULT get_PixelSize(LONG plane, LONG* bytes) override;
    HRESULT get_PixelData(LONG plane, VARIANT* pixels) override;
    HRESULT get_NoDataMask(LONG plane, VARIANT* mask) override;
    HRESULT Init(LONG planes, LONG width, LONG height, rstPixelType pixelType) override;
    HRESULT HasInvalidPixels(VARIANT_BOOL* any) override;
    HRESULT QueryPlane(LONG plane, void** pixels, BYTE** mask) override;
    HRESULT Reset() override;
    HRESULT put_AcceptsSharedPlanes(VARIANT_BOOL accepts) override;
    HRESULT get_AcceptsSharedPlanes(VARIANT_BOOL* accepts) override;
    HRESULT SharePlane(LONG plane, const void* values, IUnknown* owner) override;
    HRESULT QueryReadOnlyPlane(LONG plane, const void** pixels, const BYTE** mask) override;

private:
    struct Plane {
        SAFEARRAY* pixels = nullptr;  // NULL until first asked for: zeros until then
        SAFEARRAY* mask = nullptr;
        // Values shared by a reader, kept alive by sharedOwner, standing in for pixels' own.
        const void* shared = nullptr;
        ComPtr<IUnknown> sharedOwner;
        Plane() = default;
        Plane(const Plane&) = delete;
        Plane& operator=(const Plane&) = delete;
        ~Plane();
    };

    bool HasPlane(LONG plane) const { return plane >= 0 && plane < m_planeCount; }
    size_t PlaneBytes() const;
    // A shared plane's values copied into its own storage (made first when missing), before
    // anything may write it.
    HRESULT Unshare(Plane& plane) const;
    // Makes the plane's own zeroed pixel array when it has none.
    HRESULT OwnPixels(Plane& plane) const;
    static HRESULT MakeMask(Plane& plane, LONG width, LONG height);

    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_planeCount = 0;
    rstPixelType m_pixelType = PT_UNKNOWN;
    bool m_acceptsShared = false;
    std::unique_ptr<Plane[]> m_planes;
};
