// The raster calculator: the arguments of the raster calculator function, and the platform's
// local-operation function with its arguments, which computes the operation nodes an expression
// compiles into.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IRasterCalculatorFunctionArguments, "6E458C6D-E946-41CA-8FAC-25D6CB8FD9B3")

// The local-operation function and its arguments: "Rasters" (an IArray of operands: rasters,
// datasets, names, variables or Scalars), "Operation" (VT_I4, a code of platform/raster/LocalRFx.h)
// and "RasterInfo" (the output description when no operand is a raster).
TOVI_DECLARE_CLSID(LocalRFx, "05C4B096-B096-4A6A-BE74-7AE8ADABE797")
TOVI_DECLARE_CLSID(LocalRFxArgs, "5207D819-FD3E-4E16-9E39-4D3B89BEE538")

// "Rasters" (an IArray of inputs), "InputNames" (an IStringArray, element i names input i in the
// expression), "Expression" (the text), "ExtentType" (0) and "CellsizeType" (1) of the common
// grid. Getters answer E_POINTER for a NULL out-pointer; get_InputNames answers S_FALSE and NULL
// when none is stored.
struct IRasterCalculatorFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Rasters(IArray** rasters) = 0;
    virtual HRESULT putref_Rasters(IArray* rasters) = 0;
    virtual HRESULT get_InputNames(IStringArray** names) = 0;
    virtual HRESULT putref_InputNames(IStringArray* names) = 0;
    virtual HRESULT get_Expression(BSTR* expression) = 0;
    virtual HRESULT put_Expression(LPCWSTR expression) = 0;
    virtual HRESULT get_ExtentType(toviExtentType* extentType) = 0;
    virtual HRESULT put_ExtentType(toviExtentType extentType) = 0;
    virtual HRESULT get_CellsizeType(toviCellsizeType* cellsizeType) = 0;
    virtual HRESULT put_CellsizeType(toviCellsizeType cellsizeType) = 0;
};
