// The convolution function: its input filtered by the raster core's convolution filter, with a
// stock kernel chosen by type or, with type -1, the caller's kernel of Rows x Columns
// coefficients given row by row. Type 255 attaches no filter: the input passes through and the
// function reports itself inactive. Except for the types 13, 14, 19, 20 and 255, the output
// description drops the input's colormap, statistics and histograms.
//
// Bind refuses (E_INVALIDARG) a caller's kernel whose coefficient count is not Rows x Columns,
// whose sides are below 1 or beyond c_maxFilterKernelSide, or that holds a coefficient that is
// not finite, and a stock type the filter does not know. Arguments without the mirror flag
// (IConvolutionFunctionArgumentsImpl), or a filter without the convolution interface the Bind
// sets up, are missing objects: the query's debug line and E_POINTER.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "functions/enhance/PixelFilterFunction.h"
#include "interfaces/values.h"
#include "model/ArgumentTable.h"

class ConvolutionFunction final
    : public PixelFilterFunction<ConvolutionFunction,
                                 Answers<IRasterFunction2, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                         IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ConvolutionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ConvolutionFunction)

    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG (not E_POINTER) for NULL; VARIANT_FALSE for type 255.
    HRESULT get_IsActive(VARIANT_BOOL* active) override;

private:
    HRESULT CreateFilter();
    HRESULT SetCustomKernel(IRasterConvolutionFilter* filter);

    LONG m_type = toviFilterSharpen;
    LONG m_columns = 3;
    LONG m_rows = 3;
    ComPtr<IDoubleArray> m_kernel;
    short m_mirrorEdges = 0;
};

class ConvolutionFunctionArguments;
using ConvolutionFunctionArgumentsBase =
    TableArgumentsClass<ConvolutionFunctionArguments,
                        ArgumentsAnswers<IConvolutionFunctionArguments, IConvolutionFunctionArgumentsImpl>,
                        IConvolutionFunctionArguments, IConvolutionFunctionArgumentsImpl>;

#define TOVI_CONVOLUTION_ARGUMENT_ROWS(X)                                                                     \
    X(c_rasterArgument, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster,            \
      .requiredInJSON = true)                                                                                 \
    X(c_typeArgument, Number, Type, toviRasterFilterTypeEnum, .name = L"Type", .kind = ArgumentKind::Integer, \
      .defaultValue = toviFilterSharpen)                                                                      \
    /* The sizes and the mirror flag tell an argument not given (S_FALSE, 0) from one given. */              \
    X(c_rowsArgument, Number, Rows, LONG, .name = L"Rows", .kind = ArgumentKind::Integer,                     \
      .defaultAnswersFalse = true)                                                                            \
    X(c_columnsArgument, Number, Columns, LONG, .name = L"Columns", .kind = ArgumentKind::Integer,            \
      .defaultAnswersFalse = true)                                                                            \
    X(c_kernelArgument, ObjectGetter, Kernel, IDoubleArray, .name = L"Kernel", .kind = ArgumentKind::Numbers) \
    X(c_mirrorArgument, Flag, MirrorEdges, short, .name = L"MirrorEdges", .kind = ArgumentKind::Flag,         \
      .defaultAnswersFalse = true)

class ConvolutionFunctionArguments final : public ConvolutionFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ConvolutionFunction;
    TOVI_ARGUMENT_TABLE(TOVI_CONVOLUTION_ARGUMENT_ROWS)
    // The rows list the sizes in the order variables are looked up in; JSON members are read in
    // this one.
    static constexpr ArgumentRow c_jsonOrder[] = {
        c_rasterArgument, c_typeArgument, c_columnsArgument, c_rowsArgument, c_kernelArgument, c_mirrorArgument};

    explicit ConvolutionFunctionArguments(IUnknown* outer) : ConvolutionFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ConvolutionFunctionArguments)
    TOVI_CLASS_PROGID(ConvolutionFunctionArguments)

    HRESULT put_Kernel(IDoubleArray* kernel) override;
};
