// The band-arithmetic functions: band expressions and vegetation indices over the bands of one
// multiband raster, NDVI with its band choice, and the tasselled cap.
#pragma once

#include "interfaces/function.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IBandArithmeticFunctionArguments, "32F50D7C-351B-4A6D-8852-065B5830365A")
TOVI_DECLARE_IID(INDVIFunctionArguments, "4B58E6FE-A331-4232-896B-6AC9C555E844")
TOVI_DECLARE_IID(INDVIFunctionArguments2, "0F41ABFA-EEBF-45C0-A4E7-D9B86AE1CB8A")
TOVI_DECLARE_IID(INDVIFunctionArguments3, "446F572D-629E-4363-BEDA-B9B16CD670F1")

// What the band-arithmetic function computes, and what its "BandIndexes" text holds: the
// expression (method 0), or 1-based band numbers followed by the method's constants.
enum toviRasterBandArithmeticMethod : LONG {
    toviBandArithmeticExpression = 0,  // an infix expression over B1, B2, ... (b1 too)
    toviBandArithmeticNDVI = 1,        // N R
    toviBandArithmeticSAVI = 2,        // N R L
    toviBandArithmeticTSAVI = 3,       // N R s a X
    toviBandArithmeticMSAVI = 4,       // N R
    toviBandArithmeticGEMI = 5,        // N R
    toviBandArithmeticPVI = 6,         // N R a b
    toviBandArithmeticGVITM = 7,       // B1 B2 B3 B4 B5 B7, or empty: bands 1-5 and 7 of the input
    toviBandArithmeticSultan = 8,      // B1 B3 B4 B5 B7, or empty: bands 1, 3, 4, 5, 6 of the input
};

// The arguments of the band-arithmetic function: "Raster", "Method" (1 when none was put) and
// "BandIndexes" (NULL when none was put).
struct IBandArithmeticFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_Method(toviRasterBandArithmeticMethod* method) = 0;
    virtual HRESULT put_Method(toviRasterBandArithmeticMethod method) = 0;
    virtual HRESULT get_BandIndexes(BSTR* bandIndexes) = 0;
    virtual HRESULT put_BandIndexes(LPCWSTR bandIndexes) = 0;
};

// The arguments of the NDVI function: the raster and the 0-based ids of its visible (red) and
// near-infrared bands (-1 when none was put).
struct INDVIFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_VisibleBandID(LONG* id) = 0;
    virtual HRESULT put_VisibleBandID(LONG id) = 0;
    virtual HRESULT get_InfraredBandID(LONG* id) = 0;
    virtual HRESULT put_InfraredBandID(LONG id) = 0;
};

// Bands by name or by wavelength (nanometres, -1.0 when none was put) within a tolerance (60.0),
// and what a band that cannot be found does (0).
struct INDVIFunctionArguments2 : INDVIFunctionArguments {
    using InterfaceBase = INDVIFunctionArguments;
    virtual HRESULT get_MissingBandAction(toviMissingBandAction* action) = 0;
    virtual HRESULT put_MissingBandAction(toviMissingBandAction action) = 0;
    virtual HRESULT get_WavelengthMatchTolerance(double* tolerance) = 0;
    virtual HRESULT put_WavelengthMatchTolerance(double tolerance) = 0;
    virtual HRESULT get_VisibleBandName(BSTR* name) = 0;
    virtual HRESULT put_VisibleBandName(LPCWSTR name) = 0;
    virtual HRESULT get_InfraredBandName(BSTR* name) = 0;
    virtual HRESULT put_InfraredBandName(LPCWSTR name) = 0;
    virtual HRESULT get_VisibleBandWavelength(double* wavelength) = 0;
    virtual HRESULT put_VisibleBandWavelength(double wavelength) = 0;
    virtual HRESULT get_InfraredBandWavelength(double* wavelength) = 0;
    virtual HRESULT put_InfraredBandWavelength(double wavelength) = 0;
};

// Non-zero: the output is the index itself as 32-bit floats; 0 (when none was put): the index
// scaled to 0 .. 200 in unsigned 8-bit, 100 standing for 0.
struct INDVIFunctionArguments3 : INDVIFunctionArguments2 {
    using InterfaceBase = INDVIFunctionArguments2;
    virtual HRESULT get_ScientificOutput(short* scientific) = 0;
    virtual HRESULT put_ScientificOutput(short scientific) = 0;
};
