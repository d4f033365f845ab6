// The platform's pixel block (CLSID_PixelBlock): one plane per band, each a SAFEARRAY of its
// pixels and a SAFEARRAY of its validity mask, both owned by the block and handed out by
// reference. The arrays are kept locked, so that a caller who destroys or resizes one through its
// reference fails instead of pulling the storage from under the block.
#pragma once

#include "interfaces/raster.h"
#include "platform/win/PlatformObject.h"

#include <memory>

class PixelBlock final : public PlatformObject<PixelBlock, IPixelBlock4, IPixelBlockImpl> {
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

private:
    struct Plane {
        SAFEARRAY* pixels = nullptr;
        SAFEARRAY* mask = nullptr;
        Plane() = default;
        Plane(const Plane&) = delete;
        Plane& operator=(const Plane&) = delete;
        ~Plane();
    };

    bool HasPlane(LONG plane) const { return plane >= 0 && plane < m_planeCount; }
    static HRESULT MakePlane(Plane& plane, LONG width, LONG height, rstPixelType pixelType);

    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_planeCount = 0;
    rstPixelType m_pixelType = PT_UNKNOWN;
    std::unique_ptr<Plane[]> m_planes;
};
