// The excluded-area function: its input passes through with NoData made of the pixels of areas
// to be excluded; values are never changed.
//
// Colour mode (the default): the first three bands are red, green and blue (two bands: blue is
// the second); a pixel stays valid only when none of its six colour excesses (red, green, blue,
// cyan, magenta, yellow: a band less the mean of the other two, or the reverse) exceeds its
// threshold less half the value range, and its brightness (the mean of the three) lies between
// the black and white thresholds. One band: only black <= value <= white. The verdict applies to
// every band. Thresholds are on an 8-bit scale and scaled by (2^PixelBitDepth - 1) / 255.
//
// Histogram mode (both histogram thresholds 0 or more): each band keeps the values between the
// lower edges of the bins where the low percentage of its pixels is reached from the bottom and
// the high percentage from the top; a band without a histogram keeps 0 .. 2^PixelBitDepth - 1.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <cfloat>

class ExcludedAreaFunction final
    : public FunctionClass<ExcludedAreaFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ExcludedAreaFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ExcludedAreaFunction)

    // E_INVALIDARG for arguments without IExcludedAreaFunctionArguments, a raster that does not
    // open, or a PixelBitDepth outside 1 .. 31 (the value range must fit 32 bits); the helper's
    // failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // The helper's failure as it comes; in the histogram mode, E_POINTER for an input that is no
    // band collection, or whose bands or histograms lack their implementation (with the query's
    // debug line, which the band collection writes in every mode unless it refused plainly); then
    // the block's failure to lend its planes.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    struct Cuts {
        double low;
        double high;
    };
    // The cuts of each band from its histogram; asked is the answer of the query for bands.
    std::vector<Cuts> HistogramCuts(IRasterBandCollection* bands, HRESULT asked, LONG planes) const;

    enum Threshold { White, Black, Red, Green, Blue, Cyan, Magenta, Yellow, ColourCount };
    double m_thresholds[ColourCount];
    double m_lowHistogram = -1.0;
    double m_highHistogram = -1.0;
    double m_maximumValue = 255.0;
};

class ExcludedAreaFunctionArguments;
using ExcludedAreaFunctionArgumentsBase =
    TableArgumentsClass<ExcludedAreaFunctionArguments,
                        Answers<IExcludedAreaFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IExcludedAreaFunctionArguments>;

#define TOVI_EXCLUDED_AREA_ARGUMENT_ROWS(X)                                                                \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                 \
    X(c_white, Number, WhiteThreshold, double, .name = L"WhiteThreshold", .kind = ArgumentKind::Number,    \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_black, Number, BlackThreshold, double, .name = L"BlackThreshold", .kind = ArgumentKind::Number,    \
      .defaultValue = -DBL_MAX)                                                                            \
    X(c_red, Number, RedThreshold, double, .name = L"RedThreshold", .kind = ArgumentKind::Number,          \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_green, Number, GreenThreshold, double, .name = L"GreenThreshold", .kind = ArgumentKind::Number,    \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_blue, Number, BlueThreshold, double, .name = L"BlueThreshold", .kind = ArgumentKind::Number,       \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_cyan, Number, CyanThreshold, double, .name = L"CyanThreshold", .kind = ArgumentKind::Number,       \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_magita, Number, MagitaThreshold, double, .name = L"MagitaThreshold", .kind = ArgumentKind::Number, \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_yellow, Number, YellowThreshold, double, .name = L"YellowThreshold", .kind = ArgumentKind::Number, \
      .defaultValue = DBL_MAX)                                                                             \
    X(c_lowHistogram, Number, LowHistogramThreshold, double, .name = L"LowHistogramThreshold",             \
      .kind = ArgumentKind::Number, .defaultValue = -1.0)                                                  \
    X(c_highHistogram, Number, HighHistogramThreshold, double, .name = L"HighHistogramThreshold",          \
      .kind = ArgumentKind::Number, .defaultValue = -1.0)                                                  \
    X(c_bitDepth, Number, PixelBitDepth, LONG, .name = L"PixelBitDepth", .kind = ArgumentKind::Integer,    \
      .defaultValue = c_defaultBitDepth)

class ExcludedAreaFunctionArguments final : public ExcludedAreaFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ExcludedAreaFunction;
    // Resolve and Update stay unimplemented: the thresholds are not given from a row.
    static constexpr bool c_resolvesFromRows = false;
    static constexpr LONG c_defaultBitDepth = 8;
    TOVI_ARGUMENT_TABLE(TOVI_EXCLUDED_AREA_ARGUMENT_ROWS)

    explicit ExcludedAreaFunctionArguments(IUnknown* outer) : ExcludedAreaFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ExcludedAreaFunctionArguments)
    TOVI_CLASS_PROGID(ExcludedAreaFunctionArguments)
};
