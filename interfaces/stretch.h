// Stretching and statistics: the arguments of the stretch, statistics-and-histogram, dodging and
// contrast-and-brightness functions, the platform's gamma and lookup-table pixel filters that a
// stretch applies to its blocks, the statistics calculator's pixel-block form, and the mosaic's
// colour-correction object that dodging hands its blocks to.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/raster.h"
#include "interfaces/values.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IGammaFilter, "2B01A95D-BBA2-4B2E-BAA9-C6D1DD59C0A4")
TOVI_DECLARE_IID(IGammaFilter2, "C452772D-BFD2-4485-8FE0-A04A7B01E72C")
TOVI_DECLARE_IID(ILutFilter, "D27DBA15-EE2C-431B-91BD-4BE89BB82C25")
TOVI_DECLARE_IID(IRasterCalcStatsHistogram3, "78938DA6-802B-4CD2-8568-6AEDCFA1A4EC")
TOVI_DECLARE_IID(IStretchFunctionArguments, "0539E870-ABB3-42B3-95F4-A8A7A87FB8D6")
TOVI_DECLARE_IID(IStretchFunctionArguments2, "791D544B-2D42-49C8-B0B4-D9F2A3AB5183")
TOVI_DECLARE_IID(IStatisticsHistogramFunctionArguments, "9A8B4CBD-3B2A-4AEB-92E8-C42D43B0E471")
TOVI_DECLARE_IID(IRasterColorCorrection, "00796281-391D-41B3-9E05-C8ED68804C97")
TOVI_DECLARE_IID(IDodgingFunction, "F3C90E01-B142-4312-8FC1-FBC81EDBF7EA")
TOVI_DECLARE_IID(IDodgingFunctionArguments, "00D46E43-ADF4-4872-8D0C-C7F0A4C7DE63")
TOVI_DECLARE_IID(IContrastBrightnessFunctionArguments, "EB5BBC0F-1D01-4E9A-B555-2AA068E8A94F")

TOVI_DECLARE_CLSID(GammaFilter, "06B3C9C0-5FD4-47B3-84EB-A213B8E0B709")
TOVI_DECLARE_CLSID(LutFilter, "8EEA6AE7-180F-4B16-8F71-685D4E39609F")

// ---- Platform pixel filters of the stretch ------------------------------------------------------

// Stretches band b of every block from [minimums[b], maximums[b]] onto the output range [from, to]
// and, with use-gamma set, bends it by gammas[b]: t = (v - min) / (max - min) clamped to 0 .. 1,
// out = from + (to - from) * t^(1 / gamma). A band whose range is empty (max <= min) maps values
// up to min to from and higher values to to. Planes beyond the bands set take the last band's
// parameters. Values are stored saturated (rounded) in the block's own pixel type; masks are left
// as they are. 8- and 16-bit blocks go through a table of every input value.
struct IGammaFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // E_POINTER for a NULL array; E_INVALIDARG for arrays of unequal or zero length, a range or a
    // gamma that is not finite, or a gamma of 0 or less (a longer gamma array is allowed).
    virtual HRESULT SetBandRanges(IDoubleArray* minimums, IDoubleArray* maximums, IDoubleArray* gammas) = 0;
    virtual HRESULT put_UseGamma(LONG useGamma) = 0;
    // E_INVALIDARG for a bound that is not finite.
    virtual HRESULT SetOutputRange(double from, double to) = 0;
};

struct IGammaFilter2 : IGammaFilter {
    using InterfaceBase = IGammaFilter;
    // The number of bands the ranges were set for (0 before).
    virtual HRESULT get_BandCount(LONG* count) = 0;
};

// Replaces each value of a block by its table entry; values below the first entry's input take
// the first entry, values above the last take the last (floating values are rounded to the
// nearest input first). A block is filtered only once every entry is set.
struct ILutFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // A table of count entries (1 .. 2^24; E_INVALIDARG otherwise), all unset.
    virtual HRESULT put_Size(LONG count) = 0;
    // The entry of input value input: entries are set for consecutive inputs starting at the first
    // input given. E_INVALIDARG for an input outside the table.
    virtual HRESULT SetEntry(LONG input, LONG output) = 0;
};

// The statistics calculator's form for one pixel block: element k of results (an IStatsHistogram)
// receives the statistics and histogram of plane k's valid pixels. E_INVALIDARG when results
// holds fewer elements than the block has planes.
struct IRasterCalcStatsHistogram3 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT ComputeFromPixelBlock(IPixelBlock* block, IArray* results) = 0;
};

// ---- Stretch ------------------------------------------------------------------------------------

// Values of "StretchType" that the stretch tells apart; every other value stretches the band's
// minimum to maximum.
enum toviRasterStretchType : LONG {
    toviRasterStretchNone = 0,
    toviRasterStretchStandardDeviations = 3,
    toviRasterStretchPercentMinimumMaximum = 4,  // the same as toviRasterStretchPercentClip
    toviRasterStretchMinimumMaximum = 5,
    toviRasterStretchPercentClip = 6,
    toviRasterStretchSigmoid = 9,
};

