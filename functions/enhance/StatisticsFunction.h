// The focal statistics function: each output pixel the minimum, maximum, mean or standard
// deviation of the valid input pixels in a window of Columns x Rows pixels around it, computed by
// the raster core's focal statistics filter attached to the input raster. With the standard
// deviation the output description drops the input's colormap, statistics and histograms.
//
// Bind refuses (E_INVALIDARG) what the filter refuses: sides below 1 or beyond
// c_maxFilterKernelSide, and a statistic outside 1 .. 4.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "functions/enhance/PixelFilterFunction.h"
#include "model/ArgumentTable.h"

class StatisticsFunction final
    : public PixelFilterFunction<StatisticsFunction,
                                 Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit StatisticsFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(StatisticsFunction)

    // E_INVALIDARG for arguments without IStatisticsFunctionArguments or a raster that does not
    // open, E_POINTER for arguments without IStatisticsFunctionArguments2.
    HRESULT BindOwn(IUnknown* arguments);

private:
    HRESULT CreateFilter();

    toviFocalStatisticType m_type = toviFocalMean;
    LONG m_columns = 3;
    LONG m_rows = 3;
    short m_fillNoDataOnly = 0;
};

class StatisticsFunctionArguments;
using StatisticsFunctionArgumentsBase =
    TableArgumentsClass<StatisticsFunctionArguments, ArgumentsAnswers<IStatisticsFunctionArguments2>,
                        IStatisticsFunctionArguments2>;

#define TOVI_STATISTICS_ARGUMENT_ROWS(X)                                                                           \
    /* Type, columns and rows read from JSON under other names and forms as well, and the flag after them          \
       (FromJSON). The getters but Type tell a value not given (S_FALSE, the default) from one given. */           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_type, Number, Type, toviFocalStatisticType, .name = L"Type", .kind = ArgumentKind::Integer,                \
      .defaultValue = toviFocalMean, .readFromJSON = false)                                                        \
    X(c_rows, Number, Rows, LONG, .name = L"Rows", .kind = ArgumentKind::Integer, .defaultValue = 3,               \
      .defaultAnswersFalse = true, .readFromJSON = false)                                                          \
    X(c_columns, Number, Columns, LONG, .name = L"Columns", .kind = ArgumentKind::Integer, .defaultValue = 3,      \
      .defaultAnswersFalse = true, .readFromJSON = false)                                                          \
    X(c_fillNoData, Flag, FillNoDataOnly, short, .name = L"FillNoDataOnly", .kind = ArgumentKind::Flag,            \
      .defaultAnswersFalse = true, .readFromJSON = false)

class StatisticsFunctionArguments final : public StatisticsFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_StatisticsFunction;
    TOVI_ARGUMENT_TABLE(TOVI_STATISTICS_ARGUMENT_ROWS)

    explicit StatisticsFunctionArguments(IUnknown* outer) : StatisticsFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(StatisticsFunctionArguments)
    TOVI_CLASS_PROGID(StatisticsFunctionArguments)

    // "Raster" (any answer but S_OK returned at once), then "Type" as a number or as one of the
    // names "Min", "Max", "Mean", "StandardDeviation" (in any case), "Columns" (else
    // "KernelColumns"), "Rows" (else "KernelRows") and "FillNoDataOnly".
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;
};
