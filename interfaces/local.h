// The local functions: the arithmetic function's arguments and operations.
#pragma once

#include "interfaces/com.h"
#include "interfaces/function.h"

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
