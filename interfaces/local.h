// The local functions: the arithmetic function's arguments and operations.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IArithmeticFunctionArguments, "F1A4A7AF-BDDD-43B8-89C0-6768675DDD0D")
TOVI_DECLARE_IID(IArithmeticFunctionArguments2, "F2063A93-E7B8-4654-809D-9E045B3BEDB7")

// The operation of the arithmetic function, between the first input's value a and the second's b.
enum toviRasterArithmeticOperation : LONG {
    toviRasterArithmeticPlus = 1,       // a + b
    toviRasterArithmeticMinus = 2,      // a - b
    toviRasterArithmeticTimes = 3,      // a * b
    toviRasterArithmeticDivide = 4,     // a / b; NoData where b is 0
    toviRasterArithmeticPower = 5,      // a to the power b; NoData where that is no number
    toviRasterArithmeticRemainder = 6,  // a rem b as 32-bit integers, the sign of a; NoData where b is 0
};

// The arguments of the arithmetic function: the inputs "Raster" and "Raster2" (a raster, dataset,
// name or variable; "Raster2" also a plain number), the operation, and how the output grid
// follows from both inputs (toviExtentType, toviCellsizeType of the function base).
struct IArithmeticFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // The object of "Raster2"; a number comes back wrapped in a new Scalar (CLSID_Scalar).
    virtual HRESULT get_Raster2(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster2(IUnknown* raster) = 0;
    virtual HRESULT put_Operation(toviRasterArithmeticOperation operation) = 0;
    // 1 (plus) when none was put.
    virtual HRESULT get_Operation(toviRasterArithmeticOperation* operation) = 0;
    // 0 (the first input's extent) when none was put.
    virtual HRESULT get_ExtentType(LONG* extentType) = 0;
    virtual HRESULT put_ExtentType(LONG extentType) = 0;
    // 1 (the smaller cell size) when none was put.
    virtual HRESULT get_CellsizeType(LONG* cellsizeType) = 0;
    virtual HRESULT put_CellsizeType(LONG cellsizeType) = 0;
};

struct IArithmeticFunctionArguments2 : IArithmeticFunctionArguments {
    using InterfaceBase = IArithmeticFunctionArguments;
};

// ---- arg-statistics function ----------------------------------------------------------------------

TOVI_DECLARE_IID(IArgStatisticsFunctionArguments, "01319911-4C27-4043-B374-47402BAFE762")

// What the arg-statistics function reports per pixel over the planes of its inputs (every band
// of every input raster, in order, numbered from 0).
enum toviArgStatisticsType : LONG {
    toviArgStatisticsMaximum = 0,  // the plane of the largest value
    toviArgStatisticsMinimum = 1,  // the plane of the smallest value
    toviArgStatisticsMedian = 2,   // the plane of the middle value (the upper one of an even count)
    toviArgStatisticsDuration = 3, // the longest run of consecutive planes within [MinValue, MaxValue]
};

// The arguments of the arg-statistics function: "Rasters" (an array of rasters, one raster-like
// value, or a variant array of them), "ArgStatisticsType", "MinValue" and "MaxValue" (the
// duration range, both ends included) and "UndefinedClass" (what argmax and argmin write where
// the extreme value lies in several planes; negative: NoData there). The getters of numbers
// answer the value the function uses when none was put: type 0, range [0, 0], UndefinedClass 100.
struct IArgStatisticsFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Rasters(IUnknown** rasters) = 0;
    virtual HRESULT putref_Rasters(IUnknown* rasters) = 0;
    virtual HRESULT get_ArgStatisticsType(toviArgStatisticsType* type) = 0;
    virtual HRESULT put_ArgStatisticsType(toviArgStatisticsType type) = 0;
    virtual HRESULT get_UndefinedClass(LONG* value) = 0;
    virtual HRESULT put_UndefinedClass(LONG value) = 0;
    virtual HRESULT get_DurationMinimum(double* value) = 0;
    virtual HRESULT put_DurationMinimum(double value) = 0;
    virtual HRESULT get_DurationMaximum(double* value) = 0;
    virtual HRESULT put_DurationMaximum(double value) = 0;
};

// ---- constant function ----------------------------------------------------------------------------

TOVI_DECLARE_IID(IRasterizingRasterFunction, "FB6658FE-B579-4BA2-9A21-85968604C8D5")
TOVI_DECLARE_IID(IConstantFunctionArguments, "3096B4C7-0DC4-4393-AE3E-B9BA6C0020A4")
TOVI_DECLARE_IID(IConstantFunctionArguments2, "212E00C6-3AFB-407D-A948-00BE229ACEE4")

// Answered by a function that makes its pixels without reading input rasters.
struct IRasterizingRasterFunction : IUnknown {
    using InterfaceBase = IUnknown;
};

// How the constant function paints its bands.
enum toviRasterPaintMethod : LONG {
    toviRasterPaintFill = 0,          // every band its constant
    toviRasterPaintCheckerboard = 1,  // 32 x 32 squares of MaxColor and MinColor from each block's corner
};

