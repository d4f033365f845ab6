// The segment-to-index function: a segmented raster (one or three unsigned 8-bit bands whose
// segments are regions of equal values) turned into a thematic raster of signed 32-bit segment
// indices. Each block is indexed alone from a window grown by "AddedFrameWidth" pixels on every
// side, by the platform's segment-attribute engine: indices run from 0 in the order the window's
// segments first appear, so one segment may carry different indices in different blocks.
//
// The output keeps the input's band count and writes the index into each of its bands: bands
// left as the caller's block came would hand out whatever it held there as the output's pixels.
// Its NoData is -1, a value no index takes (the input's NoData, often 0, is an index).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on);
// the arguments persist through their base alone.
#pragma once

#include "interfaces/segment.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <cstdint>

class SegmentToIndexFunction final
    : public FunctionClass<SegmentToIndexFunction, FunctionAnswers<IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;
    static constexpr LONG c_noData = -1;
    // What indexing takes for each pixel of a window of three bands, the most the function reads:
    // the window read (a byte a band), the engine's copy of it (a double a band) and its two work
    // arrays (a flag and a 32-bit parent), the 32-bit index, and the masks.
    static constexpr std::int64_t c_windowBytesPerPixel = 3 * (1 + sizeof(double)) + 1 + 4 + 4 + 2;

    explicit SegmentToIndexFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SegmentToIndexFunction)

    // E_INVALIDARG for arguments without ISegmentToIndexFunctionArguments or a raster that does
    // not open; the helper's failure; 0x80043009 (chained) for an input of neither one nor three
    // bands, 0x8004300A for one not of unsigned 8-bit pixels.
    HRESULT BindOwn(IUnknown* arguments);
    // A Bind that failed once the helper held its input leaves the function unbound.
    FailedBind FailedBindPolicy() const { return m_input ? FailedBind::KeepsBinding : FailedBind::Unbinds; }
    // E_POINTER for a NULL argument; E_PENDING before Bind; E_INVALIDARG for a window wider or
    // taller than a 32-bit count; E_NOTIMPL for a complex or undecided output type (nothing
    // written); the failures of the read and the engine as they come.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    LONG FrameWidth() const { return m_frameWidth; }

private:
    LONG m_frameWidth = 128;
    ComPtr<IRaster> m_input;
};

class SegmentToIndexFunctionArguments;
using SegmentToIndexFunctionArgumentsBase =
    TableArgumentsClass<SegmentToIndexFunctionArguments,
                        ArgumentsAnswers<ISegmentToIndexFunctionArguments, IJSONRasterSerialize>,
                        ISegmentToIndexFunctionArguments>;

#define TOVI_SEGMENT_TO_INDEX_ARGUMENT_ROWS(X)                                                                     \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_frameWidth, Number, AddedFrameWidth, LONG, .name = L"AddedFrameWidth", .kind = ArgumentKind::Integer,      \
      .defaultValue = 128, .accepts = NotNegative, .defaultAnswersFalse = true)

class SegmentToIndexFunctionArguments final : public SegmentToIndexFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_SegmentToIndexFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SEGMENT_TO_INDEX_ARGUMENT_ROWS)

    explicit SegmentToIndexFunctionArguments(IUnknown* outer)
        : SegmentToIndexFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(SegmentToIndexFunctionArguments)
    TOVI_CLASS_PROGID(SegmentToIndexFunctionArguments)
};
