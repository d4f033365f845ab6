// The surface functions' arguments: trend surfaces added to a raster.
#pragma once

#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/win/com.h"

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

TOVI_DECLARE_IID(IVectorFieldFunctionArguments, "3762A041-FC44-471F-9C8C-C7A1B7AC4098")

// How input directions are measured: counter-clockwise from the positive x axis (arithmetic),
// or clockwise from north (geographic: every value but 1).
enum toviAngleReferenceSystem : LONG {
    toviAngleReferenceGeographic = 0,
    toviAngleReferenceArithmetic = 1,
};

// A vector field in two single-band rasters: "Raster1" (U or magnitude), "Raster2" (V or
// direction), "InputDataType" and "OutputDataType" (the representation texts Vector-UV or
// Vector-MagDir, in any case; empty input: taken from the rasters' DataType key properties, empty
// output: the input's) and "AngleReferenceSystem" (0).
struct IVectorFieldFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster1(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster1(IUnknown* raster) = 0;
    virtual HRESULT get_Raster2(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster2(IUnknown* raster) = 0;
    virtual HRESULT get_InputDataType(BSTR* type) = 0;
    virtual HRESULT put_InputDataType(LPCWSTR type) = 0;
    virtual HRESULT get_OutputDataType(BSTR* type) = 0;
    virtual HRESULT put_OutputDataType(LPCWSTR type) = 0;
    virtual HRESULT get_AngleReferenceSystem(toviAngleReferenceSystem* reference) = 0;
    virtual HRESULT put_AngleReferenceSystem(toviAngleReferenceSystem reference) = 0;
};

// ---- shaded relief ------------------------------------------------------------------------------
TOVI_DECLARE_IID(IShadedReliefFunctionArguments, "0B7C2E64-91D3-4C55-A0E8-5F3D2B71C9A4")

struct IColorRamp;
struct IRasterColormap;

// The elevation "Raster" with the hillshade's "ZFactor" (1), "Azimuth" (315) and "Altitude" (45),
// and its colouring: a "ColorRamp" of 256 colours or a "Colormap" (storing either removes the
// other and a "ColormapFile"), or an "RGB" raster of three bands that takes their place.
struct IShadedReliefFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_RGB(IUnknown** raster) = 0;
    virtual HRESULT putref_RGB(IUnknown* raster) = 0;
    virtual HRESULT get_ColorRamp(IColorRamp** ramp) = 0;
    virtual HRESULT putref_ColorRamp(IColorRamp* ramp) = 0;
    virtual HRESULT get_Colormap(IRasterColormap** colormap) = 0;
    virtual HRESULT putref_Colormap(IRasterColormap* colormap) = 0;
    virtual HRESULT get_ZFactor(double* zFactor) = 0;
    virtual HRESULT put_ZFactor(double zFactor) = 0;
    virtual HRESULT get_Azimuth(double* azimuth) = 0;
    virtual HRESULT put_Azimuth(double azimuth) = 0;
    virtual HRESULT get_Altitude(double* altitude) = 0;
    virtual HRESULT put_Altitude(double altitude) = 0;
};