// The arguments of the constant function: "RasterInfo" (the output's geometry: a raster info, or
// an object that opens as a raster dataset), "Constant" (a number, an array of numbers, an
// IDoubleArray or a variable holding one: one value per band, the last repeated), "MinColor" and
// "MaxColor" (the same forms) and "Method" (0 when none was put).
struct IConstantFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // NULL and S_OK when none was put; E_NOINTERFACE and NULL for a value that is no raster info.
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    virtual HRESULT putref_RasterInfo(IRasterInfo* info) = 0;
    virtual HRESULT get_Constant(VARIANT* constant) = 0;
    virtual HRESULT put_Constant(VARIANT constant) = 0;
    // The geometry of raster (its spatial reference, extent, cell size and band count) and
    // constant. E_INVALIDARG for a NULL raster.
    virtual HRESULT Init(IRaster* raster, VARIANT constant) = 0;
};

struct IConstantFunctionArguments2 : IConstantFunctionArguments {
    using InterfaceBase = IConstantFunctionArguments;
    virtual HRESULT get_MinColor(VARIANT* color) = 0;
    virtual HRESULT put_MinColor(VARIANT color) = 0;
    virtual HRESULT get_MaxColor(VARIANT* color) = 0;
    virtual HRESULT put_MaxColor(VARIANT color) = 0;
    virtual HRESULT get_Method(toviRasterPaintMethod* method) = 0;
    virtual HRESULT put_Method(toviRasterPaintMethod method) = 0;
};

// ---- unit conversion function ---------------------------------------------------------------------

TOVI_DECLARE_IID(IUnitConversionFunctionArguments, "7032BB14-483F-4746-84C0-C8B3822BD90F")

// The arguments of the unit conversion function: "Raster", "FromUnit" (3, feet, when none was
// put; 0 or less: the input's unit key property) and "ToUnit" (10, kilometres). Unit codes: the
// length units of toviUnits (interfaces/units.h), 100 to 104 metres per second, kilometres per
// hour, knots, feet per second, miles per hour, and 200 to 202 Celsius, Fahrenheit, Kelvin.
struct IUnitConversionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_FromUnit(LONG* unit) = 0;
    virtual HRESULT put_FromUnit(LONG unit) = 0;
    virtual HRESULT get_ToUnit(LONG* unit) = 0;
    virtual HRESULT put_ToUnit(LONG unit) = 0;
};

// ---- transpose-bits function ----------------------------------------------------------------------

TOVI_DECLARE_IID(ITransposeBitsFunctionArguments, "0BA4FB3F-CF71-405A-8B00-83E28A410A70")

// The arguments of the transpose-bits function: "Raster"; "InputBitPositions" and
// "OutputBitPositions", pairs of bit positions (mod 32) copied from the input pixel to the output
// pixel (absent: [0] and [0 .. n-1]); the fill of the other bits, "ConstantFillValue" when
// "ConstantFillCheck" is true (the default), else the pixel of "FillRaster".
struct ITransposeBitsFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_InputBitPositions(ILongArray** positions) = 0;
    virtual HRESULT putref_InputBitPositions(ILongArray* positions) = 0;
    virtual HRESULT get_OutputBitPositions(ILongArray** positions) = 0;
    virtual HRESULT putref_OutputBitPositions(ILongArray* positions) = 0;
    // -1 (true) when none was put.
    virtual HRESULT get_ConstantFillCheck(VARIANT_BOOL* check) = 0;
    virtual HRESULT put_ConstantFillCheck(VARIANT_BOOL check) = 0;
    // 0 when none was put.
    virtual HRESULT get_ConstantFillValue(LONG* value) = 0;
    virtual HRESULT put_ConstantFillValue(LONG value) = 0;
    virtual HRESULT get_FillRaster(IUnknown** raster) = 0;
    virtual HRESULT putref_FillRaster(IUnknown* raster) = 0;
};

// ---- threshold function ---------------------------------------------------------------------------

TOVI_DECLARE_IID(IThresholdFunctionArguments, "65EBA35C-989B-4B8B-B94D-F6D433589162")

// 0: the thresholds must be given; any other value: computed by Otsu's method from the
// histograms when none are given.
enum toviRasterThresholdType : LONG {
    toviThresholdGiven = 0,
    toviThresholdOtsu = 1,
};

// The arguments of the threshold function: "Raster", "ThresholdType" (1 when none was put),
// "Thresholds" (an IDoubleArray, one per band, the last repeated) and "Histograms" (an IArray of
// IRasterHistogram, one such histogram, or an IVariantArray of them; one per band).
struct IThresholdFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT get_ThresholdType(toviRasterThresholdType* type) = 0;
    virtual HRESULT put_ThresholdType(toviRasterThresholdType type) = 0;
    // NULL and S_FALSE when none was put.
    virtual HRESULT get_Thresholds(IDoubleArray** thresholds) = 0;
    virtual HRESULT putref_Thresholds(IDoubleArray* thresholds) = 0;
    // NULL and S_FALSE when none was put; a single histogram comes back in a new array.
    virtual HRESULT get_Histograms(IArray** histograms) = 0;
    virtual HRESULT putref_Histograms(IArray* histograms) = 0;
};
