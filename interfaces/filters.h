// Neighbourhood filters and haze removal: the raster core's convolution, focal statistics and
// speckle pixel filters, and the arguments of the convolution, focal statistics, speckle and
// haze-removal functions.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/win/com.h"

struct IDoubleArray;

TOVI_DECLARE_IID(INeighbourhoodPixelFilter, "6CAC9007-A9E0-44A7-A128-CC8E44F62833")
TOVI_DECLARE_IID(IStockConvolutionFilter, "E979FAAD-C109-424E-AE51-F7FC601FC227")
TOVI_DECLARE_IID(IRasterConvolutionFilter, "4EA8E2A6-2A7B-4B48-9FC9-0AD33AC7F9AE")
TOVI_DECLARE_IID(IRasterConvolutionFilterImpl, "CC734C94-4800-457A-9CBE-3F050E41AAF4")
TOVI_DECLARE_IID(IFocalStatisticsFilter2, "DCC150C8-872B-4488-8A83-624B4F01C2A7")
TOVI_DECLARE_IID(ISpeckleFilter, "C17299B8-68F4-4C00-91DF-5E45C9161ADF")
TOVI_DECLARE_CLSID(RasterConvolutionFilter, "6690DD56-124C-4127-979F-63F23B3868D1")
TOVI_DECLARE_CLSID(FocalStatisticsFilter, "23224E5F-9603-40D0-BCBA-2BBD1FE27668")
TOVI_DECLARE_CLSID(SpeckleFilter, "BEB42B0B-DC30-4781-851E-D56ED55CD0BB")

TOVI_DECLARE_IID(IConvolutionFunctionArguments, "55514947-1E63-4883-9C21-1F9BBCCAEDFA")
TOVI_DECLARE_IID(IConvolutionFunctionArgumentsImpl, "9B75524C-3607-491B-BBAA-B3127BDFFDD2")
TOVI_DECLARE_IID(IStatisticsFunctionArguments, "7FAF6D16-620B-4167-817D-59AB894CAC12")
TOVI_DECLARE_IID(IStatisticsFunctionArguments2, "0A9ECEFF-4DF8-4F67-9D7C-89AF5B1766AB")
TOVI_DECLARE_IID(ISpeckleFunctionArguments, "7A91FEDC-99E7-4CED-882F-0EF4E432908E")
TOVI_DECLARE_IID(IRemoveHazeFunctionArguments, "6D0A71FB-FDBB-4E20-83CC-11496DC5539E")

// ---------------------------------------------------------------------------------------------
// Pixel filters of the raster core
// ---------------------------------------------------------------------------------------------

// The largest kernel side the neighbourhood filters take: a side beyond it would make every
// block read a margin larger than the block.
inline constexpr LONG c_maxFilterKernelSide = 255;

// A pixel filter that computes each pixel from a window around it. A platform raster that holds
// one reads every block grown by the filter's margin on each side (cells beyond the raster's
// frame come back invalid) and lets the filter compute the block from the grown one.
struct INeighbourhoodPixelFilter : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetMargin(LONG* columns, LONG* rows) = 0;
    // grown: the block's cells with the margin on every side, in the block's pixel type; block:
    // receives the filtered values and validity. frame is the raster's frame (its width and
    // height), topLeft the block's position on it.
    virtual HRESULT FilterGrown(IPnt* topLeft, IRasterProps* frame, IPixelBlock* grown, IPixelBlock* block) = 0;
};

