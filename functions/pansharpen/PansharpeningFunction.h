// The pansharpening function: the bands of a multispectral (MS) image, at most four, on the grid
// of a panchromatic (pan) image. Type 4 (Gram-Schmidt) hands every block to a Gram-Schmidt
// pansharpening function bound to the same images; every other type configures the platform's
// pansharpening filter (the methods are listed with toviPansharpeningType) and attaches it to the
// MS raster, whose reads then deliver the sharpened bands. Unless "AllowQuickOpen" is a non-zero
// number, the sensor models of the infrared and MS images' chains are first given the height found
// in the pan image's chain (ConstantZSynchronization.h).
//
// For the filter's types the output statistics are kept with each band's histogram moved by the
// change of the band mean the filter predicts ("KeepStatsHistogram", when that change is at least
// 2% of the pan's range), or removed. Dataset key properties come from the pan image, band key
// properties from the MS image; the radiometric ones are not passed on.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "interfaces/pansharpen.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "model/KeyPassingFunction.h"
#include "runtime/ClassIds.h"

#include <array>

class PansharpeningFunction final
    : public KeyPassingFunctionClass<PansharpeningFunction,
                           Answers<IRasterFunction, IRasterFunction2, IRasterKeyProperties, IPersistStream,
                                   IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit PansharpeningFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(PansharpeningFunction)

    // E_INVALIDARG for arguments of another kind or without weights; the Gram-Schmidt function's
    // failure for type 4; the failure to open the pan or MS image.
    HRESULT BindOwn(IUnknown* arguments);
    // Once the type is taken, the Gram-Schmidt function is bound anew or dropped and the helper
    // follows: a Bind refused from then on leaves the function unbound, or its Reads would answer
    // S_OK with pixels of the refused images, sharpened or not.
    void BindStarts() { m_bindingReplaced = false; }
    FailedBind FailedBindPolicy() const { return m_bindingReplaced ? FailedBind::Unbinds : FailedBind::KeepsBinding; }
    // The Gram-Schmidt function's read for type 4, the base's otherwise; while unbound,
    // E_INVALIDARG, the helper's answer before its first Bind.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    HRESULT get_ProcessingCost(double* cost) override;

    // Dataset key properties from the pan image, band key properties from the MS image, both
    // without the names the sharpening invalidates (which answer S_OK and an empty value).
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // The output statistics and histograms moved by the change of each band mean the filter
    // predicts; removed when a band lacks them or a predicted change is no finite number. A pan
    // image without a first band, or a description without IRasterInfo2, writes its debug line
    // and changes nothing (S_OK all the same: Bind goes on).
    static HRESULT RecomputeStatsHistogram(IPansharpeningFilter2* filter, IRasterInfo* info);
    const std::array<double, 4>& Weights() const { return m_weights; }

private:
    ComPtr<IRasterKeyProperties> PanKeyProperties();
    ComPtr<IRasterKeyProperties> MSKeyProperties();
    struct Images;
    HRESULT BindSteps(IPansharpeningFunctionArguments2* arguments);
    // The type, refused unless it names a method; for Gram-Schmidt the Gram-Schmidt function bound.
    HRESULT BindType(IPansharpeningFunctionArguments2* arguments, const VARIANT& quickOpen);
    HRESULT BindGramSchmidt(IPansharpeningFunctionArguments2* arguments, const VARIANT& quickOpen);
    // The first four weights normalised to a sum of 1, the previous ones kept when they cannot be
    // (fewer than four, a NaN or a negative one, all zero); E_INVALIDARG without weights or with
    // an infinity among the four (or in their sum).
    HRESULT TakeWeights(IPansharpeningFunctionArguments2* arguments);
    ComPtr<IPansharpeningFilter2> MakeFilter(IPansharpeningFunctionArguments2* arguments) const;
    HRESULT OpenImages(IPansharpeningFunctionArguments2* arguments, bool synchronize, IPansharpeningFilter2* filter,
                       Images* images);
    HRESULT RasterOnPanGrid(const Images& images, IPansharpeningFilter2* filter, ComPtr<IRaster>* toBind) const;
    void ResampleWhenGeoreferenced(const Images& images);
    // The helper bound to toBind; for the filter's types its bound raster given the filter and
    // the output statistics kept moved or removed.
    HRESULT BindHelper(IPansharpeningFunctionArguments2* arguments, IRaster* toBind, IPansharpeningFilter2* filter);

    toviPansharpeningType m_type = toviPansharpeningWeightedBrovey;
    std::array<double, 4> m_weights{0.166, 0.167, 0.167, 0.5};
    ComPtr<IRaster> m_msRaster;
    ComPtr<IRaster> m_panRaster;
    ComPtr<IRasterFunction> m_gramSchmidt;
    bool m_bindingReplaced = false;
};

class PansharpeningFunctionArguments;
using PansharpeningFunctionArgumentsBase = TableArgumentsClass<
    PansharpeningFunctionArguments,
    Answers<IRasterFunctionArguments, IPansharpeningFunctionArguments, IPansharpeningFunctionArguments2, IPersistStream,
            IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
    IPansharpeningFunctionArguments2>;

#define TOVI_PANSHARPENING_ARGUMENT_ROWS(X)                                                                     \
    X(c_msImage, Object, MSImage, IUnknown, .name = L"MSImage", .kind = ArgumentKind::Raster)                   \
    X(c_panImage, Object, PanImage, IUnknown, .name = L"PanImage", .kind = ArgumentKind::Raster)                \
    X(c_infraredImage, Object, InfraredImage, IUnknown, .name = L"InfraredImage", .kind = ArgumentKind::Raster) \
    X(c_type, NumberSetter, PansharpeningType, toviPansharpeningType, .name = L"PansharpeningType",                   \
      .kind = ArgumentKind::Integer, .defaultValue = toviPansharpeningWeightedBrovey)                           \
    X(c_weights, ObjectGetter, Weights, IDoubleArray, .name = L"Weights", .kind = ArgumentKind::Numbers)        \
    X(c_keepStatsHistogram, Flag, KeepStatsHistogram, VARIANT_BOOL, .name = L"KeepStatsHistogram",              \
      .kind = ArgumentKind::Flag, .defaultValue = 1.0)                                                          \
    X(c_maximumCellsize, Number, MaximumPansharpeningCellsize, double, .name = L"MaximumPansharpeningCellsize", \
      .kind = ArgumentKind::Number, .resolves = false)                                                          \
    X(c_sensor, Own, , , .name = L"Sensor", .kind = ArgumentKind::Text)

class PansharpeningFunctionArguments final : public PansharpeningFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_PansharpeningFunction;
    TOVI_ARGUMENT_TABLE(TOVI_PANSHARPENING_ARGUMENT_ROWS)

    explicit PansharpeningFunctionArguments(IUnknown* outer);
    TOVI_CLASS_IDENTITY(PansharpeningFunctionArguments)

    // The value is written only when read: a type refused leaves the caller's value as it was.
    HRESULT get_PansharpeningType(toviPansharpeningType* type) override;
    HRESULT putref_Weights(IDoubleArray* weights) override;

    // A version-4 document cannot hold the Gram-Schmidt type: it records type 2 with the default
    // weights, while the object keeps its own type and weights.
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
};
