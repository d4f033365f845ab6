// The RGB32-to-RGB function: one band of packed unsigned 32-bit pixels (blue bits 0-7, green
// 8-15, red 16-23) as three bands red, green, blue; a pixel whose top byte is 0 is NoData in all
// three. The output is described as three unsigned 8-bit bands (the input's colormap, statistics
// and histograms stay); blocks of 16- and 32-bit integers and of floats are filled too, with the
// bytes unscaled. Every band reports the key property DatasetTag "MS". The arguments of Bind are
// the raster itself.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "functions/colour/ColormapToRGBFunction.h"

class RGB32ToRGBFunction final : public ColourFunction<RGB32ToRGBFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr HRESULT c_initFailure = E_FAIL;

    explicit RGB32ToRGBFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RGB32ToRGBFunction)

    // E_INVALIDARG for an argument that opens as no raster or is not one band of unsigned 32-bit
    // pixels; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // S_FALSE for a block of other than three planes; E_PENDING before a Bind. A block of signed
    // 8-bit, unsigned 32-bit or complex pixels gets the masks and no values.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // DatasetTag (in any case) is "MS" for every band; every other name is the base's.
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    // The base's lists, a DatasetTag with a value there answering "MS".
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;
};
