// The colour-space conversion function: a three-band raster converted between RGB and HSV block
// by block (ColorspaceKernels.h), in the direction of the arguments' "ConversionType" (0 RGB to
// HSV, 1 HSV to RGB) taken at Bind. A pixel is valid where all three input bands are. The output
// keeps the input's bands, extent, cell size and spatial reference as unsigned 8-bit, without
// NoData (its masks say which pixels are valid; ColourFunction::DropInputNoData), colormap,
// statistics or histograms. An optional "Resampling" integer other than 0 turns on the helper's
// resampling for an input whose geodata transformation is not the identity.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on);
// the arguments persist through their base alone.
#pragma once

#include "functions/colour/ColormapToRGBFunction.h"
#include "interfaces/colour.h"
#include "model/ArgumentTable.h"

class ColorspaceConversionFunction final : public ColourFunction<ColorspaceConversionFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ColorspaceConversionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ColorspaceConversionFunction)

    // E_INVALIDARG for arguments without IColorspaceConversionFunctionArguments, or a "Raster" that
    // opens as no raster or has other than three bands; E_POINTER, after the query's debug line,
    // for arguments without IRasterFunctionArguments, or a raster without IRaster2 when
    // "Resampling" asks; the helper's failure else. A refused Bind leaves the function unbound.
    HRESULT BindOwn(IUnknown* arguments);
    // The helper reads a refused input already and the direction is the refused Bind's: reads wait
    // for the next Bind that succeeds.
    FailedBind FailedBindPolicy() const { return FailedBind::Unbinds; }
    // S_FALSE for a block of other than three planes; E_NOTIMPL for a pixel type the kernels do not
    // take; E_FAIL for a hue out of range (ColorspaceKernels.h); E_PENDING before a Bind. A
    // conversion type other than 0 and 1 gives the block its validity and leaves its pixels. The
    // validity is built in the first plane's mask before the conversion runs and reaches the
    // other two planes only when it succeeds.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    toviColorspaceConversionType m_conversion = toviColorspaceRGBToHSV;
    rstPixelType m_inputType = PT_UNKNOWN;
};

class ColorspaceConversionFunctionArguments;
using ColorspaceConversionFunctionArgumentsBase =
    TableArgumentsClass<ColorspaceConversionFunctionArguments, ArgumentsAnswers<IColorspaceConversionFunctionArguments>,
                        IColorspaceConversionFunctionArguments>;

#define TOVI_COLORSPACE_CONVERSION_ARGUMENT_ROWS(X)                                                                \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    /* Any value is stored. */                                                                                     \
    X(c_conversionType, Number, ConversionType, toviColorspaceConversionType, .name = L"ConversionType",           \
      .kind = ArgumentKind::Integer, .defaultValue = toviColorspaceRGBToHSV)                                       \
    /* Any value is stored; Bind heeds an integer alone. */                                                        \
    X(c_resampling, Own, , , .name = L"Resampling", .kind = ArgumentKind::Value, .resolves = false,                \
      .readFromJSON = false)

class ColorspaceConversionFunctionArguments final : public ColorspaceConversionFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ColorspaceConversionFunction;
    TOVI_ARGUMENT_TABLE(TOVI_COLORSPACE_CONVERSION_ARGUMENT_ROWS)

    explicit ColorspaceConversionFunctionArguments(IUnknown* outer)
        : ColorspaceConversionFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ColorspaceConversionFunctionArguments)
    TOVI_CLASS_PROGID(ColorspaceConversionFunctionArguments)
};
