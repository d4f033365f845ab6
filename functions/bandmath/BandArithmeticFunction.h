// The band-arithmetic function: one per-pixel formula over the bands of one multiband raster,
// either an expression the user writes (method 0, BandExpression.h) or one of eight fixed indices
// (methods 1 to 8, IndexKernels.h). "BandIndexes" holds the expression, or the 1-based band
// numbers the index reads followed by its constants.
//
// Bind selects the bands the method reads into a band-selection raster, binds the helper to it
// and describes the output: one band of 32-bit floats; GVITM without a band list one band of
// 64-bit floats; Sultan's formula three bands, of unsigned 8-bit without a list. Read reads the
// selected bands of the block (as 32-bit floats for an expression, in the input's own type
// otherwise) and computes every valid pixel.
//
// Validity: an output pixel is valid where every band the method reads is valid (the expression's
// referenced bands, both bands of a two-band index, the six or five bands of GVITM and Sultan).
// The first band's mask alone would mark pixels computed from another band's NoData as data.
// Bind refuses what a Read could not compute: a method outside 0 to 8, a malformed expression,
// band numbers outside the input, a two-band index given fewer than two bands, and GVITM or
// Sultan lists shorter than their six or five bands, or constants missing from the list.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5 on);
// the arguments persist through their base alone.
#pragma once

#include "functions/bandmath/BandExpression.h"
#include "functions/bandmath/IndexKernels.h"
#include "interfaces/bandmath.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

#include <string>
#include <vector>

class BandArithmeticFunction final
    : public PixelFunction<BandArithmeticFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                           IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit BandArithmeticFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(BandArithmeticFunction)

    // arguments: IBandArithmeticFunctionArguments, or the input raster itself (the method and
    // band list of the previous Bind stay). E_INVALIDARG for an input that opens as no raster or a
    // band list or expression the method cannot use; E_NOTIMPL for a method outside 0 to 8; the
    // helper's failure else. A failure keeps the previous binding, which Read goes on reading
    // (read by the new method's kernel, the old work block would be read as planes it is not);
    // the method and band list of typed arguments are kept all the same, for the next Bind to a
    // raster.
    HRESULT BindOwn(IUnknown* arguments);
    // E_NOTIMPL for an output block or input pixel type the method's kernels lack (signed 8-bit,
    // 32-bit integer outputs, complex): the output's masks then hold the validity of the pixels
    // read, and no pixel is written. E_PENDING before a Bind; a failing input read answers its
    // code, with the output untouched. Dispatches to the Read path of the bound method.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    // What one Bind decides; replaced whole by a successful Bind.
    struct Binding {
        LONG method = toviBandArithmeticNDVI;
        bandmath::IndexConstants constants;
        BandExpression expression;
        // The selected raster's pixel type and bands, as the work block holds them.
        rstPixelType inputPixelType = PT_UNKNOWN;
        LONG inputBandCount = 0;
        // The work planes the method reads, in the order its kernel takes them.
        std::vector<LONG> planes;
        LONG outputBands = 1;
    };

    // E_INVALIDARG, with error information naming the function and giving reason.
    HRESULT Refuse(const std::wstring& reason) const;
    // The band numbers of "BandIndexes" followed by the method's constants (methods 1 to 8).
    HRESULT BindIndexesAndConstants(IRaster* input, LONG bandCount, Binding* binding);
    HRESULT BindOwnBands(IRaster* input, LONG bandCount, Binding* binding);
    HRESULT BindExpression(IRaster* input, LONG bandCount, Binding* binding);
    // The raster of the bands (0-based indexes of input, in order) the work block holds.
    static HRESULT CreateRaster(IRaster* input, const std::vector<LONG>& bands, Binding* binding, IRaster** subset);
    // Binds the helper to the bands selected of input and describes the output.
    HRESULT BindHelper(IRaster* selected, rstPixelType outputType, Binding* binding);

    // The Read paths of the methods: the expression (0), the two-band indices (1 to 6), the green
    // vegetation index (7) and Sultan's formula (8). GVITM and Sultan's formula too mark valid only
    // the pixels valid in every band they read, not those of their first band: a pixel computed
    // from another band's NoData is no data (see Validity above).
    HRESULT ReadExpression(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    HRESULT ReadTwoBandIndexes(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    HRESULT ReadGVITM(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    HRESULT ReadSultans(IPnt* topLeft, IRaster* raster, IPixelBlock* block);
    // What every Read path shares: the selected bands of the block are read and kernel(const
    // PlanesRead&) computes the pixels valid in every band the method reads.
    template <class Kernel>
    HRESULT ReadSelectedBands(IPnt* topLeft, IRaster* raster, IPixelBlock* block, Kernel&& kernel);
    // The index kernels' view of a block read.
    bandmath::IndexBlock IndexBlockOf(const PlanesRead& planes) const;

    LONG m_method = toviBandArithmeticNDVI;
    std::wstring m_bandIndexes;
    Binding m_binding;
    bool m_bound = false;
};

class BandArithmeticFunctionArguments;
using BandArithmeticFunctionArgumentsBase =
    TableArgumentsClass<BandArithmeticFunctionArguments, ArgumentsAnswers<IBandArithmeticFunctionArguments>,
                        IBandArithmeticFunctionArguments>;

#define TOVI_BAND_ARITHMETIC_ARGUMENT_ROWS(X)                                                                      \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    /* NULL and S_FALSE when none was put. */                                                                      \
    X(c_bandIndexes, Text, BandIndexes, LPCWSTR, .name = L"BandIndexes", .kind = ArgumentKind::Text)               \
    /* 1 when none was put; E_POINTER for a NULL pointer. */                                                       \
    X(c_method, Number, Method, toviRasterBandArithmeticMethod, .name = L"Method", .kind = ArgumentKind::Integer,  \
      .defaultValue = toviBandArithmeticNDVI)

class BandArithmeticFunctionArguments final : public BandArithmeticFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_BandArithmeticFunction;
    TOVI_ARGUMENT_TABLE(TOVI_BAND_ARITHMETIC_ARGUMENT_ROWS)

    explicit BandArithmeticFunctionArguments(IUnknown* outer)
        : BandArithmeticFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(BandArithmeticFunctionArguments)
    TOVI_CLASS_PROGID(BandArithmeticFunctionArguments)
};