// The stock kernels of the convolution filter, 3 x 3 unless named otherwise. Smoothing and
// sharpening kernels sum to 1, edge and line detectors to 0.
enum toviRasterFilterTypeEnum : LONG {
    toviFilterCustom = -1,
    toviFilterLineDetectionHorizontal = 0,
    toviFilterLineDetectionVertical = 1,
    toviFilterLineDetectionLeftDiagonal = 2,
    toviFilterLineDetectionRightDiagonal = 3,
    toviFilterGradientNorth = 4,
    toviFilterGradientEast = 5,
    toviFilterGradientSouth = 6,
    toviFilterGradientWest = 7,
    toviFilterGradientNorthEast = 8,
    toviFilterGradientNorthWest = 9,
    toviFilterGradientSouthEast = 10,
    toviFilterGradientSouthWest = 11,
    toviFilterLaplacian = 12,
    toviFilterSmoothing3x3 = 13,
    toviFilterSmoothing5x5 = 14,
    toviFilterEdgeEnhancement = 15,
    toviFilterSobelHorizontal = 16,
    toviFilterSobelVertical = 17,
    toviFilterGaussian3x3 = 18,
    toviFilterSharpen = 19,
    toviFilterSharpenMore = 20,
    toviFilterNone = 255,
};

// The convolution filter (CLSID_RasterConvolutionFilter, also IPixelFilter and
// INeighbourhoodPixelFilter): each output pixel is the sum of the kernel's coefficients times
// the pixels under it, the kernel's centre (column columns / 2, row rows / 2) on the pixel. A
// pixel is NoData when any cell under a non-zero coefficient is NoData; with mirrored edges the
// cells beyond the raster's edge take the values of the cells mirrored across it (the edge cell
// itself not repeated), so that only NoData inside the raster spreads. Integer results are
// rounded and clamped to the pixel type.
struct IStockConvolutionFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG for a value outside the stock table.
    virtual HRESULT put_Type(LONG type) = 0;
    virtual HRESULT get_Type(LONG* type) = 0;
};

struct IRasterConvolutionFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // A two-dimensional VT_R8 array, dimension 1 the columns, dimension 2 the rows. E_INVALIDARG
    // for another array, a side below 1 or beyond c_maxFilterKernelSide, or a coefficient that is
    // not finite; the kernel held stays then.
    virtual HRESULT PutCoefficients(SAFEARRAY** kernel) = 0;
    virtual HRESULT GetKernelSize(LONG* columns, LONG* rows) = 0;
};

struct IRasterConvolutionFilterImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_MirrorEdges(VARIANT_BOOL mirror) = 0;
    virtual HRESULT get_MirrorEdges(VARIANT_BOOL* mirror) = 0;
};

enum toviFocalStatisticType : LONG {
    toviFocalMinimum = 1,
    toviFocalMaximum = 2,
    toviFocalMean = 3,
    toviFocalStandardDeviation = 4,
};

// The focal statistics filter (CLSID_FocalStatisticsFilter, also IPixelFilter and
// INeighbourhoodPixelFilter): each pixel takes the statistic of the valid cells of the window of
// columns x rows cells around it (the window's centre cell at column columns / 2, row rows / 2);
// NoData cells, and cells beyond the raster's edge, count in no statistic. The standard
// deviation is the population one. A NoData pixel stays NoData; with fill-NoData-only, valid
// pixels keep their values and NoData pixels with a valid cell in their window take the
// statistic. Integer results are rounded and clamped to the pixel type.
struct IFocalStatisticsFilter2 : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG for a side below 1 or beyond c_maxFilterKernelSide.
    virtual HRESULT SetKernelSize(LONG columns, LONG rows) = 0;
    virtual HRESULT GetKernelSize(LONG* columns, LONG* rows) = 0;
    // E_INVALIDARG outside 1 .. 4.
    virtual HRESULT put_StatisticType(LONG type) = 0;
    virtual HRESULT get_StatisticType(LONG* type) = 0;
    virtual HRESULT put_FillNoDataOnly(VARIANT_BOOL fillOnly) = 0;
    virtual HRESULT get_FillNoDataOnly(VARIANT_BOOL* fillOnly) = 0;
};

enum toviSpeckleFilterType : LONG {
    toviSpeckleLee = 0,
    toviSpeckleEnhancedLee = 1,
    toviSpeckleFrost = 2,
    toviSpeckleKuan = 3,
};

