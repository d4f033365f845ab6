// The buffered function: passes its input through and keeps the last block it had to read, so
// that a later read of the same rectangle, or of one inside it on the same grid (within 1e-5 of a
// cell), at the same cell size, pixel type, band count and band selection is served from the
// kept block without reading the input.
//
// The band selection (which bands of the input the raster being read selects) is part of what
// must match: two readers of different band subsets of equal count never get each other's
// bands. A fill that fails leaves nothing to serve until a later fill succeeds.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 7 on;
// nothing kept is persisted). The arguments hold "Raster" alone.
#pragma once

#include "interfaces/adapters.h"
#include "model/ArgumentTable.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "runtime/ClassIds.h"

#include <vector>

// Beyond the function's interfaces it answers INoDataAwareRead, the library's private read
// shortcut (see dataset/FunctionRasterDataset.h): no caller's object implements it and no caller
// needs it.
class BufferedRasterFunction final
    : public FunctionClass<BufferedRasterFunction,
                           Answers<IRasterFunction, IRasterFunction2, IPersistStream, IDocumentVersionSupport,
                                   IXMLSerialize, IXMLVersionSupport, IRasterKeyProperties, INoDataAwareRead>,
                           INoDataAwareRead> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit BufferedRasterFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(BufferedRasterFunction)

    // arguments: IBufferedRasterFunctionArguments, or the input itself (a raster, dataset or
    // name). E_INVALIDARG when no raster results; the helper's failure else. A raster that does
    // not open keeps the previous binding; a failure of the helper's Bind leaves the function
    // unbound and forgets the kept block. A Bind to the same input keeps the kept block, one to
    // another input forgets it.
    HRESULT BindOwn(IUnknown* arguments);
    // E_PENDING while unbound; E_POINTER, after the debug line of what is missing, for a raster
    // being read that is NULL or gives no IRasterImpl, cell size or extent; the fill's or copy's
    // failure. A fill that reads nothing keeps its rectangle without a valid pixel.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Forgets the kept block (the function stays bound).
    HRESULT Update() override;
    // What the input's dataset vouched for when the served block was read from the input.
    HRESULT LastReadLacks(const VARIANT& noData) override;

    // A kept block of that shape: S_FALSE when the kept one has it already (it is refilled).
    HRESULT CreatePixelBlock(rstPixelType pixelType, LONG width, LONG height, LONG bandCount);

private:
    struct Rectangle {
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    };
    bool Serves(const Rectangle& request, double cellX, double cellY, rstPixelType type, LONG bands,
                const std::vector<LONG>& selection, LONG* column, LONG* row) const;
    HRESULT Serve(LONG column, LONG row, IPixelBlock3* block, const BlockShape& shape);

    ComPtr<IPixelBlock> m_kept;
    // The input bound last, whose pixels the kept block holds.
    ComPtr<IUnknown> m_input;
    Rectangle m_keptExtent;
    double m_keptCellX = 0;
    double m_keptCellY = 0;
    rstPixelType m_keptPixelType = PT_UNKNOWN;
    LONG m_keptWidth = 0;
    LONG m_keptHeight = 0;
    LONG m_keptBandCount = 0;
    // The input bands the kept block holds (empty: all of them, in order).
    std::vector<LONG> m_keptSelection;
    // The NoData no valid pixel of the kept block holds, and of the block the last Read served
    // (VT_EMPTY: none vouched for).
    Variant m_keptNoData;
    Variant m_servedNoData;
    // Whether readers' blocks share the kept block's values.
    bool m_lent = false;
};

class BufferedRasterFunctionArguments;
using BufferedRasterFunctionArgumentsBase =
    TableArgumentsClass<BufferedRasterFunctionArguments,
                   Answers<IRasterFunctionArguments2, IBufferedRasterFunctionArguments, IPersistStream,
                           IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                   IBufferedRasterFunctionArguments>;

#define TOVI_BUFFERED_RASTER_ARGUMENT_ROWS(X)                                              \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)

class BufferedRasterFunctionArguments final : public BufferedRasterFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_BufferedRasterFunction;
    // The JSON form is read member by member as it stands.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_BUFFERED_RASTER_ARGUMENT_ROWS)

    explicit BufferedRasterFunctionArguments(IUnknown* outer)
        : BufferedRasterFunctionArgumentsBase(outer, toviGravonVersion7)
    {
    }
    TOVI_CLASS_IDENTITY(BufferedRasterFunctionArguments)
    TOVI_CLASS_PROGID(BufferedRasterFunctionArguments)
};
