// The resample function: its input at another cell size. The platform's resampling methods (types
// 0 to 6, and any type it does not know) are handed to the input raster, which resamples on read;
// the types Average, Minimum, Maximum and VectorAverage (7 to 10) are window statistics of the
// function's own over the input read at the input cell size (ResampleKernels.h).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on);
// the type and cell sizes come again from the arguments at Bind. The arguments persist through
// their base alone.
#pragma once

#include "interfaces/resampling.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

// The method handed to the platform's raster: 0 for the function's own types, the type else.
rstResamplingTypes ResamplingType(rstResamplingTypes type);

class ResampleFunction final
    : public FunctionClass<ResampleFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                     IXMLSerialize, IXMLVersionSupport, IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;

    explicit ResampleFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ResampleFunction)

    // Arguments with IResampleFunctionArguments, or the input raster itself. E_INVALIDARG when no
    // raster opens, or the output cell size is no positive number; E_FAIL when no positive input
    // cell size can be had; the helper's failure else. Bound, the function is valid.
    HRESULT BindOwn(IUnknown* arguments);
    // The base's read for the platform's methods. For the window statistics: E_FAIL for
    // VectorAverage on other than 2 planes, or an input read of more cells than one block holds;
    // E_NOTIMPL for a complex input.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // A block of the working pixel type.
    HRESULT CreatePixelBlock(LONG width, LONG height, LONG planes, ComPtr<IPixelBlock>* block) const;
    // The window statistic over two blocks of the working pixel type.
    HRESULT Resample(IPixelBlock3* input, IPixelBlock3* output) const;
    HRESULT TakeInputCellSize(IResampleFunctionArguments* arguments, IRasterInfo* info);
    HRESULT ReadWindows(IPnt* topLeft, IRaster* raster, IPixelBlock* block);

    rstResamplingTypes m_type = RSP_NearestNeighbor;
    rstPixelType m_workingType = PT_UNKNOWN;
    ComPtr<IEnvelope> m_inputExtent;
    double m_inputCellX = 0.0;
    double m_inputCellY = 0.0;
};

class ResampleFunctionArguments;
using ResampleFunctionArgumentsBase =
    TableArgumentsClass<ResampleFunctionArguments,
                        ArgumentsAnswers<IResampleFunctionArguments, IJSONRasterSerialize>,
                        IResampleFunctionArguments>;

#define TOVI_RESAMPLE_ARGUMENT_ROWS(X)                                                                           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                       \
    X(c_resamplingType, NumberSetter, ResamplingType, rstResamplingTypes, .name = L"ResamplingType",             \
      .kind = ArgumentKind::Integer, .resolves = false, .defaultAnswersFalse = true)                             \
    X(c_inputCellsize, Object, InputCellsize, IPnt, .name = L"InputCellsize", .kind = ArgumentKind::Cellsize)    \
    X(c_outputCellsize, Object, OutputCellsize, IPnt, .name = L"OutputCellsize", .kind = ArgumentKind::Cellsize) \
    /* Read by name only: an integer gives the hint, anything else the default. */                               \
    X(c_resamplingHint, Own, , , .name = L"ResamplingHint", .kind = ArgumentKind::Value, .resolves = false)

class ResampleFunctionArguments final : public ResampleFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_ResampleFunction;
    // The JSON form is read member by member as it stands: peers hand the hint, and other members,
    // by name.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_RESAMPLE_ARGUMENT_ROWS)

    explicit ResampleFunctionArguments(IUnknown* outer)
        : ResampleFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(ResampleFunctionArguments)
    TOVI_CLASS_PROGID(ResampleFunctionArguments)

    HRESULT get_ResamplingType(rstResamplingTypes* type) override;
};
