// Raster value objects: band statistics and histograms (and their arrays), colormaps and levels
// of detail. Pixel blocks, rasters and datasets join this header later.
#pragma once

#include "interfaces/com.h"
#include "platform/win/oleauto.h"

TOVI_DECLARE_IID(IRasterStatistics, "3C898B75-3BD3-4E00-9A41-76447B3A01F0")
TOVI_DECLARE_IID(IRasterStatistics2, "5E0D53C9-B26F-496A-BF6C-EDAC723E900A")
TOVI_DECLARE_IID(IRasterHistogram, "069B0817-8CB1-4703-B4A4-902204B4B77D")
TOVI_DECLARE_IID(IRasterHistogramImpl, "76F21078-D975-42C1-BB26-BE2D72C9E44E")
TOVI_DECLARE_IID(IBinFunction, "79D3F952-EEA5-4DB5-A821-895FB4A1C0E0")
TOVI_DECLARE_IID(IRasterStatisticsArray, "E0746AE0-871E-4B2D-902F-64A838C5C663")
TOVI_DECLARE_IID(IRasterHistogramArray, "08640551-8402-43A7-A358-D32D60E6255C")
TOVI_DECLARE_IID(IRasterColormap, "25FBF9B4-FFD6-42A5-82FC-B7D27A36F22B")
TOVI_DECLARE_IID(IRasterColormap3, "1A642A02-E6A4-4976-8537-D2A008300C9C")
TOVI_DECLARE_IID(IRasterColormap4, "5A332378-7E4F-492B-B787-858033A03D1C")
TOVI_DECLARE_IID(IRasterLODInfos, "79F2A1B6-5AD3-46BF-88FE-CF18E8118779")
TOVI_DECLARE_IID(IRasterLODInfos2, "5727A83E-6ACB-49F4-B007-57F3D3093D42")
TOVI_DECLARE_IID(IRasterPyramidLODInfos, "B9969ECD-DE43-434B-BA68-BD1D168EEAB1")

TOVI_DECLARE_CLSID(RasterStatistics, "0EE9AF74-616A-4F34-A90F-4CB0BB197DE3")
TOVI_DECLARE_CLSID(RasterHistogram, "9E2B9C74-B7F6-431F-96B3-0E6063A3038E")
TOVI_DECLARE_CLSID(RasterStatisticsArray, "B58D92E0-91E4-4B37-98B2-CBAD4923D6AA")
TOVI_DECLARE_CLSID(RasterHistogramArray, "60ABE33A-B2C5-46FB-8B5C-71458EA69CDD")
TOVI_DECLARE_CLSID(RasterColormap, "BEE40717-7A8D-440E-921A-6E814B35AF57")
TOVI_DECLARE_CLSID(RasterLODInfos, "422C55BF-467F-44DF-955D-B8C67AD7506C")

// How a requested cell size is matched to a level; the levels of detail may ignore it.
enum toviRasterResamplingHint : LONG {};

// Statistics of one band. The object is valid once its minimum, maximum, mean and standard
// deviation have all been put. Skip factors (1 when every cell was visited) say which cells
// were sampled.
struct IRasterStatistics : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Minimum(double* value) = 0;
    virtual HRESULT put_Minimum(double value) = 0;
    virtual HRESULT get_Maximum(double* value) = 0;
    virtual HRESULT put_Maximum(double value) = 0;
    virtual HRESULT get_Mean(double* value) = 0;
    virtual HRESULT put_Mean(double value) = 0;
    virtual HRESULT get_StandardDeviation(double* value) = 0;
    virtual HRESULT put_StandardDeviation(double value) = 0;
    virtual HRESULT get_SkipFactorX(LONG* value) = 0;
    virtual HRESULT put_SkipFactorX(LONG value) = 0;
    virtual HRESULT get_SkipFactorY(LONG* value) = 0;
    virtual HRESULT put_SkipFactorY(LONG value) = 0;
    virtual HRESULT get_IsValid(VARIANT_BOOL* valid) = 0;
};

struct IRasterStatistics2 : IRasterStatistics {
    using InterfaceBase = IRasterStatistics;
    // The covariances of the band with each band of its dataset: a one-dimensional
    // VT_ARRAY | VT_R8, VT_EMPTY while none are held.
    virtual HRESULT get_Covariances(VARIANT* values) = 0;
    virtual HRESULT put_Covariances(VARIANT values) = 0;
};

