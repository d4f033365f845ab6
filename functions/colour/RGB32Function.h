// The RGB32 function: colour packed into one band of unsigned 32-bit pixels, blue in bits 0-7,
// green 8-15, red 16-23 and 0xFF in 24-31. Its input is either three or four unsigned 8-bit bands
// (red, green, blue; a fourth band is ignored), valid where the first three are, or one band of
// 8- or 16-bit integers whose values are packed through the input's colormap (each colour keeping
// its own top byte, so that a colour of 0 packs to 0, which unpacks as NoData) or, without one,
// as grey (the value's low byte in all three colours). The output description carries an RGB32
// pixel resampler and no colormap, statistics or histograms. The arguments of Bind are the raster
// itself.
//
// Stream form: int16 version 1 alone (documents from version 4 on); not even the base data.
#pragma once

#include "functions/colour/ColormapToRGBFunction.h"

class RGB32Function final
    : public ColourFunction<RGB32Function, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                   IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr HRESULT c_initFailure = E_FAIL;

    explicit RGB32Function(IUnknown* outer) : ColourFunction(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(RGB32Function)

    // E_INVALIDARG for an argument that opens as no raster, one of 2 or more than 4 bands, or of 3
    // or 4 bands that are not unsigned 8-bit; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // S_FALSE for a block without planes; E_NOTIMPL, the block untouched, for a block that
    // is not unsigned 32-bit; E_PENDING before a Bind. A single input band of other than 8- or
    // 16-bit integers gives the block its validity and no values.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // The output is always unsigned 32-bit: S_FALSE, nothing changed.
    HRESULT put_PixelType(rstPixelType) override { return S_FALSE; }

    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT Load(IStream* stream) override;

private:
    LONG m_inputBands = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
    // The packed pixel of every value of a single 8- or 16-bit band.
    std::vector<std::uint32_t> m_packedValues;
};
