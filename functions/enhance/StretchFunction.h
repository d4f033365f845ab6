// The stretch function: each band of its input stretched onto the output range "Min" .. "Max"
// by standard deviations around the mean (3), a percent clip of the histogram (6, and 4 stored as
// 6), the band's minimum and maximum (any other type) or a sigmoid table (9), each optionally
// bent by a per-band gamma; or a gamma alone (type 0 with a valid gamma). The output takes the
// first integer pixel type, counting up from the input's, that holds the output range.
//
// The pixels are stretched by a platform pixel filter (a gamma filter, a lookup-table filter for
// the sigmoid) built from the per-band statistics and histograms (given, taken from the input,
// estimated from a reduced read of at most about 1000 x 1000 cells, or measured on every block
// with "DRA"), and reused for every block of the same shape and pixel type. A block narrower than
// the input is read and filtered in the input's type, then converted once.
//
// Stream form: the base data, then int16 version (1 from document version 4, 2 from 5 on); version
// 2 adds int32 count and that many per-band statistics results of the last estimate, as object
// records.
#pragma once

#include "interfaces/stretch.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "platform/raster/RasterGrid.h"
#include "runtime/ClassIds.h"

namespace stretch {

// The frame a statistics estimate reads of full (a raster's frame over its extent). Without pyramids (pyramidLevel below 1) a window
// of at most 1000 x 1000 cells of size cell (the frame's own when cell is 0) centred on the
// extent, the whole frame when it is no larger; with pyramids the whole extent with the shorter
// side at 1000 cells (never enlarged) and the longer one in proportion.
RasterGrid EstimateFrame(const RasterGrid& full, LONG pyramidLevel, double cell);

}  // namespace stretch

class StretchFunction final : public PixelFunction<StretchFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1, 2};

    explicit StretchFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(StretchFunction)

    // E_INVALIDARG for arguments without IStretchFunctionArguments2 or without an input raster;
    // the helper's failure; the filter's failure (statistics that are not numbers among them).
    // Refused once it has an input raster, a Bind leaves the function unbound.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for a NULL argument; E_PENDING before a Bind or after one refused; the
    // failures of the read, of applying the filter and of the conversion into the block. A
    // filter that cannot be built for the block leaves the one before, or the block as read. A
    // read of nothing (S_FALSE) leaves every pixel of the block NoData.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Drops the estimated statistics, then the base's update.
    HRESULT Update() override;
    // E_INVALIDARG for NULL. FALSE for a function that stretches nothing.
    HRESULT get_IsActive(VARIANT_BOOL* active) override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

    // The filter of the fields for a block of outputType and bandCount bands (bandIndexes: the
    // input band serving each output band, may be NULL). S_OK, the sigmoid table's failure or the
    // filter's refusal of its parameters.
    HRESULT CreateFilter(IRaster* raster, rstPixelType outputType, ILongArray* bandIndexes, LONG bandCount);
    // Statistics (and for the percent clip, histograms) of the input from a reduced read: S_OK
    // when it has just estimated them, S_FALSE when there was nothing to do.
    HRESULT EstimateStatsHistogram();
    // Statistics (and histograms) of block into the fields and *results (the per-plane objects).
    // 0x80041013 and 0x80041014 for a failed computation and a failed repeat.
    HRESULT ComputeStatsHistogram(IPixelBlock* block, IArray** results);
    // The gamma of every band, when asked for, from results (or from the raster's bands), written
    // back into the bound arguments. Always S_OK.
    HRESULT ComputeGamma(IRaster* raster, IArray* results);

private:
    HRESULT BindArguments(IStretchFunctionArguments2* arguments, IRaster* input);
    void ReadRangeAndFlags(IStretchFunctionArguments2* arguments);
    LONG TakeNoDataInRangeAsData(IRaster* input);
    void ReadStretchParameters(IStretchFunctionArguments2* arguments, LONG type);
    void ReadSigmoidStrength(IStretchFunctionArguments2* arguments);
    bool DescribeStretchedOutput(IRasterInfo* info, IRaster* input, LONG bandCount, rstPixelType* chosen);
    HRESULT PrepareFilter(rstPixelType chosen, bool estimatedUsed, LONG bandCount);
    void GatherBandValues(IRasterInfo* info, IRaster* input, LONG bandCount);
    HRESULT FilterBlock(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    bool IsGammaValid(IDoubleArray* gamma) const;
    // The range of input band i: (low, high) are carried from the previous band when the band has
    // neither a percent clip nor statistics.
    void BandRange(LONG i, double* low, double* high) const;
    void PadGammaArray(LONG bandCount);

    ComPtr<IDoubleArray> m_gamma;
    ComPtr<IArray> m_statistics;
    ComPtr<IArray> m_histograms;
    double m_minimum = 0.0;
    double m_maximum = 255.0;
    double m_standardDeviations = 2.0;
    double m_minimumPercent = 0.25;
    double m_maximumPercent = 0.5;
    LONG m_sigmoidStrength = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
    rstPixelType m_outputType = PT_UNKNOWN;
    LONG m_stretchType = 0;
    bool m_dra = false;
    bool m_estimate = false;
    bool m_computeGamma = false;
    bool m_useGamma = false;
    bool m_gammaValid = false;
    ComPtr<IPixelFilter> m_filter;
    ComPtr<IArray> m_estimated;
};

