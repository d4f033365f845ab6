// The transpose-bits function: every valid pixel of every band is rebuilt bit by bit. For each
// pair (p, q) of the input and output bit positions, in order, bit p mod 32 of the input pixel
// (widened to 32 bits by its signedness) becomes bit q mod 32 of the output pixel; a later pair
// wins, a q beyond the output's width changes nothing. The other bits come from the fill: a
// constant, or the pixel of a fill raster at the same place (read in the input's pixel type),
// both stored keeping their low-order bits.
//
// Inputs and outputs are the integer types up to 32 bits; the output type is the function's
// PixelType, the input's when it is -1 (and then for later Binds too), and unsigned 8- and 16-bit
// outputs describe their full range as minimum and maximum. An output pixel is valid where the
// input is; invalid pixels keep what the block held.
//
// Bind's refusals: the failure of opening the input or fill raster, E_INVALIDARG when one opens to
// no raster; E_NOTIMPL for a floating-point or complex input; E_FAIL for lists of positions of
// different lengths. A failed Bind keeps the previous binding, unless it failed once its helper
// held the new input: the helper cannot give the old one back, and the old input type, positions
// and fill read over the new input would be a binding no Bind made, so then nothing is bound.
// Arguments that are a raster keep the positions and fill of the previous Bind (a constant 0 fill
// of bit 0 to bit 0 before any).
//
// Stream form: the base data, then int16 version 1 (documents from version 6 on).
#pragma once

#include "interfaces/local.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

#include <vector>

class TransposeBitsFunction final
    : public PixelFunction<TransposeBitsFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                          IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit TransposeBitsFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(TransposeBitsFunction)

    HRESULT BindOwn(IUnknown* arguments);
    FailedBind FailedBindPolicy() const { return m_bound ? FailedBind::KeepsBinding : FailedBind::Unbinds; }
    // E_POINTER for NULL arguments; E_PENDING before a Bind; E_NOTIMPL for an output block of a
    // floating-point or complex type; a failing input or fill read answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // One pair of bit positions, taken mod 32.
    struct BitPair {
        LONG from = 0;
        LONG to = 0;
    };

private:
    struct Binding {
        std::vector<BitPair> pairs{BitPair{}};
        bool constantFill = true;
        LONG fillValue = 0;
        ComPtr<IRaster> fillRaster;
        rstPixelType inputType = PT_UNKNOWN;
        LONG inputBands = 0;
    };

    HRESULT ReadArguments(ITransposeBitsFunctionArguments* arguments, Binding* binding) const;

    Binding m_binding;
    bool m_bound = false;
    ComPtr<IPixelBlock3> m_fill;
};

class TransposeBitsFunctionArguments;
using TransposeBitsFunctionArgumentsBase =
    TableArgumentsClass<TransposeBitsFunctionArguments, ArgumentsAnswers<ITransposeBitsFunctionArguments>,
                        ITransposeBitsFunctionArguments>;

#define TOVI_TRANSPOSE_BITS_ARGUMENT_ROWS(X)                                                           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)             \
    /* A bit position given as text that is no number reads as bit 0. */                               \
    X(c_inputBitPositions, Object, InputBitPositions, ILongArray, .name = L"InputBitPositions",        \
      .kind = ArgumentKind::Integers, .notAnInteger = 0)                                               \
    X(c_outputBitPositions, Object, OutputBitPositions, ILongArray, .name = L"OutputBitPositions",     \
      .kind = ArgumentKind::Integers, .notAnInteger = 0)                                               \
    X(c_fillRaster, Object, FillRaster, IUnknown, .name = L"FillRaster", .kind = ArgumentKind::Raster) \
    X(c_constantFillValue, Number, ConstantFillValue, LONG, .name = L"ConstantFillValue",              \
      .kind = ArgumentKind::Integer)                                                                   \
    X(c_constantFillCheck, Flag, ConstantFillCheck, VARIANT_BOOL, .name = L"ConstantFillCheck",        \
      .kind = ArgumentKind::Flag, .defaultValue = 1, .defaultAnswersFalse = true)

class TransposeBitsFunctionArguments final : public TransposeBitsFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_TransposeBitsFunction;
    // The JSON form is read member by member as it stands.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_TRANSPOSE_BITS_ARGUMENT_ROWS)

    explicit TransposeBitsFunctionArguments(IUnknown* outer)
        : TransposeBitsFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(TransposeBitsFunctionArguments)
};
