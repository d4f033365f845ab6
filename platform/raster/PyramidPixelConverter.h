// The converter that a dataset keeps for pixels read from its pyramids (CLSID_PyramidPixelConverter):
// values go into the target block's pixel type as PixelConvert.h converts them, validity kept.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/PlatformObject.h"

class PyramidPixelConverter final : public PlatformObject<PyramidPixelConverter, IPixelConverter, IPersist> {
public:
    // E_POINTER for a NULL block; E_INVALIDARG for blocks of other sizes or plane counts.
    HRESULT Convert(IPixelBlock3* source, IPixelBlock3* target) override;
    HRESULT GetClassID(CLSID* clsid) override;
};
