// The footprint function: a one-band unsigned 8-bit output that is 1 (and valid) where at least
// one input band holds a valid value within that band's included range, and 0 and NoData
// elsewhere (NoData value 0). The output keeps the input's grid; its statistics, histograms and
// colormap are dropped.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

namespace mask_kernels {
struct Range;
}

class FootprintFunction final
    : public PixelFunction<FootprintFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                      IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit FootprintFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(FootprintFunction)

    // E_INVALIDARG for arguments without IFootprintFunctionArguments, a raster that does not open
    // or no included ranges; the helper's failure else. The ranges are held as the arguments hold
    // them: a later change of that array shows in the next Read.
    HRESULT BindOwn(IUnknown* arguments);
    // E_FAIL for an output block of other than one plane of pixel type 3 or below; the helper's
    // read failure as it comes. A block without a range pair reads as NoData throughout.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // Marks 1 and valid every output pixel still 0 whose input pixel is valid and within range; a
    // reversed or NaN pair admits nothing.
    template <class T>
    static void Mask(const T* pixels, const BYTE* mask, BYTE* out, BYTE* outMask, mask_kernels::Range range,
                     size_t count);

    ComPtr<IDoubleArray> m_includedRanges;
    LONG m_inputBandCount = 0;
    rstPixelType m_inputPixelType = PT_UNKNOWN;
};

class FootprintFunctionArguments;
using FootprintFunctionArgumentsBase =
    TableArgumentsClass<FootprintFunctionArguments,
                        Answers<IFootprintFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IFootprintFunctionArguments>;

#define TOVI_FOOTPRINT_ARGUMENT_ROWS(X)                                                    \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster) \
    X(c_includedRanges, Object, IncludedRanges, IDoubleArray, .name = L"IncludedRanges",   \
      .kind = ArgumentKind::Numbers)

class FootprintFunctionArguments final : public FootprintFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_FootprintFunction;
    // Resolve and Update stay unimplemented: a footprint is not given its values from a row.
    static constexpr bool c_resolvesFromRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_FOOTPRINT_ARGUMENT_ROWS)

    explicit FootprintFunctionArguments(IUnknown* outer) : FootprintFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(FootprintFunctionArguments)
    TOVI_CLASS_PROGID(FootprintFunctionArguments)
};