// Indexes into the kernel sides 3, 5, 7, 9 and 11.
enum toviSpeckleFilterKernel : LONG {
    toviSpeckle3x3 = 0,
    toviSpeckle5x5 = 1,
    toviSpeckle7x7 = 2,
    toviSpeckle9x9 = 3,
    toviSpeckle11x11 = 4,
};

enum toviSpeckleNoiseModel : LONG {
    toviSpeckleMultiplicative = 0,
    toviSpeckleAdditive = 1,
    toviSpeckleAdditiveAndMultiplicative = 2,
};

// The speckle filter (CLSID_SpeckleFilter, also IPixelFilter and INeighbourhoodPixelFilter).
// From the mean m and population variance v of the valid cells of the square window around a
// pixel of value c (NoData pixels stay NoData):
// - Lee, with noise variance s2, additive mean a and multiplicative mean u: the multiplicative
//   model takes (su2, sa2) = (s2, 0), the additive (0, s2) with u = 1, the combined (s2, s2);
//   x = (m - a) / u, vx = max(0, (v - su2 x^2 - sa2) / (u^2 + su2)),
//   k = u vx / (u^2 vx + su2 x^2 + sa2) (0 when that divisor is 0), result x + k (c - (u x + a)).
// - Kuan, with cu2 = 1 / looks and ci2 = v / m^2: w = (1 - cu2 / ci2) / (1 + cu2), limited to
//   0 .. 1 (0 when ci2 <= cu2), result m + w (c - m).
// - Enhanced Lee, with cu = sqrt(1 / looks), cmax = sqrt(1 + 2 / looks), ci = sqrt(v) / m and
//   damping d: m when ci <= cu, c when ci >= cmax, else w = exp(-d (ci - cu) / (cmax - ci)) and
//   m w + c (1 - w).
// - Frost: the mean of the window's valid cells weighted by exp(-d ci2 t), t the cell's distance
//   from the centre in cells.
// With m = 0 the coefficient of variation counts as 0. Integer results are rounded and clamped.
struct ISpeckleFilter : IUnknown {
    using InterfaceBase = IUnknown;
    // E_INVALIDARG outside the types above.
    virtual HRESULT put_FilterType(LONG type) = 0;
    virtual HRESULT get_FilterType(LONG* type) = 0;
    // E_INVALIDARG for a side below 1 or beyond c_maxFilterKernelSide.
    virtual HRESULT SetSize(LONG columns, LONG rows) = 0;
    virtual HRESULT GetSize(LONG* columns, LONG* rows) = 0;
    // E_INVALIDARG outside the models above.
    virtual HRESULT put_NoiseModel(LONG model) = 0;
    virtual HRESULT get_NoiseModel(LONG* model) = 0;
    virtual HRESULT put_NoiseVariance(double variance) = 0;
    virtual HRESULT get_NoiseVariance(double* variance) = 0;
    virtual HRESULT put_AdditiveNoiseMean(double mean) = 0;
    virtual HRESULT get_AdditiveNoiseMean(double* mean) = 0;
    virtual HRESULT put_MultiplicativeNoiseMean(double mean) = 0;
    virtual HRESULT get_MultiplicativeNoiseMean(double* mean) = 0;
    virtual HRESULT put_NLooks(LONG looks) = 0;
    virtual HRESULT get_NLooks(LONG* looks) = 0;
    virtual HRESULT put_DampFactor(double damping) = 0;
    virtual HRESULT get_DampFactor(double* damping) = 0;
};

// ---------------------------------------------------------------------------------------------
// Arguments of the filter and haze-removal functions
// ---------------------------------------------------------------------------------------------

