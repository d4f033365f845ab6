// The blend operator object (CLSID_BlendMosaicker): an item's valid pixels are feathered into the
// working block near the edge of the item's footprint, so that items meet without a seam. The
// weight of a source pixel is its centre's distance to the footprint's edge in cells, plus half a
// cell, over the blend width, at most 1 (0 outside the footprint); where the target holds a value
// the result is weight x source + (1 - weight) x target, elsewhere the source. Weights follow map
// space, not the block, so blocks of one item read apart join without a step.
#pragma once

#include "interfaces/mosaic.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class BlendMosaicker final : public PlatformObject<BlendMosaicker, IMosaicOperator, IMosaicOperator3, IBlendMosaicker> {
public:
    // E_INVALIDARG for a count or size below 1.
    HRESULT Init(LONG bandCount, LONG width, LONG height) override;
    HRESULT put_Band(LONG band) override;
    // E_PENDING before Init; E_INVALIDARG for a target of another size than Init's or a NULL
    // array; E_NOTIMPL for a complex type.
    HRESULT Combine(LONG column, LONG row, LONG sourceWidth, LONG sourceHeight, LONG targetWidth, LONG targetHeight,
                    rstPixelType type, const void* sourcePixels, const BYTE* sourceMask, void* targetPixels,
                    BYTE* targetMask) override;
    HRESULT SetBlocks(LONG, LONG, IPixelBlock*, IPixelBlock*) override { return S_OK; }
    HRESULT put_BlendWidth(LONG width) override;
    HRESULT put_BlendType(LONG type) override;
    HRESULT SetItem(LONG width, LONG height, IEnvelope* extent, IGeometry* footprint) override;

private:
    double WeightAt(LONG x, LONG y, LONG sourceWidth, LONG sourceHeight) const;

    LONG m_bands = 0;
    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_blendWidth = 0;
    LONG m_blendType = 0;
    LONG m_itemWidth = 0;
    LONG m_itemHeight = 0;
    std::vector<double> m_weights;  // per item pixel; empty: every weight 1
};
