// The surface functions' arguments: trend surfaces added to a raster.
#pragma once

#include "interfaces/com.h"
#include "interfaces/function.h"
#include "interfaces/values.h"

TOVI_DECLARE_IID(ITrendFunctionArguments, "1B183727-8275-436C-9227-BAEEF6E04BFB")

// "Raster", and the coefficients of one trend per band: "PlaneParameters" (kx, ky, c, cx, cy per
// band: a plane tilted by kx per column and ky per row about column cx and row cy, plus c) or
// "CurveParameters" (a, p, cc per band: a curve along the columns about column cc, of amplitude
// a and power p). The plane wins when both are given.
struct ITrendFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_PlaneParameters(IDoubleArray** parameters) = 0;
    virtual HRESULT putref_PlaneParameters(IDoubleArray* parameters) = 0;
    virtual HRESULT get_CurveParameters(IDoubleArray** parameters) = 0;
    virtual HRESULT putref_CurveParameters(IDoubleArray* parameters) = 0;
};
