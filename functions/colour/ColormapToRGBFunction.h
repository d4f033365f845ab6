// The colormap-to-RGB function: a single-band raster as three bands of colour components. With
// a colormap on the input, each valid pixel value is looked up in its colours (ColormapColors.h)
// and the colour's red, green and blue bytes become bands 1, 2 and 3; a colour whose 32 bits are
// all zero makes the pixel NoData. Without a colormap the value itself (its low 8 or 16 bits) goes
// into all three bands. The output is the input's description with three unsigned 8-bit bands
// and no colormap, statistics, histograms or NoData (a component equal to the input's NoData is
// no missing pixel; the masks tell which are); blocks of unsigned or signed 16-bit pixels are
// filled too, with the colour bytes unscaled. The arguments of Bind are the raster itself.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "functions/colour/ColormapColors.h"
#include "functions/colour/ColourFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class ColormapToRGBFunction final : public ColourFunction<ColormapToRGBFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ColormapToRGBFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ColormapToRGBFunction)

    // E_INVALIDARG for an argument that opens as no raster or a raster of other than one band
    // (the previous binding kept); the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // S_FALSE for a block of other than three planes, bound or not; E_PENDING before a Bind; a
    // failing input read answers its code. An input of signed 8-bit, float or complex pixels, or an
    // output other than 8- and 16-bit integers, gets the input's validity in all three masks and
    // no values.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // An argument that opens as no raster is refused (E_INVALIDARG), and the helper's current
    // description says three unsigned 8-bit bands all the same.
    HRESULT DescribeUnopened();
    // The three output planes of an 8- or 16-bit integer block from an integer input of at most
    // 32 bits: colours, or the value itself.
    void Components(colour::ReadBlocks& blocks) const;

    rstPixelType m_inputType = PT_UNKNOWN;
    colour::ColormapColors m_colors;
    // The colour of every value of an 8- or 16-bit input with a colormap.
    std::vector<std::uint32_t> m_valueColors;
};
