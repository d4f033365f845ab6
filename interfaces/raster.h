// Raster value objects: band statistics and histograms (and their arrays), colormaps and levels
// of detail; pixel types and pixel blocks (rasters and datasets are in interfaces/dataset.h).
#pragma once

#include "platform/win/com.h"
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
    // The values left out when the statistics were computed: a one-dimensional VT_ARRAY | VT_R8,
    // VT_EMPTY while none were. Put: a number or an array of numbers, VT_EMPTY for none.
    virtual HRESULT get_IgnoredValues(VARIANT* values) = 0;
    virtual HRESULT put_IgnoredValues(VARIANT values) = 0;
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

// =============================================================================================
// Pixel types and pixel blocks
// =============================================================================================

// The value type of a plane. Codes 0 .. 2 (1-, 2- and 4-bit) are held one pixel per byte, as
// unsigned 8-bit; the complex types hold (real, imaginary) pairs of their component type.
enum rstPixelType : LONG {
    PT_UNKNOWN = -1,
    PT_U1 = 0,
    PT_U2 = 1,
    PT_U4 = 2,
    PT_UCHAR = 3,
    PT_CHAR = 4,
    PT_USHORT = 5,
    PT_SHORT = 6,
    PT_ULONG = 7,
    PT_LONG = 8,
    PT_FLOAT = 9,
    PT_DOUBLE = 10,
    PT_COMPLEX = 11,
    PT_DCOMPLEX = 12,
    PT_CSHORT = 13,
    PT_CLONG = 14,
};

TOVI_DECLARE_IID(IPixelBlock, "C8D5A1E2-54B7-4F0E-9B1C-3E7A20D4F611")
TOVI_DECLARE_IID(IPixelBlock3, "C8D5A1E2-54B7-4F0E-9B1C-3E7A20D4F613")
TOVI_DECLARE_IID(IPixelBlock4, "C8D5A1E2-54B7-4F0E-9B1C-3E7A20D4F614")
TOVI_DECLARE_IID(IPixelBlockImpl, "C8D5A1E2-54B7-4F0E-9B1C-3E7A20D4F61F")
TOVI_DECLARE_IID(ISharedPixelBlock, "C8D5A1E2-54B7-4F0E-9B1C-3E7A20D4F61E")

TOVI_DECLARE_CLSID(PixelBlock, "2A7C4F90-1D3E-4B6A-8F25-C91E07B3D5A8")

// A rectangle of pixels with one plane per band. Each plane is a row-major array of
// width x height values (pixel (x, y) at y * width + x) and a validity mask in the BitMask
// layout (pixel n at bit 0x80 >> (n % 8) of byte n / 8, set = valid). A new block holds zeros,
// every pixel valid.
struct IPixelBlock : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
    virtual HRESULT get_Planes(LONG* planeCount) = 0;
    // E_INVALIDARG for a plane outside 0 .. planes - 1.
    virtual HRESULT get_PixelType(LONG plane, rstPixelType* pixelType) = 0;
    // Bytes per stored pixel of a plane (1 for the sub-byte types, 8 for a complex float pair).
    virtual HRESULT get_PixelSize(LONG plane, LONG* bytes) = 0;
};

// The planes by reference. Both operations answer VT_BYREF | VT_ARRAY | element type, whose
// pparray points at the block's own SAFEARRAY: writes through it change the block, and
// VariantClear of the caller's VARIANT leaves the block's storage alone. The array is valid while
// the block lives and is not initialised again.
struct IPixelBlock3 : IPixelBlock {
    using InterfaceBase = IPixelBlock;
    // A two-dimensional array, dimension 1 the columns (varying fastest: width values, twice that
    // for the complex types), dimension 2 the rows; lower bounds 0. Element types: VT_UI1 for
    // codes 0 .. 3, VT_I1, VT_UI2, VT_I2, VT_UI4, VT_I4, VT_R4, VT_R8, and the component type for
    // the complex codes.
    virtual HRESULT get_PixelData(LONG plane, VARIANT* pixels) = 0;
    // A one-dimensional VT_UI1 array of (width * height + 7) / 8 bytes.
    virtual HRESULT get_NoDataMask(LONG plane, VARIANT* mask) = 0;
};

struct IPixelBlock4 : IPixelBlock3 {
    using InterfaceBase = IPixelBlock3;
    // Same as IPixelBlockImpl::Init.
    virtual HRESULT Init(LONG planes, LONG width, LONG height, rstPixelType pixelType) = 0;
    // VARIANT_TRUE while any plane holds an invalid pixel (a block still to be filled).
    virtual HRESULT HasInvalidPixels(VARIANT_BOOL* any) = 0;
};

struct IPixelBlockImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // (Re)shapes the block: planes planes of width x height pixels of one pixel type, all values
    // zero and all pixels valid. E_INVALIDARG for a count or size below 1, an element count beyond
    // 2^31 - 1 or a pixel type outside 0 .. 14; the block is unchanged then.
    virtual HRESULT Init(LONG planes, LONG width, LONG height, rstPixelType pixelType) = 0;
    // The raw storage of a plane for the platform's own kernels (either out-pointer may be NULL).
    virtual HRESULT QueryPlane(LONG plane, void** pixels, BYTE** mask) = 0;
    // Every value zero and every pixel valid again.
    virtual HRESULT Reset() = 0;
};

// Planes that stand on pixel values stored elsewhere (the rows of an in-memory raster) in place
// of a copy of them, so that a reader of a large in-memory raster moves no values. A block takes
// such planes only once its user has said that it reads them through QueryReadOnlyPlane. Every
// writable access (IPixelBlock3::get_PixelData, IPixelBlockImpl::QueryPlane) first copies a
// shared plane's values into the block's own storage, so nothing writes the stored values.
struct ISharedPixelBlock : IUnknown {
    using InterfaceBase = IUnknown;
    // Whether readers may share stored values with the planes (a new block does not accept them).
    virtual HRESULT put_AcceptsSharedPlanes(VARIANT_BOOL accepts) = 0;
    virtual HRESULT get_AcceptsSharedPlanes(VARIANT_BOOL* accepts) = 0;
    // Makes plane stand on values (width x height pixels of its type, row-major), which owner
    // keeps alive and unchanged, until the plane is shared again, written, reshaped or reset.
    // NULL values end the sharing without copying, for a reader about to fill the plane: it holds
    // what it held before it was shared. S_FALSE, and nothing changes, while the block does not
    // accept shared planes; E_INVALIDARG for a plane outside the block or values without owner.
    virtual HRESULT SharePlane(LONG plane, const void* values, IUnknown* owner) = 0;
    // The pixels (shared or the block's own) and the mask of a plane, for reading only; either
    // out-pointer may be NULL.
    virtual HRESULT QueryReadOnlyPlane(LONG plane, const void** pixels, const BYTE** mask) = 0;
};
