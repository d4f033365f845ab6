// The NDVI function: (IR - VIS) / (IR + VIS) of a visible (red) band VIS and a near-infrared band
// IR of one raster, either as the index itself in 32-bit floats (scientific output) or scaled to
// 0 .. 200 in unsigned 8-bit with 100 standing for 0 (IndexKernels.h, ComputeNdvi).
//
// The band choice (Bind): bands named by the arguments' band names, else by their wavelengths
// within the tolerance (the lookup of BandLookup.h), else the ids given; when neither names nor
// wavelengths are given and the ids are no usable pair, the middle red and infrared wavelengths
// are looked up on a raster whose bands carry wavelengths. A band still missing fails with
// RASTER_E_BAND_NOT_FOUND under missing-band action 1, and otherwise takes the defaults for the
// band count (4 bands: 2 and 3; 7 and more: 3 and 4; else 0 and 1); an index outside the bands
// fails with RASTER_E_BAND_OUT_OF_RANGE. Both codes come with error information naming the
// function. Arguments that are a raster keep the choice of the previous Bind.
//
// An output pixel is valid where both bands are valid: the visible band's mask alone would hand
// out indexes computed from the infrared band's NoData as data.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "interfaces/bandmath.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class NDVIFunction final
    : public PixelFunction<NDVIFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                 IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit NDVIFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(NDVIFunction)

    // E_INVALIDARG for arguments that give no raster; the band choice's codes (above); the
    // helper's failure else. A failure keeps the previous binding, which Read goes on reading;
    // the bands and the output kind chosen from typed arguments before the failure stay chosen,
    // for the next Bind to a raster.
    HRESULT BindOwn(IUnknown* arguments);
    // E_NOTIMPL for a signed 8-bit or complex input or output, after the output's validity is
    // written; E_PENDING before a Bind; a failing input read answers its code, with the output
    // untouched.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // The band choice: the two-band raster (visible, infrared) of arguments.
    HRESULT CreateRaster(IUnknown* arguments, IRaster** twoBands);
    HRESULT ChooseBands(INDVIFunctionArguments3* arguments, IRaster* input);

    LONG m_visible = -1;
    LONG m_infrared = -1;
    // As the last band choice left it, and as the binding Read reads has it.
    bool m_scientific = false;
    bool m_boundScientific = false;
    rstPixelType m_inputType = PT_UNKNOWN;
    bool m_bound = false;
};

class NDVIFunctionArguments;
using NDVIFunctionArgumentsBase =
    TableArgumentsClass<NDVIFunctionArguments, ArgumentsAnswers<INDVIFunctionArguments3>, INDVIFunctionArguments3>;

// The getters answer S_OK for a stored value and S_FALSE with the default (VisibleBandID and
// InfraredBandID -1, tolerance 60.0, names NULL, wavelengths -1.0, ScientificOutput 0) otherwise,
// but get_MissingBandAction, which answers S_OK with 0. E_POINTER for NULL.
#define TOVI_NDVI_ARGUMENT_ROWS(X)                                                                                  \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                          \
    X(c_visibleBandID, Number, VisibleBandID, LONG, .name = L"VisibleBandID", .kind = ArgumentKind::Integer,        \
      .defaultValue = -1, .defaultAnswersFalse = true)                                                              \
    X(c_infraredBandID, Number, InfraredBandID, LONG, .name = L"InfraredBandID", .kind = ArgumentKind::Integer,     \
      .defaultValue = -1, .defaultAnswersFalse = true)                                                              \
    X(c_missingBandAction, Number, MissingBandAction, toviMissingBandAction, .name = L"MissingBandAction",          \
      .kind = ArgumentKind::Integer, .defaultValue = toviMissingBandBestMatch)                                      \
    X(c_tolerance, Number, WavelengthMatchTolerance, double, .name = L"WavelengthMatchTolerance",                   \
      .kind = ArgumentKind::Number, .defaultValue = c_defaultTolerance, .defaultAnswersFalse = true)                \
    X(c_visibleBandWavelength, Number, VisibleBandWavelength, double, .name = L"VisibleBandWavelength",             \
      .kind = ArgumentKind::Number, .defaultValue = c_noWavelength, .defaultAnswersFalse = true)                    \
    X(c_infraredBandWavelength, Number, InfraredBandWavelength, double, .name = L"InfraredBandWavelength",          \
      .kind = ArgumentKind::Number, .defaultValue = c_noWavelength, .defaultAnswersFalse = true)                    \
    X(c_visibleBandName, Text, VisibleBandName, LPCWSTR, .name = L"VisibleBandName", .kind = ArgumentKind::Text)    \
    X(c_infraredBandName, Text, InfraredBandName, LPCWSTR, .name = L"InfraredBandName", .kind = ArgumentKind::Text) \
    X(c_scientificOutput, Own, ScientificOutput, short, .name = L"ScientificOutput", .kind = ArgumentKind::Flag,    \
      .defaultAnswersFalse = true, .readFromJSON = false)

class NDVIFunctionArguments final : public NDVIFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_NDVIFunction;
    static constexpr double c_defaultTolerance = 60.0;
    static constexpr double c_noWavelength = -1.0;
    TOVI_ARGUMENT_TABLE(TOVI_NDVI_ARGUMENT_ROWS)

    explicit NDVIFunctionArguments(IUnknown* outer) : NDVIFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(NDVIFunctionArguments)
    TOVI_CLASS_PROGID(NDVIFunctionArguments)

    // The output flag is kept as the short it is given (VT_I2), not as a boolean: any non-zero
    // value asks for the scientific output, and the getter answers the value put.
    HRESULT get_ScientificOutput(short* value) override;
    HRESULT put_ScientificOutput(short value) override;
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
};
