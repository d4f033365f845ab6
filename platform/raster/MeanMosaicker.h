// The mean operator object (CLSID_MeanMosaicker): every valid source pixel is added to a running
// sum and count of its target pixel, per band, and the target holds the mean of the values
// combined there since Init (a value already valid in the target when its first source arrives
// counts as one of them). The mean is stored in the target's pixel type, saturated and, for
// integer types, rounded half away from zero.
#pragma once

#include "interfaces/mosaic.h"
#include "platform/win/PlatformObject.h"

#include <cstdint>
#include <vector>

class MeanMosaicker final : public PlatformObject<MeanMosaicker, IMosaicOperator> {
public:
    // E_INVALIDARG for a count or size below 1.
    HRESULT Init(LONG bandCount, LONG width, LONG height) override;
    // E_INVALIDARG outside the bands of Init.
    HRESULT put_Band(LONG band) override;
    // E_PENDING before Init; E_INVALIDARG for a target of another size than Init's or a NULL
    // array; E_NOTIMPL for a complex type.
    HRESULT Combine(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth, LONG targetHeight,
                    rstPixelType type, const void* sourcePixels, const BYTE* sourceMask, void* targetPixels,
                    BYTE* targetMask) override;

private:
    struct Accumulator {
        std::vector<double> sums;
        std::vector<std::int32_t> counts;
    };

    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_band = 0;
    std::vector<Accumulator> m_bands;
};
