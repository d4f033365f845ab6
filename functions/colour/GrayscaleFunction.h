// The grayscale function: one band, each pixel the weighted sum of the input's bands at that
// pixel. Without "ConversionParameters" the weights are 0.299, 0.587 and 0.114 for the first three
// bands and 0 for any further band; with them, weight k is element k (the default where the array
// is shorter) divided by the sum of all the weights. A pixel is valid only where every band is.
// The output keeps the input's pixel type, without colormap, statistics or histograms; integer
// outputs take the sum rounded half up through their intermediate integer (integer_store, no
// clamping).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on);
// the weights live in the arguments, which persist through their base alone.
#pragma once

#include "functions/colour/ColormapToRGBFunction.h"
#include "interfaces/colour.h"
#include "model/ArgumentTable.h"

class GrayscaleFunction final : public ColourFunction<GrayscaleFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit GrayscaleFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(GrayscaleFunction)

    // E_INVALIDARG for arguments without IGrayscaleFunctionArguments, a "Raster" that opens as no
    // raster, or parameters whose weights sum to 0 (or not to a number); the helper's failure else.
    // The parameters are held as the arguments hold them: a later change of that array shows in
    // the next Read.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind refused once the helper was asked for the new input leaves the function unbound: the
    // helper may hold that input, which reads would take with the bands and weights before.
    void BindStarts() { m_helperAsked = false; }
    FailedBind FailedBindPolicy() const { return m_helperAsked ? FailedBind::Unbinds : FailedBind::KeepsBinding; }
    // S_FALSE for a block without planes (of a block of more, the first plane is the grey one and
    // the others are left as they are); E_FAIL for a signed 8-bit or complex output,
    // E_NOTIMPL for such an input, after the input is read and the block's validity set, with no
    // value written; E_INVALIDARG when the parameters have been changed to weights that sum to 0;
    // E_PENDING before a Bind.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    ComPtr<IDoubleArray> m_parameters;
    LONG m_inputBands = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
    bool m_helperAsked = false;
};

class GrayscaleFunctionArguments;
using GrayscaleFunctionArgumentsBase =
    TableArgumentsClass<GrayscaleFunctionArguments, ArgumentsAnswers<IGrayscaleFunctionArguments>,
                        IGrayscaleFunctionArguments>;

#define TOVI_GRAYSCALE_ARGUMENT_ROWS(X)                                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    /* NULL with S_FALSE when none is stored. */                                                                   \
    X(c_parameters, Object, ConversionParameters, IDoubleArray, .name = L"ConversionParameters",                   \
      .kind = ArgumentKind::Numbers)

class GrayscaleFunctionArguments final : public GrayscaleFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_GrayscaleFunction;
    TOVI_ARGUMENT_TABLE(TOVI_GRAYSCALE_ARGUMENT_ROWS)

    explicit GrayscaleFunctionArguments(IUnknown* outer) : GrayscaleFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(GrayscaleFunctionArguments)
    TOVI_CLASS_PROGID(GrayscaleFunctionArguments)
};
