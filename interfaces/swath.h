// The swath function's arguments: a variable of a multidimensional file whose pixels are placed
// by latitude and longitude arrays, gridded onto a regular WGS 84 grid.
#pragma once

#include "interfaces/function.h"
#include "interfaces/resampling.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(ISwathFunctionArguments, "EBB8D942-C970-4507-980D-022ADE4F04D3")

// "Raster" (the swath variable), "InterpolationMethod" (0 nearest, 1 bilinear, 2 natural
// neighbour, 3 linear, 4 inverse distance) and "RasterInfo" (an output description whose positive
// cell size and extent win over those computed from the locations).
struct ISwathFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_InterpolationMethod(toviInterpolateIrregularDataMethod* method) = 0;
    virtual HRESULT put_InterpolationMethod(toviInterpolateIrregularDataMethod method) = 0;
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    virtual HRESULT putref_RasterInfo(IRasterInfo* info) = 0;
};
