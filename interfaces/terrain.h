// The terrain functions' arguments: slope (with the scaling settings slope and hillshade share),
// hillshade, curvature and the slope-and-aspect pixel (SAI). Every elevation argument ("DEM", or
// "Raster" for the curvature) takes a raster, dataset, name or variable.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(ISlopeFunctionArguments, "3F4A679C-B2EF-438A-A613-147B1B8ACE97")
TOVI_DECLARE_IID(ISlopeScalingArguments, "BC261A16-8BAB-4C33-A47C-DC4BF03658C2")
TOVI_DECLARE_IID(IHillshadeFunctionArguments, "E62B5D28-EC24-493D-B96B-325E0102D8B6")
TOVI_DECLARE_IID(ICurvatureFunctionArguments, "67D656E6-D7B1-4819-AF72-BBB6C1AEEAD4")
TOVI_DECLARE_IID(ISAIFunctionArguments, "77251C00-2062-4F28-A1D8-359744F1AFAD")

// What the slope measures: degrees (output statistics 0 to 90), percent rise, or degrees with
// the z-factor grown by a pixel-size term. Any other value measures degrees.
enum toviSlopeType : LONG {
    toviSlopeDegree = 1,
    toviSlopePercentRise = 2,
    toviSlopeScaled = 3,
};

// The curvature measured; any other value measures planform curvature.
enum toviCurvatureType : LONG {
    toviCurvatureStandard = 0,
    toviCurvatureProfile = 1,
    toviCurvaturePlanform = 2,
};

// "DEM" (get_DEM falls back to "Raster" when there is none) and "ZFactor" (1.0; negative values
// are refused with E_INVALIDARG).
struct ISlopeFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DEM(IUnknown** dem) = 0;
    virtual HRESULT putref_DEM(IUnknown* dem) = 0;
    virtual HRESULT get_ZFactor(double* zFactor) = 0;
    virtual HRESULT put_ZFactor(double zFactor) = 0;
};

// The scaling settings of slope and hillshade: "PSPower" (0.664) and "PSZFactor" (0.024), both
// refusing negative values, "SlopeType" (1) and "RemoveEdgeEffect" (0; stored as VT_BOOL).
struct ISlopeScalingArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PixelSizePower(double* power) = 0;
    virtual HRESULT put_PixelSizePower(double power) = 0;
    virtual HRESULT get_PixelSizeFactor(double* factor) = 0;
    virtual HRESULT put_PixelSizeFactor(double factor) = 0;
    virtual HRESULT get_ScalingType(toviSlopeType* type) = 0;
    virtual HRESULT put_ScalingType(toviSlopeType type) = 0;
    virtual HRESULT get_RemoveEdgeEffect(short* remove) = 0;
    virtual HRESULT put_RemoveEdgeEffect(short remove) = 0;
};

// "DEM" (falling back to "Raster"), "Azimuth" (315, within 0 to 360), "Altitude" (45, within -90
// to 90) and "ZFactor" (1, not negative); a value out of range is refused with E_INVALIDARG.
struct IHillshadeFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DEM(IUnknown** dem) = 0;
    virtual HRESULT putref_DEM(IUnknown* dem) = 0;
    virtual HRESULT get_Azimuth(double* azimuth) = 0;
    virtual HRESULT put_Azimuth(double azimuth) = 0;
    virtual HRESULT get_Altitude(double* altitude) = 0;
    virtual HRESULT put_Altitude(double altitude) = 0;
    virtual HRESULT get_ZFactor(double* zFactor) = 0;
    virtual HRESULT put_ZFactor(double zFactor) = 0;
};

// "Raster", "Type" (0) and "ZFactor" (1.0, not negative).
struct ICurvatureFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Type(toviCurvatureType* type) = 0;
    virtual HRESULT put_Type(toviCurvatureType type) = 0;
    virtual HRESULT get_ZFactor(double* zFactor) = 0;
    virtual HRESULT put_ZFactor(double zFactor) = 0;
};

// "DEM" (no fallback) and "ZFactor" (1.0, not negative).
struct ISAIFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_DEM(IUnknown** dem) = 0;
    virtual HRESULT putref_DEM(IUnknown* dem) = 0;
    virtual HRESULT get_ZFactor(double* zFactor) = 0;
    virtual HRESULT put_ZFactor(double zFactor) = 0;
};