// "Raster", "StretchType", "NumberOfStandardDeviation" (2.5; "NumberOfStandardDeviations" put
// into the property set is read first), "Gamma" (one per band), "UseGamma", "Statistics" and
// "Histograms" (per band), "Min" (0) and "Max" (255) of the output, "MinPercent" and
// "MaxPercent" (2.0) of the percent clip.
struct IStretchFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_StretchType(LONG* type) = 0;
    virtual HRESULT put_StretchType(LONG type) = 0;
    virtual HRESULT get_Gamma(IDoubleArray** gamma) = 0;
    virtual HRESULT putref_Gamma(IDoubleArray* gamma) = 0;
    // S_FALSE and NULL when none is held; one statistics object comes as a new array of one.
    virtual HRESULT get_Statistics(IArray** statistics) = 0;
    virtual HRESULT putref_Statistics(IUnknown* statistics) = 0;
    virtual HRESULT get_Histograms(IArray** histograms) = 0;
    virtual HRESULT putref_Histograms(IUnknown* histograms) = 0;
    virtual HRESULT put_NumberOfStandardDeviations(double count) = 0;
    virtual HRESULT get_NumberOfStandardDeviations(double* count) = 0;
    virtual HRESULT get_UseGamma(VARIANT_BOOL* useGamma) = 0;
    virtual HRESULT put_UseGamma(VARIANT_BOOL useGamma) = 0;
    virtual HRESULT get_Min(double* minimum) = 0;
    virtual HRESULT put_Min(double minimum) = 0;
    virtual HRESULT get_Max(double* maximum) = 0;
    virtual HRESULT put_Max(double maximum) = 0;
    virtual HRESULT get_MinPercent(double* percent) = 0;
    virtual HRESULT put_MinPercent(double percent) = 0;
    virtual HRESULT get_MaxPercent(double* percent) = 0;
    virtual HRESULT put_MaxPercent(double percent) = 0;
};

// "DRA" (statistics of every block read), "EstimateStatsHistogram" (statistics estimated from a
// reduced read when none are given) and "ComputeGamma".
struct IStretchFunctionArguments2 : IStretchFunctionArguments {
    using InterfaceBase = IStretchFunctionArguments;
    virtual HRESULT get_DRA(VARIANT_BOOL* dra) = 0;
    virtual HRESULT put_DRA(VARIANT_BOOL dra) = 0;
    virtual HRESULT get_EstimateStatsHistogram(VARIANT_BOOL* estimate) = 0;
    virtual HRESULT put_EstimateStatsHistogram(VARIANT_BOOL estimate) = 0;
    virtual HRESULT get_ComputeGamma(VARIANT_BOOL* compute) = 0;
    virtual HRESULT put_ComputeGamma(VARIANT_BOOL compute) = 0;
};

// ---- Statistics and histogram -------------------------------------------------------------------

// "Raster", and the per-band "Statistics" (a statistics array, or the text of a JSON array of
// them) and "Histograms" put on the function's output description.
struct IStatisticsHistogramFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Statistics(IRasterStatisticsArray** statistics) = 0;
    virtual HRESULT putref_Statistics(IRasterStatisticsArray* statistics) = 0;
    virtual HRESULT get_Histograms(IRasterHistogramArray** histograms) = 0;
    virtual HRESULT putref_Histograms(IRasterHistogramArray* histograms) = 0;
};

// ---- Dodging ------------------------------------------------------------------------------------

// The colour corrections of a mosaic's rasters, known by their object ids. A negative answer is a
// failure.
struct IRasterColorCorrection : IUnknown {
    using InterfaceBase = IUnknown;
    // Readies the correction of raster, the mosaic item rasterId (context may be NULL).
    virtual HRESULT PrepareRaster(IUnknown* context, IRaster* raster, LONG rasterId) = 0;
    // Corrects the block read at topLeft of raster in place.
    virtual HRESULT CorrectBlock(IRaster* raster, LONG rasterId, IPnt* topLeft, IPixelBlock* block) = 0;
};

struct IDodgingFunction : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RasterColorCorrection(IRasterColorCorrection** correction) = 0;
    virtual HRESULT putref_RasterColorCorrection(IRasterColorCorrection* correction) = 0;
};

// "Raster" and "RasterOID" (0), the raster's object id in its mosaic.
struct IDodgingFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_RasterOID(LONG* id) = 0;
    virtual HRESULT put_RasterOID(LONG id) = 0;
};

// ---- Contrast and brightness --------------------------------------------------------------------

// "Raster", "ContrastOffset" and "BrightnessOffset" (percent, 0.0).
struct IContrastBrightnessFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_ContrastOffset(double offset) = 0;
    virtual HRESULT get_ContrastOffset(double* offset) = 0;
    virtual HRESULT get_BrightnessOffset(double* offset) = 0;
    virtual HRESULT put_BrightnessOffset(double offset) = 0;
};

TOVI_DECLARE_IID(IRasterColorCorrection2, "B16BB52F-B658-4DD6-96C6-509E2660B43B")
TOVI_DECLARE_CLSID(RasterColorCorrection, "1DAA44B8-4FA3-496E-8E32-89199179764B")

// How a colour correction is set up from a dodging table: rows with "RasterID" (an item's object
// id), "Gain" and "Offset" (doubles). A corrected value is gain x value + offset, stored in the
// block's pixel type saturated (integers rounded); an item without a row is left as it is.
struct IRasterColorCorrection2 : IRasterColorCorrection {
    using InterfaceBase = IRasterColorCorrection;
    // Reads the table's rows. E_INVALIDARG for a NULL table or one without the three fields, or a
    // band count below 1; the search's failure.
    virtual HRESULT Init(ITable* dodgingTable, rstPixelType pixelType, LONG bandCount) = 0;
    virtual HRESULT put_ShowProgress(VARIANT_BOOL show) = 0;
    // Kept as given; the gain-and-offset correction has no sigmoid.
    virtual HRESULT put_SigmoidID(LONG id) = 0;
};
