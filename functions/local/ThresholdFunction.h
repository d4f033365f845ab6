// The threshold function: every band becomes 1 where the input is at or above the band's threshold
// and 0 elsewhere (NaN gives 0); every pixel is computed and the masks are the input's. Thresholds,
// one per input band (the last repeated), are given in the arguments or computed by Otsu's method
// from histograms: given in the arguments, the input's own, or estimated once from at most about
// 1000 x 1000 cells of the input (a centred window, or the whole extent at a coarser cell size
// when the input has pyramid levels). Computed thresholds are kept, and persisted, until
// Update or thresholds in the arguments replace them.
//
// The output is the input's description in unsigned 8-bit, whatever PixelType asks, with a range
// of 0 to 1. Bind refuses with E_INVALIDARG arguments without IThresholdFunctionArguments,
// an input that opens to no raster, and threshold type 0 without thresholds. Histograms are only
// estimated when thresholds must be computed; a failed estimation fails every Read (E_FAIL) until
// Update.
//
// Stream form: the base data, int16 version 1 (documents from version 6 on), then the thresholds
// as one object record (NULL when none are held).
#pragma once

#include "interfaces/local.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

class ThresholdFunction final
    : public PixelFunction<ThresholdFunction, Answers<IRasterFunction, IRasterFunction2, IPersistStream,
                                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport,
                                                      IRasterKeyProperties>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit ThresholdFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ThresholdFunction)

    HRESULT BindOwn(IUnknown* arguments);
    // E_PENDING before a Bind or without histograms to compute thresholds from; E_FAIL after a
    // failed estimation; E_NOTIMPL for signed 8-bit or complex types on either side.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Drops the held thresholds and histograms and any failed estimation.
    HRESULT Update() override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

private:
    HRESULT EstimateHistograms();
    HRESULT ComputeThresholds();
    std::vector<double> Thresholds() const;

    ComPtr<IDoubleArray> m_thresholds;
    ComPtr<IArray> m_histograms;
    LONG m_thresholdType = toviThresholdOtsu;
    rstPixelType m_inputType = PT_UNKNOWN;
    bool m_bound = false;
    bool m_estimationFailed = false;
};

class ThresholdFunctionArguments;
using ThresholdFunctionArgumentsBase =
    TableArgumentsClass<ThresholdFunctionArguments, ArgumentsAnswers<IThresholdFunctionArguments>,
                        IThresholdFunctionArguments>;

#define TOVI_THRESHOLD_ARGUMENT_ROWS(X)                                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_thresholdType, Number, ThresholdType, toviRasterThresholdType, .name = L"ThresholdType",                   \
      .kind = ArgumentKind::Integer, .defaultValue = toviThresholdOtsu)                                            \
    X(c_thresholds, Object, Thresholds, IDoubleArray, .name = L"Thresholds", .kind = ArgumentKind::Numbers)        \
    /* Histograms have no JSON form of their own: a JSON member would be kept as a JSON object that no             \
       histogram reader takes. */                                                                                  \
    X(c_histograms, ObjectSetter, Histograms, IArray, .name = L"Histograms", .kind = ArgumentKind::Object,         \
      .resolves = false, .readFromJSON = false)

class ThresholdFunctionArguments final : public ThresholdFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ThresholdFunction;
    TOVI_ARGUMENT_TABLE(TOVI_THRESHOLD_ARGUMENT_ROWS)

    explicit ThresholdFunctionArguments(IUnknown* outer) : ThresholdFunctionArgumentsBase(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(ThresholdFunctionArguments)
    TOVI_CLASS_PROGID(ThresholdFunctionArguments)

    HRESULT get_Histograms(IArray** histograms) override;
};
