// The statistics and histogram function: its input passed through unchanged, with the per-band
// statistics and histograms of its arguments put on its output description, so that whatever
// reads the output finds them instead of computing them. Band i receives statistics element
// min(i, count - 1) and histogram element min(i, count - 1) of the arrays given; a NULL element
// leaves the input's in place.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on).
#pragma once

#include "interfaces/stretch.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class StatisticsHistogramFunction final
    : public FunctionClass<StatisticsHistogramFunction,
                           Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport, IRasterKeyProperties>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit StatisticsHistogramFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(StatisticsHistogramFunction)

    // E_INVALIDARG for arguments without IStatisticsHistogramFunctionArguments or a raster that
    // does not open (the previous binding kept); the helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
};

class StatisticsHistogramFunctionArguments;
using StatisticsHistogramFunctionArgumentsBase =
    TableArgumentsClass<StatisticsHistogramFunctionArguments,
                        ArgumentsAnswers<IStatisticsHistogramFunctionArguments>,
                        IStatisticsHistogramFunctionArguments>;

#define TOVI_STATISTICS_HISTOGRAM_ARGUMENT_ROWS(X)                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false) \
    X(c_statistics, ObjectSetter, Statistics, IRasterStatisticsArray, .name = L"Statistics",                  \
      .kind = ArgumentKind::Statistics, .resolves = false)                                                    \
    X(c_histograms, ObjectSetter, Histograms, IRasterHistogramArray, .name = L"Histograms",                   \
      .kind = ArgumentKind::Object, .resolves = false)

class StatisticsHistogramFunctionArguments final : public StatisticsHistogramFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_StatisticsHistogramFunction;
    // The JSON form is read member by member as it stands (statistics may come as JSON text,
    // which the getter reads).
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_STATISTICS_HISTOGRAM_ARGUMENT_ROWS)

    explicit StatisticsHistogramFunctionArguments(IUnknown* outer)
        : StatisticsHistogramFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(StatisticsHistogramFunctionArguments)
    TOVI_CLASS_PROGID(StatisticsHistogramFunctionArguments)

    // The array held, or a new array read from a text holding a JSON array of per-band
    // statistics (new on every call); NULL and S_OK for none or an empty text; E_INVALIDARG for a
    // text that holds no such array; E_NOINTERFACE for an object that is no statistics array.
    HRESULT get_Statistics(IRasterStatisticsArray** statistics) override;
    // NULL and S_OK for none; E_NOINTERFACE for an object that is no histogram array.
    HRESULT get_Histograms(IRasterHistogramArray** histograms) override;
};
