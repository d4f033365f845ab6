// The speckle function: its input filtered by the raster core's speckle filter (Lee, enhanced
// Lee, Frost or Kuan, with the noise model, variance and means, number of looks and damping of
// the arguments) over a square window of 3, 5, 7, 9 or 11 pixels (FilterSize 0 to 4). A numeric
// argument out of its range takes its default: a noise variance, multiplicative mean or number
// of looks of 0 or less, an additive mean or damping factor below 0. NaN passes unchanged.
//
// Bind refuses (E_INVALIDARG) a FilterSize outside 0 .. 4, and the filter types and noise models
// the filter does not know; refused so, it leaves the function unbound (PixelFilterFunction.h).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5
// on); the arguments persist through their base alone.
#pragma once

#include "functions/enhance/PixelFilterFunction.h"
#include "model/ArgumentTable.h"

class SpeckleFunction final
    : public PixelFilterFunction<SpeckleFunction,
                                 Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};
    // The kernel side of each FilterSize.
    static constexpr LONG sc_FilterSizes[] = {3, 5, 7, 9, 11};

    explicit SpeckleFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SpeckleFunction)

    HRESULT BindOwn(IUnknown* arguments);

private:
    void ReadParameters(ISpeckleFunctionArguments* arguments);
    HRESULT CreateFilter();

    toviSpeckleFilterType m_filterType = toviSpeckleLee;
    toviSpeckleFilterKernel m_filterSize = toviSpeckle3x3;
    toviSpeckleNoiseModel m_noiseModel = toviSpeckleMultiplicative;
    double m_noiseVariance = 0.25;
    double m_additiveNoiseMean = 0.0;
    double m_multiplicativeNoiseMean = 1.0;
    LONG m_looks = 1;
    double m_dampFactor = 1.0;
};

class SpeckleFunctionArguments;
using SpeckleFunctionArgumentsBase =
    TableArgumentsClass<SpeckleFunctionArguments,
                        Answers<IRasterFunctionArguments, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                IXMLVersionSupport, ISpeckleFunctionArguments>,
                        ISpeckleFunctionArguments>;

#define TOVI_SPECKLE_ARGUMENT_ROWS(X)                                                                                  \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                             \
    X(c_filterType, Number, FilterType, toviSpeckleFilterType, .name = L"FilterType", .kind = ArgumentKind::Integer)   \
    X(c_filterSize, Number, FilterSize, toviSpeckleFilterKernel, .name = L"FilterSize",                                \
      .kind = ArgumentKind::Integer)                                                                                   \
    X(c_speckleNoiseModel, Number, NoiseModel, toviSpeckleNoiseModel, .name = L"NoiseModel",                           \
      .kind = ArgumentKind::Integer)                                                                                   \
    X(c_noiseVar, Number, NoiseVariance, double, .name = L"NoiseVar", .kind = ArgumentKind::Number,                    \
      .defaultValue = 0.25)                                                                                            \
    X(c_additiveNoiseMean, Number, AdditiveNoiseMean, double, .name = L"AdditiveNoiseMean",                            \
      .kind = ArgumentKind::Number)                                                                                    \
    X(c_multiplicativeNoiseMean, Number, MultiplicativeNoiseMean, double, .name = L"MultiplicativeNoiseMean",          \
      .kind = ArgumentKind::Number, .defaultValue = 1.0)                                                               \
    X(c_nLooks, Number, NLooks, LONG, .name = L"NLooks", .kind = ArgumentKind::Integer, .defaultValue = 1)             \
    X(c_dampFactor, Number, DampFactor, double, .name = L"DampFactor", .kind = ArgumentKind::Number,                   \
      .defaultValue = 1.0)

class SpeckleFunctionArguments final : public SpeckleFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SpeckleFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SPECKLE_ARGUMENT_ROWS)

    explicit SpeckleFunctionArguments(IUnknown* outer) : SpeckleFunctionArgumentsBase(outer, toviGravonVersion5) {}
    TOVI_CLASS_IDENTITY(SpeckleFunctionArguments)
    TOVI_CLASS_PROGID(SpeckleFunctionArguments)
};