// "Raster", "Type" (19), "Columns" and "Rows" (0 while none is stored; the function takes 3),
// "Kernel" (the coefficients row by row) and "MirrorEdges".
struct IConvolutionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_Type(toviRasterFilterTypeEnum type) = 0;
    virtual HRESULT get_Type(toviRasterFilterTypeEnum* type) = 0;
    virtual HRESULT put_Columns(LONG columns) = 0;
    virtual HRESULT get_Columns(LONG* columns) = 0;
    virtual HRESULT put_Rows(LONG rows) = 0;
    virtual HRESULT get_Rows(LONG* rows) = 0;
    virtual HRESULT get_Kernel(IDoubleArray** kernel) = 0;
    virtual HRESULT put_Kernel(IDoubleArray* kernel) = 0;
};

struct IConvolutionFunctionArgumentsImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT put_MirrorEdges(short mirror) = 0;
    virtual HRESULT get_MirrorEdges(short* mirror) = 0;
};

// "Raster", "Type" (3), "Columns" (3), "Rows" (3) and "FillNoDataOnly".
struct IStatisticsFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Type(toviFocalStatisticType* type) = 0;
    virtual HRESULT put_Type(toviFocalStatisticType type) = 0;
    virtual HRESULT put_Columns(LONG columns) = 0;
    virtual HRESULT get_Columns(LONG* columns) = 0;
    virtual HRESULT put_Rows(LONG rows) = 0;
    virtual HRESULT get_Rows(LONG* rows) = 0;
};

struct IStatisticsFunctionArguments2 : IStatisticsFunctionArguments {
    using InterfaceBase = IStatisticsFunctionArguments;
    virtual HRESULT put_FillNoDataOnly(short fillOnly) = 0;
    virtual HRESULT get_FillNoDataOnly(short* fillOnly) = 0;
};

// "Raster", "FilterType", "FilterSize", "NoiseModel", "NoiseVar" (0.25), "AdditiveNoiseMean" (0),
// "MultiplicativeNoiseMean" (1), "NLooks" (1) and "DampFactor" (1).
struct ISpeckleFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_FilterType(toviSpeckleFilterType type) = 0;
    virtual HRESULT get_FilterType(toviSpeckleFilterType* type) = 0;
    virtual HRESULT put_FilterSize(toviSpeckleFilterKernel size) = 0;
    virtual HRESULT get_FilterSize(toviSpeckleFilterKernel* size) = 0;
    virtual HRESULT put_NoiseModel(toviSpeckleNoiseModel model) = 0;
    virtual HRESULT get_NoiseModel(toviSpeckleNoiseModel* model) = 0;
    virtual HRESULT put_NoiseVariance(double variance) = 0;
    virtual HRESULT get_NoiseVariance(double* variance) = 0;
    virtual HRESULT put_AdditiveNoiseMean(double mean) = 0;
    virtual HRESULT get_AdditiveNoiseMean(double* mean) = 0;
    virtual HRESULT put_MultiplicativeNoiseMean(double mean) = 0;
    virtual HRESULT get_MultiplicativeNoiseMean(double* mean) = 0;
    virtual HRESULT put_NLooks(LONG looks) = 0;
    virtual HRESULT get_NLooks(LONG* looks) = 0;
    virtual HRESULT put_DampFactor(double damping) = 0;
    virtual HRESULT get_DampFactor(double* damping) = 0;
};

enum toviRasterRemoveHazeMethod : LONG {
    toviRemoveHazeTileDarkObject = 0,
    toviRemoveHazeSlidingDarkObject = 1,
    toviRemoveHazeDarkChannelPrior = 2,
};

// "Raster", "Method" (0), "WindowSize" (0; a negative one is refused) and "NoHazeRefRaster".
struct IRemoveHazeFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT get_Method(toviRasterRemoveHazeMethod* method) = 0;
    virtual HRESULT put_Method(toviRasterRemoveHazeMethod method) = 0;
    virtual HRESULT get_WindowSize(LONG* size) = 0;
    virtual HRESULT put_WindowSize(LONG size) = 0;
    virtual HRESULT putref_NoHazeRefRaster(IUnknown* raster) = 0;
    virtual HRESULT get_NoHazeRefRaster(IUnknown** raster) = 0;
};