// A histogram of one band: binCount equal bins spanning [minimum, maximum].
struct IRasterHistogram : IUnknown {
    using InterfaceBase = IUnknown;
    // The bin counts as a one-dimensional VT_ARRAY | VT_R8 (VT_EMPTY while there are no bins).
    virtual HRESULT get_Counts(VARIANT* counts) = 0;
    // New counts (a one-dimensional VT_ARRAY | VT_R8); the bin count follows their number.
    virtual HRESULT put_Counts(VARIANT counts) = 0;
};

struct IRasterHistogramImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT QueryBinInfo(LONG* binCount, double* minimum, double* maximum) = 0;
    // Replaces the whole histogram; counts must hold binCount values (flags: none defined, 0).
    virtual HRESULT Init(LONG binCount, double minimum, double maximum, LONG flags, VARIANT counts) = 0;
    // The values below which minimumPercent and above which maximumPercent of the counted
    // cells lie, to bin edges. E_INVALIDARG for percentages outside 0 .. 100; E_FAIL for a
    // histogram without counted cells.
    virtual HRESULT PercentClip(double minimumPercent, double maximumPercent, double* low, double* high) = 0;
};

struct IBinFunction : IUnknown {
    using InterfaceBase = IUnknown;
    // The bounds of bin index.
    virtual HRESULT GetBin(LONG index, double* low, double* high) = 0;
};

// Lists of per-band statistics and histograms, in band order; NULL entries are allowed.
struct IRasterStatisticsArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, IRasterStatistics** element) = 0;
    virtual HRESULT Add(IRasterStatistics* element) = 0;
};

struct IRasterHistogramArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Element(LONG index, IRasterHistogram** element) = 0;
    virtual HRESULT Add(IRasterHistogram* element) = 0;
};

// Colours of pixel values. A colour is 32 bits: red in bits 0-7, green 8-15, blue 16-23, the
// top byte as given (255 for colours read from a file). Colour i belongs to value offset + i.
struct IRasterColormap : IUnknown {
    using InterfaceBase = IUnknown;
    // A one-dimensional VT_ARRAY | VT_I4, VT_EMPTY while there are no colours.
    virtual HRESULT get_Colors(VARIANT* colors) = 0;
    // A one-dimensional array of 32-bit integers (VT_I4 or VT_UI4); the offset becomes 0.
    virtual HRESULT put_Colors(VARIANT colors) = 0;
};

struct IRasterColormap3 : IRasterColormap {
    using InterfaceBase = IRasterColormap;
    // Reads a text file of lines "value red green blue" (values are integers, colour parts
    // 0 .. 255; blank lines and lines starting with '#' are skipped). The colours run from the
    // smallest value to the largest, at most 65536 of them; values the file leaves out get
    // colour 0. The colormap is unchanged unless the whole file reads.
    virtual HRESULT LoadFromFile(LPCWSTR path) = 0;
};

struct IRasterColormap4 : IRasterColormap3 {
    using InterfaceBase = IRasterColormap3;
    // The value of the first colour, and of the last (offset + count - 1; offset - 1 without
    // colours).
    virtual HRESULT QueryValueRange(LONG* offset, LONG* last) = 0;
};

// Levels of detail of a raster: each level a cell size.
struct IRasterLODInfos : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_NumLevels(LONG* count) = 0;
    // The level for a requested cell size.
    virtual HRESULT Snap(double cellX, double cellY, LONG* level) = 0;
    virtual HRESULT GetResolution(LONG level, double* cellX, double* cellY) = 0;
};

struct IRasterLODInfos2 : IRasterLODInfos {
    using InterfaceBase = IRasterLODInfos;
    virtual HRESULT Snap2(double cellX, double cellY, toviRasterResamplingHint hint, LONG* level) = 0;
};

// Sets up the platform's levels of detail (RasterLODInfos) as pyramid levels: level 0 has the
// base cell size and each further level doubles it.
struct IRasterPyramidLODInfos : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG unless both cell sizes are positive and finite and 1 <= levelCount <= 32.
    virtual HRESULT Init(double cellX, double cellY, LONG levelCount) = 0;
};
