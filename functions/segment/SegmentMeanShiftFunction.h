// The segment-mean-shift function: an unsigned 8-bit image of one band, or of three taken as R, G,
// B, segmented by mean shift over position and colour. The output has the input's grid and band
// count; every valid pixel holds the colour (grey value) of its segment's mode, never 0, the
// output's NoData. With "BoundariesOnly" only the pixels where the segment changes against the
// left or upper neighbour stay valid, written as 1.
//
// Each block is segmented alone from a window grown by "AddedFrameWidth" pixels on every side
// (clipped to the raster being read): a segment crossing a block edge is computed once per block.
// The minimum segment size is in input pixels, so a coarser request prunes smaller segments.
// Pixels invalid in the input are fed to the engine as black and come back invalid.
//
// Blocks wider or taller than 6144 pixels are not segmented: they come back all invalid with
// S_FALSE (no stand-in values are made up for them).
//
// The segmentation runs on the calling thread, so "NumThreadsToUse" is taken but used by no
// loop. Nor is it made the process's OpenMP thread count: a library changing that
// process-wide setting from a block read would change it for every other OpenMP user of the host
// process.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6 on);
// the arguments persist through their base alone.
#pragma once

#include "interfaces/segment.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

#include <cstdint>
#include <vector>

class SegmentMeanShiftFunction final
    : public FunctionClass<SegmentMeanShiftFunction, FunctionAnswers<IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};
    static constexpr bool c_answersJsonType = true;
    // The largest block side that is segmented.
    static constexpr LONG c_maxBlockSide = 6144;
    // About what segmenting takes for each pixel of a window of three bands: the window read and
    // the working buffer (a byte a band each), and the engine's float images, labels, search tree
    // and lattice.
    static constexpr std::int64_t c_windowBytesPerPixel = 128;

    explicit SegmentMeanShiftFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SegmentMeanShiftFunction)

    // E_INVALIDARG for arguments without ISegmentMeanShiftFunctionArguments, a raster that does
    // not open, or a detail outside 1 to 20 (0: the radius holds); 0x80043009 (chained) for an
    // input of neither one nor three bands, 0x8004300A for one not of unsigned 8-bit pixels; the
    // helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
    // E_POINTER for a NULL argument; E_PENDING before Bind; S_FALSE, band 0 all invalid, for a
    // block of another band count, wholly outside the raster or too large; E_FAIL when the engine
    // fails; E_OUTOFMEMORY when the window does not fit in memory.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The requested pixel area over the input's (the requested cell taken into the input's
    // spatial reference).
    double ComputeAreaFactor(IRaster* raster) const;
    // Half the processors, at least 1.
    static LONG GetNumThreadsToUse();

    double SpectralRadius() const { return m_spectralRadius; }
    LONG SpatialRadius() const { return m_spatialRadius; }
    LONG ThreadCount() const { return m_threadCount; }

private:
    // The window's pixels, segmented in place (B bytes per pixel, 0 where invalid); E_FAIL when
    // the engine reports an error.
    HRESULT Segment(std::vector<unsigned char>& buffer, LONG width, LONG height, double areaFactor) const;
    // Frees the buffer, E_FAIL.
    static HRESULT CleanUpAndFail(std::vector<unsigned char>& buffer);

    double m_spectralRadius = 6.5;
    LONG m_spatialRadius = 7;
    LONG m_minimumSegmentSize = 20;
    LONG m_frameWidth = 128;
    LONG m_bandCount = 0;
    bool m_boundariesOnly = false;
    LONG m_threadCount = -1;
    ComPtr<IRaster> m_input;
};

// The spectral detail's accepted values: above 0, and NaN, stored as given: Bind refuses a NaN
// detail itself, as it refuses any outside 1 to 20, so that none reaches the engine.
inline bool AboveZeroOrNaN(double value) { return !(value <= 0.0); }

class SegmentMeanShiftFunctionArguments;
using SegmentMeanShiftFunctionArgumentsBase =
    TableArgumentsClass<SegmentMeanShiftFunctionArguments,
                        ArgumentsAnswers<ISegmentMeanShiftFunctionArguments, IJSONRasterSerialize>,
                        ISegmentMeanShiftFunctionArguments>;

#define TOVI_SEGMENT_MEAN_SHIFT_ARGUMENT_ROWS(X)                                                                   \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true, \
      .arraysInJSON = true)                                                                                        \
    /* NaN is refused with 0 and below: the engine refuses a NaN radius, so that every Read would fail. */       \
    X(c_spectralRadius, Number, SpectralRadius, double, .name = L"SpectralRadius", .kind = ArgumentKind::Number,   \
      .defaultValue = 6.5, .accepts = Positive, .defaultAnswersFalse = true)                                       \
    X(c_spatialRadius, Number, SpatialRadius, LONG, .name = L"SpatialRadius", .kind = ArgumentKind::Integer,       \
      .defaultValue = 7, .accepts = AtLeastOne, .defaultAnswersFalse = true)                                       \
    /* A detail of 0 leaves the radius in force; the setters refuse it, as they store only details. */             \
    X(c_spectralDetail, Number, SpectralDetail, double, .name = L"SpectralDetail", .kind = ArgumentKind::Number,   \
      .accepts = AboveZeroOrNaN, .alsoHeld = IsZero, .defaultAnswersFalse = true)                                  \
    X(c_spatialDetail, Number, SpatialDetail, LONG, .name = L"SpatialDetail", .kind = ArgumentKind::Integer,       \
      .accepts = AtLeastOne, .alsoHeld = IsZero, .defaultAnswersFalse = true)                                      \
    X(c_minimumSegment, Number, MinNumPixelsPerSegment, LONG, .name = L"MinNumPixelsPerSegment",                   \
      .kind = ArgumentKind::Integer, .defaultValue = 20, .accepts = NotNegative, .defaultAnswersFalse = true)      \
    X(c_frameWidth, Number, AddedFrameWidth, LONG, .name = L"AddedFrameWidth", .kind = ArgumentKind::Integer,      \
      .defaultValue = 128, .accepts = NotNegative, .defaultAnswersFalse = true)                                    \
    X(c_boundariesOnly, Flag, BoundariesOnly, VARIANT_BOOL, .name = L"BoundariesOnly", .kind = ArgumentKind::Flag, \
      .defaultAnswersFalse = true)                                                                                 \
    X(c_threads, Number, NumThreadsToUse, LONG, .name = L"NumThreadsToUse", .kind = ArgumentKind::Integer,         \
      .defaultValue = -1, .defaultAnswersFalse = true)

class SegmentMeanShiftFunctionArguments final : public SegmentMeanShiftFunctionArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;
    static constexpr const CLSID& c_function = CLSID_SegmentMeanShiftFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SEGMENT_MEAN_SHIFT_ARGUMENT_ROWS)

    explicit SegmentMeanShiftFunctionArguments(IUnknown* outer)
        : SegmentMeanShiftFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(SegmentMeanShiftFunctionArguments)
};