class StretchFunctionArguments;
using StretchFunctionArgumentsBase = TableArgumentsClass<StretchFunctionArguments,
                                                         ArgumentsAnswers<IStretchFunctionArguments2>,
                                                         IStretchFunctionArguments2>;

#define TOVI_STRETCH_ARGUMENT_ROWS(X)                                                                               \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true,  \
      .readsOnWithoutIt = true)                                                                                     \
    /* The getters but StretchType tell a value not given (S_FALSE, the default) from one given. */                 \
    X(c_min, Number, Min, double, .name = L"Min", .kind = ArgumentKind::Number, .defaultAnswersFalse = true)        \
    X(c_max, Number, Max, double, .name = L"Max", .kind = ArgumentKind::Number, .defaultValue = 255.0,              \
      .defaultAnswersFalse = true)                                                                                  \
    X(c_stretchType, NumberSetter, StretchType, LONG, .name = L"StretchType", .kind = ArgumentKind::Integer)        \
    X(c_useGamma, Flag, UseGamma, VARIANT_BOOL, .name = L"UseGamma", .kind = ArgumentKind::Flag,                    \
      .defaultAnswersFalse = true)                                                                                  \
    X(c_minPercent, Number, MinPercent, double, .name = L"MinPercent", .kind = ArgumentKind::Number,                \
      .defaultValue = 2.0, .defaultAnswersFalse = true)                                                             \
    X(c_maxPercent, Number, MaxPercent, double, .name = L"MaxPercent", .kind = ArgumentKind::Number,                \
      .defaultValue = 2.0, .defaultAnswersFalse = true)                                                             \
    /* Read from JSON by FromJSON itself, as they take more than their own member. */                               \
    X(c_gamma, Object, Gamma, IDoubleArray, .name = L"Gamma", .kind = ArgumentKind::Numbers, .readFromJSON = false) \
    /* The setter writes "NumberOfStandardDeviation"; the getter reads "NumberOfStandardDeviations" first. */       \
    X(c_numberOfStandardDeviation, NumberSetter, NumberOfStandardDeviations, double,                                \
      .name = L"NumberOfStandardDeviation", .kind = ArgumentKind::Number, .defaultValue = 2.5,                      \
      .defaultAnswersFalse = true, .readFromJSON = false)                                                           \
    X(c_statistics, ObjectSetter, Statistics, IUnknown, .name = L"Statistics", .kind = ArgumentKind::Statistics)    \
    X(c_dra, Flag, DRA, VARIANT_BOOL, .name = L"DRA", .kind = ArgumentKind::Flag, .defaultAnswersFalse = true)      \
    X(c_estimateStatsHistogram, Flag, EstimateStatsHistogram, VARIANT_BOOL, .name = L"EstimateStatsHistogram",      \
      .kind = ArgumentKind::Flag, .defaultAnswersFalse = true)                                                      \
    X(c_computeGamma, Flag, ComputeGamma, VARIANT_BOOL, .name = L"ComputeGamma", .kind = ArgumentKind::Flag,        \
      .defaultAnswersFalse = true)                                                                                  \
    X(c_sigmoidStrengthLevel, Own, , , .name = L"SigmoidStrengthLevel", .kind = ArgumentKind::Integer)

// Every value lives in the base's property set. Typed reads answer the default for an absent key,
// with S_FALSE (StretchType with S_OK): StretchType 0, Min 0, Max 255, MinPercent and MaxPercent
// 2.0, NumberOfStandardDeviations 2.5, flags FALSE.
class StretchFunctionArguments final : public StretchFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_StretchFunction;
    TOVI_ARGUMENT_TABLE(TOVI_STRETCH_ARGUMENT_ROWS)
    // The members the table reads; FromJSON reads the others after them.
    static constexpr ArgumentRow c_jsonOrder[] = {c_raster, c_stretchType, c_min, c_max, c_minPercent, c_maxPercent};

    explicit StretchFunctionArguments(IUnknown* outer) : StretchFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(StretchFunctionArguments)
    TOVI_CLASS_PROGID(StretchFunctionArguments)

    // A single statistics object comes as a new array of one on every call; a statistics array
    // or variant array of objects as a new array of its elements.
    HRESULT get_Statistics(IArray** statistics) override;
    HRESULT get_Histograms(IArray** histograms) override;
    HRESULT putref_Histograms(IUnknown* histograms) override;
    HRESULT get_NumberOfStandardDeviations(double* count) override;
    // S_OK with the stored type, or 0 while none is stored or the stored value is no type (which
    // the function's Bind refuses).
    HRESULT get_StretchType(LONG* type) override;

    // "Raster" (its failure answered at once), then each other key present, one by one (a member
    // that does not read is skipped): the type, the bounds, the standard deviations, the flags,
    // "Gamma" (without "UseGamma" it turns the gamma on), "Statistics", "SigmoidStrengthLevel".
    // "Histograms" is not read. S_FALSE when "Raster" is missing, S_OK else.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

private:
    HRESULT GetObjects(const ArgumentRow& argument, REFIID single, IArray** objects);
};
