// The arithmetic function: two rasters, or a raster and a number, combined band by band and pixel
// by pixel with one of six operations (plus, minus, times, divide, power, remainder).
//
// Bind opens both inputs and puts them on one grid (spatial reference, extent by "ExtentType",
// cell size by "CellsizeType", the extent snapped to whole cells from its upper-left corner),
// picks a working pixel type that holds both inputs and the operation's results, and reduces the
// input with more bands to the bands the other one designates. The output is the first input's
// description on that grid, in the function's PixelType; an undecided PixelType becomes the
// working type of the first Bind that succeeds and stays for later Binds. A number takes the other
// input's grid and band count.
//
// Read reads both inputs for the block in the working type, which holds both (a resampling read
// blends in it, not in an input's own type), ANDs their masks and runs the kernels
// of ArithmeticKernels.h on every band: NoData in either input, a zero divisor and a power
// without a number give invalid pixels. The working blocks are kept from one Read to the next.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4 on);
// the arguments persist through their base alone.
#pragma once

#include "interfaces/local.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class ArithmeticFunction final : public FunctionClass<ArithmeticFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ArithmeticFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ArithmeticFunction)

    // E_PENDING without a helper; E_INVALIDARG for arguments without IArithmeticFunctionArguments2,
    // an input that opens as no raster, an input without bands, or inputs whose common grid has no
    // cell; the failures of the extent and cell size computations and of the helper's Bind else.
    // A failure keeps the previous binding.
    HRESULT BindOwn(IUnknown* arguments);
    // E_NOTIMPL, with the block untouched, for an operation outside 1 to 6 or an output pixel
    // type without a kernel (complex); a failing input read answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The working pixel type of an operation on inputs of types first and second: a type that
    // holds both (the larger code when their signedness agrees), widened so that the operation's
    // results fit: plus and times two codes up, minus to a signed type of twice the width, power
    // signed 32-bit, anything 32-bit or floating 64-bit float.
    static rstPixelType WorkingPixelType(rstPixelType first, rstPixelType second, LONG operation);

private:
    // The operation's widening of one type code (below 7; 7 and up give 64-bit float).
    static rstPixelType AdjustPixelType(rstPixelType type, LONG operation);
    HRESULT OpenInputs(IArithmeticFunctionArguments* arguments);
    // Aligns the opened inputs and binds helper, not yet the function's, to the first.
    HRESULT AlignInputs(IArithmeticFunctionArguments* arguments, IRasterFunctionHelper2* helper);

    LONG m_operation = toviRasterArithmeticPlus;
    rstPixelType m_workingType = PT_UNKNOWN;
    ComPtr<IRaster> m_first;
    ComPtr<IRaster> m_second;
    // Kept between reads so that a run of same-sized blocks allocates nothing.
    ComPtr<IPixelBlock3> m_firstBlock;
    ComPtr<IPixelBlock3> m_secondBlock;
};

class ArithmeticFunctionArguments;
using ArithmeticFunctionArgumentsBase =
    TableArgumentsClass<ArithmeticFunctionArguments, ArgumentsAnswers<IArithmeticFunctionArguments2>,
                        IArithmeticFunctionArguments2>;

// IArithmeticFunctionArguments(2). The getters answer E_POINTER for a NULL out-pointer; those of
// numbers answer the default (Operation 1, ExtentType 0, CellsizeType 1) when none is stored, and
// S_OK.
#define TOVI_ARITHMETIC_ARGUMENT_ROWS(X)                                                                               \
    /* The inputs resolve as datasets or as lists of numbers, as "RasterToGenerate" says; that one is read by          \
       Resolve alone. */                                                                                               \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false)          \
    X(c_raster2, ObjectSetter, Raster2, IUnknown, .name = L"Raster2", .kind = ArgumentKind::Raster, .resolves = false) \
    X(c_operation, NumberSetter, Operation, toviRasterArithmeticOperation, .name = L"Operation",                       \
      .kind = ArgumentKind::Integer, .defaultValue = toviRasterArithmeticPlus)                                         \
    X(c_extentType, NumberSetter, ExtentType, LONG, .name = L"ExtentType", .kind = ArgumentKind::Integer)              \
    X(c_cellsizeType, NumberSetter, CellsizeType, LONG, .name = L"CellsizeType", .kind = ArgumentKind::Integer,        \
      .defaultValue = 1)                                                                                               \
    X(c_rasterToGenerate, Own, , , .name = L"RasterToGenerate", .kind = ArgumentKind::Integer, .readFromJSON = false)

class ArithmeticFunctionArguments final : public ArithmeticFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ArithmeticFunction;
    TOVI_ARGUMENT_TABLE(TOVI_ARITHMETIC_ARGUMENT_ROWS)

    explicit ArithmeticFunctionArguments(IUnknown* outer) : ArithmeticFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(ArithmeticFunctionArguments)
    TOVI_CLASS_PROGID(ArithmeticFunctionArguments)

    // The object of "Raster2" (variables followed); NULL and S_FALSE when there is no value. A
    // number comes back wrapped in a new Scalar (Bind reads numbers from the argument itself).
    HRESULT get_Raster2(IUnknown** raster) override;
    HRESULT get_Operation(toviRasterArithmeticOperation* operation) override;
    HRESULT get_ExtentType(LONG* extentType) override;
    HRESULT get_CellsizeType(LONG* cellsizeType) override;

    // "RasterToGenerate", then the inputs, then the other numbers: "RasterToGenerate" 1 resolves
    // "Raster" as a list of numbers, 2 "Raster2"; other inputs are resolved as datasets. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
};
