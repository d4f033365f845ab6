// Resampling and reprojection: the arguments of the resample and reproject functions, and the
// platform raster's resampling hint.
#pragma once

#include "interfaces/com.h"
#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"

TOVI_DECLARE_IID(IResampleFunctionArguments, "3A0F3D1F-C9E5-4144-93B7-501793423254")
TOVI_DECLARE_IID(IReprojectFunctionArguments, "DCF70FAB-825F-40C7-8901-ED6D9771E3D8")
TOVI_DECLARE_IID(IRasterResamplingControl, "6C73F5E3-0914-4ADE-A6AF-58952E5C3213")

// The resample function's arguments: "Raster", "ResamplingType" (0 and S_FALSE when none),
// "InputCellsize" and "OutputCellsize" (points: x the cell width, y the cell height), and the
// integer "ResamplingHint" without accessors (4 when none).
struct IResampleFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ResamplingType(rstResamplingTypes* type) = 0;
    virtual HRESULT put_ResamplingType(rstResamplingTypes type) = 0;
    virtual HRESULT get_InputCellsize(IPnt** cellSize) = 0;
    virtual HRESULT putref_InputCellsize(IPnt* cellSize) = 0;
    virtual HRESULT get_OutputCellsize(IPnt** cellSize) = 0;
    virtual HRESULT putref_OutputCellsize(IPnt* cellSize) = 0;
};

// The reproject function's arguments: "Raster", "SpatialReference" (the output's), the output
// cell size "XCellsize" and "YCellsize" (0: derived from the input; negative values refused with
// E_INVALIDARG) and the registration point "XOrigin", "YOrigin" of the output grid.
struct IReprojectFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_SpatialReference(IUnknown** reference) = 0;
    virtual HRESULT putref_SpatialReference(IUnknown* reference) = 0;
    virtual HRESULT get_XCellsize(double* cellX) = 0;
    virtual HRESULT put_XCellsize(double cellX) = 0;
    virtual HRESULT get_YCellsize(double* cellY) = 0;
    virtual HRESULT put_YCellsize(double cellY) = 0;
    virtual HRESULT get_XOrigin(double* x) = 0;
    virtual HRESULT put_XOrigin(double x) = 0;
    virtual HRESULT get_YOrigin(double* y) = 0;
    virtual HRESULT put_YOrigin(double y) = 0;
};

// A raster's resampling hint: kept with the raster for the resampler; 4 on a new raster.
struct IRasterResamplingControl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ResamplingHint(LONG* hint) = 0;
    virtual HRESULT put_ResamplingHint(LONG hint) = 0;
};
