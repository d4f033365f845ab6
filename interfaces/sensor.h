// The sensor calibration functions: the calibrated subdataset of a radar product made current,
// bands mixed through a conversion matrix, and digital numbers turned into top-of-atmosphere
// reflectance.
#pragma once

#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IRadarCalibrationFunctionArguments, "5D7C7537-5910-447B-822F-6D332CF7A915")
TOVI_DECLARE_IID(ISpectralConversionFunctionArguments, "71CEFDDA-E659-435E-AF00-EFA6AF607D36")
TOVI_DECLARE_IID(ISpectralConversionFunctionArguments2, "1402C92C-2460-4DA1-AE1D-6C9C539A85EB")
TOVI_DECLARE_IID(IReflectanceFunctionArguments, "A46B0B13-7C6A-4136-83CA-BBDAE75348DF")
TOVI_DECLARE_IID(IReflectanceFunctionArguments2, "E88E6E41-80CD-4B8D-A988-6C6E9A86F8EC")

// The calibration wanted of a radar product: each value names the keyword its subdataset's name
// holds.
enum toviRadarCalibration : LONG {
    toviRadarCalibrationBeta0 = 0,    // "BETA0"
    toviRadarCalibrationSigma0 = 1,   // "SIGMA0"
    toviRadarCalibrationGamma = 2,    // "GAMMA"
    toviRadarCalibrationUncalib = 3,  // "UNCALIB"
};

// "Raster" (a radar product, or a raster-info function's dataset over one) and
// "CalibrationType" (3 while none is given; any value is stored).
struct IRadarCalibrationFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_CalibrationType(toviRadarCalibration type) = 0;
    virtual HRESULT get_CalibrationType(toviRadarCalibration* type) = 0;
};

// "Raster" and "ConversionMatrix": N x N weights read row by row, element b * N + j the weight
// of input band j in output band b. The matrix object itself is stored, not a copy.
struct ISpectralConversionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ConversionMatrix(IDoubleArray** matrix) = 0;
    virtual HRESULT putref_ConversionMatrix(IDoubleArray* matrix) = 0;
};

// Whether an output of at most three bands presents itself as pseudo-colour red, green and blue.
struct ISpectralConversionFunctionArguments2 : ISpectralConversionFunctionArguments {
    using InterfaceBase = ISpectralConversionFunctionArguments;
    virtual HRESULT get_IsPseudoColorOutput(short* pseudoColor) = 0;
    virtual HRESULT put_IsPseudoColorOutput(short pseudoColor) = 0;
};

// "Raster" and the calibration values that override the input's key properties: per-band
// radiance gains and biases (element i for input band i) and the sun elevation in degrees
// (DBL_MAX while none is given). "ReflectanceGainValues" and "ReflectanceBiasValues" have no
// accessors: they are set through the generic value operations.
struct IReflectanceFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_RadianceGainValues(IDoubleArray** gains) = 0;
    virtual HRESULT putref_RadianceGainValues(IDoubleArray* gains) = 0;
    virtual HRESULT get_RadianceBiasValues(IDoubleArray** biases) = 0;
    virtual HRESULT putref_RadianceBiasValues(IDoubleArray* biases) = 0;
    virtual HRESULT get_SunElevation(double* degrees) = 0;
    virtual HRESULT put_SunElevation(double degrees) = 0;
};

// Unscaled 32-bit float reflectance (the albedo) in place of the scaled integer form.
struct IReflectanceFunctionArguments2 : IReflectanceFunctionArguments {
    using InterfaceBase = IReflectanceFunctionArguments;
    virtual HRESULT get_Albedo(short* albedo) = 0;
    virtual HRESULT put_Albedo(short albedo) = 0;
};
