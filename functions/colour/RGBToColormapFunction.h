// The RGB-to-colormap function: three unsigned 8-bit bands (red, green, blue) as one band of
// palette indices with the palette as its colormap. Bind builds a palette of at most 255 colours
// from the whole input (ColormapGenerator.h: exact when the colours fit, median cut otherwise);
// Read gives each pixel valid in all three bands the index of its colour. Index 255 is NoData: a
// pixel invalid in any band, or whose colour the palette has no entry for (a colour that was not
// in the input at Bind), reads as 255 and invalid. The arguments of Bind are the raster itself.
//
// Stream form: the base data, then int16 version 1 (documents from version 5 on).
#pragma once

#include "functions/colour/ColormapGenerator.h"
#include "functions/colour/ColormapToRGBFunction.h"

class RGBToColormapFunction final : public ColourFunction<RGBToColormapFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit RGBToColormapFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RGBToColormapFunction)

    // E_INVALIDARG for an argument that opens as no raster or is not three unsigned 8-bit bands;
    // the helper's and the palette's failures else. A failure keeps the previous binding.
    HRESULT BindOwn(IUnknown* arguments);
    // S_FALSE for a block of other than one plane; E_PENDING before a Bind. A block that is not
    // unsigned 8-bit gets its validity and no values.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    static constexpr BYTE c_noDataIndex = 255;

    CColormapGenerator m_generator{255};
};
