// The downsample function: its input unchanged in every respect, built to be read at a cell size
// much coarser than the input's. A read at a scale factor (input cells per output pixel) from
// "StartBlurAtScaleFactor" on first blurs the source window with a Gaussian whose width grows with
// the scale, so that the resampled read that follows does not alias; above
// "StopBlurAllAtScaleFactor" only the cells around the output pixel centres are blurred. Windows
// wider than 1280 input cells are read in tiles of the output block.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on);
// the settings come again from the arguments at Bind. The arguments persist through their base.
#pragma once

#include "functions/geometry/GaussianBlur.h"
#include "interfaces/resampling.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "model/KeyPassingFunction.h"
#include "runtime/ClassIds.h"

namespace downsample {

enum class Road { Plain, Blurred, Points };

// Plain below the start scale or without a radius on either axis; the whole window blurred up to
// the stop scale, only the cells around the sample points above it.
Road ChooseRoad(double scaleX, double scaleY, LONG radiusX, LONG radiusY, double startBlur, double stopBlurAll);

// Output tiles of a block whose source window is columns × rows input cells, so that no tile's
// window passes maxCells on a side.
struct TileLayout {
    LONG across = 1;
    LONG down = 1;
    LONG width = 0;
    LONG height = 0;
};
TileLayout LayTiles(LONG columns, LONG rows, LONG blockWidth, LONG blockHeight, LONG maxCells);

}  // namespace downsample

class DownsampleFunction final
    : public KeyPassingFunctionClass<DownsampleFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                       IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit DownsampleFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(DownsampleFunction)

    // E_INVALIDARG for arguments without IDownsampleFunctionArguments or a raster that does not
    // open; the helper's failure else. Settings the arguments do not hold keep their values.
    HRESULT BindOwn(IUnknown* arguments);
    // E_POINTER for a NULL argument; E_FAIL before a Bind, or when a known spatial reference
    // meets an unknown or missing one; S_FALSE, the block untouched, when a blurred read's block
    // lies off the input.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The input's key properties (the function's own without a bound input) but "DataType", which
    // the blur changes and is never passed on; band properties pass every name.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

private:
    struct Window;
    HRESULT ReadWindow(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const Window& window);
    HRESULT ReadTiles(IPnt* topLeft, IRaster* raster, IPixelBlock* block, const Window& window);
    HRESULT BlurAroundSamples(IRaster* raster, IPnt* topLeft, IPixelBlock* block, IPixelBlock* source,
                              IPixelBlock* destination, const Window& window, const gauss_blur::Kernel& horizontal,
                              const gauss_blur::Kernel& vertical);

    rstResamplingTypes m_resamplingMethod = RSP_BilinearInterpolation;
    double m_startBlur = 2.0;
    double m_stopBlurAll = 3.0;
    const LONG m_maxTileCells = 1280;
    LONG m_tileDepth = 0;
    ComPtr<IRaster> m_inputRaster;
};

#define TOVI_DOWNSAMPLE_ARGUMENT_ROWS(X)                                                             \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)           \
    X(c_resamplingMethod, Number, ResamplingMethod, rstResamplingTypes, .name = L"ResamplingMethod", \
      .kind = ArgumentKind::Integer, .defaultAnswersFalse = true)                                    \
    X(c_startBlur, Number, StartBlurAtScaleFactor, double, .name = L"StartBlurAtScaleFactor",        \
      .kind = ArgumentKind::Number, .accepts = NotNegative, .defaultAnswersFalse = true)             \
    X(c_stopBlurAll, Number, StopBlurAllAtScaleFactor, double, .name = L"StopBlurAllAtScaleFactor",  \
      .kind = ArgumentKind::Number, .accepts = NotNegative, .defaultAnswersFalse = true)

class DownsampleFunctionArguments final
    : public TableArgumentsClass<DownsampleFunctionArguments,
                                 Answers<IRasterFunctionArguments, IDownsampleFunctionArguments, IPersistStream,
                                         IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                                 IDownsampleFunctionArguments> {
public:
    static constexpr const CLSID& c_function = CLSID_DownsampleFunction;
    TOVI_ARGUMENT_TABLE(TOVI_DOWNSAMPLE_ARGUMENT_ROWS)

    explicit DownsampleFunctionArguments(IUnknown* outer) : TableArgumentsClass(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(DownsampleFunctionArguments)

    // Every argument, in the rows' order, through the dataset resolution: a number a variable
    // takes stays in the variable, which the getters follow, and a number given as text stays
    // text, which they read as the number. S_OK whatever each resolution answers.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
};
