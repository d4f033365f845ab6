// The reflectance function: the digital numbers (DN) of a multispectral image turned into
// top-of-atmosphere reflectance, band by band, with one of two coefficient sets:
//   reflectance coefficients  v = (gain x DN + bias) / sin(sun elevation)
//   radiance coefficients     v = (gain x DN + bias) x pi d^2 / (E_sun cos(90 - sun elevation))
// with d the Earth-Sun distance in astronomical units (the "SunDistance" key property, else the
// day of the year of "AcquisitionDate") and E_sun the band's solar irradiance. Every coefficient
// comes from the arguments when they give it, else from the input's key properties; the
// reflectance set is used when every band has both of its coefficients.
//
// The output is the scaled reflectance: min(v, 1) x 255 for output types up to signed 8-bit,
// min(v, 1) x 50000 + 5000 for wider ones, held to 0 .. 65535 (a NaN gives 65535) and then to
// the output type's range, integers rounded half up; or, with the albedo switch, v itself as a
// 32-bit float. The output's statistics and histograms are the input's mapped through the same
// conversion, and the band key properties of the calibration answer the values in use.
//
// Stream form: the base data, then int16 version 1 (documents from version 5 on). No
// coefficient is persisted: every Bind derives them again.
#pragma once

#include "interfaces/sensor.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/ClassIds.h"

#include <cfloat>
#include <vector>

// The conversion of one band's digital numbers, shared by the pixels and the histogram bins.
// Forced inline so that the pixel kernel's clones build it for their own instruction set.
struct ReflectanceConversion {
    double gain = 0.0;
    double bias = 0.0;
    double factor = 1.0;
    bool albedo = false;
    double scale = 255.0;
    double offset = 0.0;

    TOVI_KERNEL_INLINE double operator()(double dn) const
    {
        const double v = (gain * dn + bias) * factor;
        if (albedo)
            return v;
        const double e = (v > 1.0 ? 1.0 : v) * scale + offset;
        return e < 0.0 ? 0.0 : (e < 65535.0 ? e : 65535.0);
    }
};

class ReflectanceFunction final
    : public PixelFunction<ReflectanceFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                        IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit ReflectanceFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ReflectanceFunction)

    // Reflectance arguments, or the input raster itself (its key properties give everything, the
    // albedo switch and sun elevation of an earlier Bind stay). E_INVALIDARG for NULL or an input
    // that opens as no raster; E_FAIL for an input without key properties (it cannot be
    // calibrated, and its digital numbers are no reflectance), without a sun elevation, or
    // without a positive radiance gain or a solar irradiance for some band on the radiance path;
    // RASTER_E_NO_SUN_DISTANCE (chained) with neither "SunDistance" nor an acquisition date. Every
    // Bind starts uncalibrated; one that bound the input (the helper bound, the output scale
    // chosen) keeps the function bound to it with these arguments, also when it is refused later;
    // a failure before that leaves the binding before.
    HRESULT BindOwn(IUnknown* arguments);
    // Every Bind starts uncalibrated, also one refused before its own steps.
    void BindStarts() { m_calibrated = false; }
    // E_INVALIDARG for a NULL position or block; E_FAIL before the first Bind that bound an input;
    // E_NOTIMPL for a complex input or output; calibrated, E_INVALIDARG for a block of more planes
    // than the input has bands; the input read's failure. Uncalibrated, the input's
    // values are copied into the output type (integers keep their low-order bits, floating values
    // are truncated toward zero).
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // The gains and biases of either set (while bound to it) and the sun elevation in effect;
    // E_INVALIDARG for a band outside the input's; the base answers the rest.
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    // The base's listing, with the values of the coefficient set in use and the sun elevation;
    // S_OK for any band the base lists (an unbound function's, one outside the input's), only the
    // base's failure passes on.
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // The Earth-Sun distance in astronomical units on a day of the year.
    static double calcSunDist(short month, short day);

private:
    HRESULT ReadSunElevation(IRasterKeyProperties* keys);
    // S_FALSE when some band lacks a reflectance coefficient.
    HRESULT InitReflectanceFactors(IRasterKeyProperties* keys, IRasterFunctionArguments* arguments);
    HRESULT InitRadianceFactors(IRasterKeyProperties* keys, IReflectanceFunctionArguments* arguments);
    HRESULT ReadSunDistance(IRasterKeyProperties* keys, double* distance);
    // The gain, bias and factor of one input band from the coefficient set in use, taken afresh
    // for each plane a read converts and each histogram Bind maps.
    ReflectanceConversion InitLocalGainBiasAtcorArrays(LONG inputBand) const;
    // The output histograms and statistics mapped from the input's: S_FALSE, with a default range
    // recorded, from the first band without a usable histogram on.
    HRESULT CalcPostStatsHisto(IRasterInfo* info);
    HRESULT DeriveBandStatistics(IRasterInfo2* info, LONG band);

    double m_outputScale = 255.0;
    double m_outputOffset = 0.0;
    double m_sunElevation = DBL_MAX;
    double m_sinSunElevation = 1.0;
    short m_albedo = 0;
    std::vector<double> m_reflectanceBias;
    std::vector<double> m_reflectanceGain;
    std::vector<double> m_radianceBias;
    std::vector<double> m_radianceGain;
    std::vector<double> m_atcorFactor;
    bool m_useReflectanceCoefficients = false;
    LONG m_bandCount = 0;
    bool m_calibrated = false;
    rstPixelType m_inputPixelType = PT_UNKNOWN;
};

class ReflectanceFunctionArguments;
using ReflectanceFunctionArgumentsBase =
    TableArgumentsClass<ReflectanceFunctionArguments, ArgumentsAnswers<IReflectanceFunctionArguments2>,
                        IReflectanceFunctionArguments2>;

#define TOVI_REFLECTANCE_ARGUMENT_ROWS(X)                                                                          \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_radianceGainValues, Object, RadianceGainValues, IDoubleArray, .name = L"RadianceGainValues",               \
      .kind = ArgumentKind::Numbers)                                                                               \
    X(c_radianceBiasValues, Object, RadianceBiasValues, IDoubleArray, .name = L"RadianceBiasValues",               \
      .kind = ArgumentKind::Numbers)                                                                               \
    X(c_sunElevation, Number, SunElevation, double, .name = RasterDB::c_name_SunElevation,                         \
      .kind = ArgumentKind::Number, .defaultValue = DBL_MAX, .defaultAnswersFalse = true)                          \
    /* VARIANT_TRUE (-1) for any non-zero value; 0 and S_FALSE while none is stored. */                            \
    X(c_albedo, Flag, Albedo, short, .name = L"Albedo", .kind = ArgumentKind::Flag, .defaultAnswersFalse = true)   \
    X(c_reflectanceGainRow, Own, , , .name = L"ReflectanceGainValues", .kind = ArgumentKind::Numbers)              \
    X(c_reflectanceBiasRow, Own, , , .name = L"ReflectanceBiasValues", .kind = ArgumentKind::Numbers)

class ReflectanceFunctionArguments final : public ReflectanceFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ReflectanceFunction;
    TOVI_ARGUMENT_TABLE(TOVI_REFLECTANCE_ARGUMENT_ROWS)

    explicit ReflectanceFunctionArguments(IUnknown* outer)
        : ReflectanceFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(ReflectanceFunctionArguments)
    TOVI_CLASS_PROGID(ReflectanceFunctionArguments)
};
