// The constant function: a raster of no input, every band filled with its constant (method 0) or
// painted as a checkerboard of 32 x 32 squares of MaxColor and MinColor counted from each block's
// top-left pixel (method 1). The output's geometry is a private copy of the arguments' raster info
// (or of the raster info of the dataset "RasterInfo" opens to): an undecided pixel type follows the
// constant's VARIANT type (MaxColor's for the checkerboard), a band count below 1 becomes 1.
//
// Every pixel of every band is valid. Constants are stored truncated toward zero through a signed
// intermediate integer whose low-order bits the pixel keeps (integer_store): 32-bit for the 8-bit
// fill (16-bit for the checkerboard), 32-bit for unsigned 16-bit, 16-bit for signed 16-bit, 64-bit
// for unsigned 32-bit, 32-bit for signed 32-bit; so -1 is 255 in unsigned 8-bit, 300 is 44, and NaN
// or a value beyond the intermediate stores its lowest value's low bits. Complex bands get no
// pixels.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "interfaces/local.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <vector>

class ConstantFunction final
    : public FunctionClass<ConstantFunction,
                           Answers<IRasterFunction, IRasterizingRasterFunction, IRasterKeyProperties, IPersistStream,
                                   IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                           IRasterizingRasterFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit ConstantFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ConstantFunction)

    // E_INVALIDARG for arguments without IConstantFunctionArguments2, constants or colours that
    // are no numbers (an empty IDoubleArray included), no raster info, one that cannot be copied,
    // one without an extent or cell size, or a description of more bands than the stand-ins of
    // the chain under way have left (model/StandInBands.h). A Bind replaces the method and its
    // values first (a value refused leaves those read before it), then the output description
    // with the copy, also when a check of the copy fails; the bound flag and the arguments only on
    // success.
    HRESULT BindOwn(IUnknown* arguments);
    // The private copy made by the last Bind that got as far as copying (NULL before).
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    // Paints what the last Bind read, whether it succeeded or not. E_INVALIDARG for a method
    // other than 0 and 1, or no constant (colour) to paint; nothing is written then.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Appends the numbers value stands for to list: a number, a one-dimensional array of numbers,
    // an IDoubleArray or a variable holding one of these. E_INVALIDARG for anything else.
    static HRESULT InitializeConstant(const VARIANT& value, std::vector<double>* list);

private:
    static rstPixelType VTToPixelType(const VARIANT& value);

    struct Binding {
        LONG method = toviRasterPaintCheckerboard;
        std::vector<double> constants;
        std::vector<double> minColors;
        std::vector<double> maxColors;
        ComPtr<IRasterInfo> info;
    };

    // Replaces *copy with a copy of the arguments' description, completed, once there is one to
    // copy (NULL when copying fails); E_INVALIDARG when there is none, it cannot be copied or the
    // copy is unusable.
    static HRESULT OutputInfo(IConstantFunctionArguments2* arguments, const VARIANT& typeValue,
                              ComPtr<IRasterInfo>* copy);

    Binding m_binding;
};

class ConstantFunctionArguments;
using ConstantFunctionArgumentsBase =
    TableArgumentsClass<ConstantFunctionArguments, ArgumentsAnswersWithoutJSON<IConstantFunctionArguments2>,
                        IConstantFunctionArguments2>;

#define TOVI_CONSTANT_ARGUMENT_ROWS(X)                                                                              \
    /* The constant, a number or an array of them, resolves as an array; the colours and the method are taken       \
       as they are. */                                                                                              \
    X(c_constant, Own, , , .name = L"Constant", .kind = ArgumentKind::Numbers)                                      \
    X(c_rasterInfo, ObjectSetter, RasterInfo, IRasterInfo, .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo) \
    X(c_minColor, Own, , , .name = L"MinColor", .kind = ArgumentKind::Value, .resolves = false)                     \
    X(c_maxColor, Own, , , .name = L"MaxColor", .kind = ArgumentKind::Value, .resolves = false)                     \
    X(c_method, NumberSetter, Method, toviRasterPaintMethod, .name = L"Method", .kind = ArgumentKind::Integer,      \
      .resolves = false)

class ConstantFunctionArguments final : public ConstantFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ConstantFunction;
    // The JSON form is read member by member as it stands: the constant and the colours may be
    // numbers or arrays.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_CONSTANT_ARGUMENT_ROWS)

    explicit ConstantFunctionArguments(IUnknown* outer) : ConstantFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(ConstantFunctionArguments)
    TOVI_CLASS_PROGID(ConstantFunctionArguments)

    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT get_Constant(VARIANT* constant) override;
    HRESULT put_Constant(VARIANT constant) override;
    HRESULT Init(IRaster* raster, VARIANT constant) override;
    HRESULT get_MinColor(VARIANT* color) override;
    HRESULT put_MinColor(VARIANT color) override;
    HRESULT get_MaxColor(VARIANT* color) override;
    HRESULT put_MaxColor(VARIANT color) override;
    // 0 when none was put; E_POINTER for NULL.
    HRESULT get_Method(toviRasterPaintMethod* method) override;
};
