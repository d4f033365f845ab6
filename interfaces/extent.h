// Extent and mask functions: the arguments of the clip, redaction, footprint, mask,
// excluded-area and extract-band functions.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IClipFunctionArguments, "B49CB098-6B2E-4013-A4A2-3DE7A2B4171F")
TOVI_DECLARE_IID(IClipFunctionArguments2, "1F55318C-14E9-4973-8791-EFD1E2CFEC8D")
TOVI_DECLARE_IID(IRedactionFunctionArguments, "6FA18AF9-3788-44AB-9E72-36189F3D4632")
TOVI_DECLARE_IID(IFootprintFunctionArguments, "558ADA15-342C-47D5-9260-B29A5E1AB687")
TOVI_DECLARE_IID(IMaskFunctionArguments, "A566D64C-FBEB-4D55-BC8D-1E4D6403F7AA")
TOVI_DECLARE_IID(IMaskFunctionArguments2, "01CBF4C6-3CEB-41FA-9CDB-8EF80E06473B")
TOVI_DECLARE_IID(IExcludedAreaFunctionArguments, "5FB74DB9-9834-45A1-A9EB-C9E50B92C2CC")
TOVI_DECLARE_IID(IExtractBandFunctionArguments2, "A3DB0E27-A926-4C15-BF70-34F2E82C1BFE")

struct IDoubleArray;
struct IStringArray;

// Which side of a clipping geometry (or of a clipping raster's non-zero cells) stays.
enum toviRasterClippingType : LONG {
    toviRasterClippingOutside = 1,  // the pixels outside become NoData: the inside stays
    toviRasterClippingInside = 2,   // the pixels inside become NoData: the outside stays
};

// How the mask function combines the verdicts of the bands of a pixel.
enum toviNoDataInterpretation : LONG {
    toviNoDataMatchAny = 0,  // NoData in all bands when any band fails
    toviNoDataMatchAll = 1,  // NoData in all bands only when every band fails
};

// The clip function's arguments: "Raster", "ClippingGeometry", "ClippingType" (1 when none),
// "Extent", "ClippingRaster" and "ComputeExtent" (a flag without accessors).
struct IClipFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // NULL and S_FALSE when there is none.
    virtual HRESULT get_ClippingGeometry(IGeometry** geometry) = 0;
    virtual HRESULT putref_ClippingGeometry(IGeometry* geometry) = 0;
    virtual HRESULT get_ClippingType(toviRasterClippingType* type) = 0;
    virtual HRESULT put_ClippingType(toviRasterClippingType type) = 0;
    // The stored extent; else, with "ComputeExtent" true, the clipping geometry's envelope; else
    // NULL and S_FALSE.
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT putref_Extent(IEnvelope* extent) = 0;
};

struct IClipFunctionArguments2 : IClipFunctionArguments {
    using InterfaceBase = IClipFunctionArguments;
    virtual HRESULT get_ClippingRaster(IUnknown** raster) = 0;
    virtual HRESULT putref_ClippingRaster(IUnknown* raster) = 0;
};

// The redaction function's arguments: "Raster", "ExcludeGeometry", "Method" (0 when none) and
// "FillColor" (any value); the last two are kept, not used.
struct IRedactionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_Method(LONG method) = 0;
    virtual HRESULT get_Method(LONG* method) = 0;
    virtual HRESULT putref_ExcludeGeometry(IGeometry* geometry) = 0;
    // NULL and S_FALSE when there is none.
    virtual HRESULT get_ExcludeGeometry(IGeometry** geometry) = 0;
    virtual HRESULT put_FillColor(VARIANT color) = 0;
    virtual HRESULT get_FillColor(VARIANT* color) = 0;
};

// The footprint function's arguments: "Raster" and "IncludedRanges" (minimum, maximum pairs by
// band, both ends included; bands past the list take the last pair).
struct IFootprintFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_IncludedRanges(IDoubleArray** ranges) = 0;
    virtual HRESULT putref_IncludedRanges(IDoubleArray* ranges) = 0;
};

// The mask function's arguments: "Raster", "NoDataValues" (one text of blank-separated numbers
// per band), "IncludedRanges" (as the footprint function's) and "NoDataInterpretation".
struct IMaskFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // NULL and S_FALSE when there is none.
    virtual HRESULT get_NoDataValues(IStringArray** values) = 0;
    virtual HRESULT putref_NoDataValues(IStringArray* values) = 0;
    virtual HRESULT get_IncludedRanges(IDoubleArray** ranges) = 0;
    virtual HRESULT putref_IncludedRanges(IDoubleArray* ranges) = 0;
};

struct IMaskFunctionArguments2 : IMaskFunctionArguments {
    using InterfaceBase = IMaskFunctionArguments;
    // 0 when none was put.
    virtual HRESULT get_NoDataInterpretation(toviNoDataInterpretation* interpretation) = 0;
    virtual HRESULT put_NoDataInterpretation(toviNoDataInterpretation interpretation) = 0;
};

// The excluded-area function's arguments: the colour thresholds on an 8-bit scale (unbounded by
// default), the histogram percentages (-1: not used) and "PixelBitDepth" (8). The magenta
// threshold is kept under the key "MagitaThreshold".
struct IExcludedAreaFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_WhiteThreshold(double* value) = 0;
    virtual HRESULT put_WhiteThreshold(double value) = 0;
    virtual HRESULT get_BlackThreshold(double* value) = 0;
    virtual HRESULT put_BlackThreshold(double value) = 0;
    virtual HRESULT get_RedThreshold(double* value) = 0;
    virtual HRESULT put_RedThreshold(double value) = 0;
    virtual HRESULT get_GreenThreshold(double* value) = 0;
    virtual HRESULT put_GreenThreshold(double value) = 0;
    virtual HRESULT get_BlueThreshold(double* value) = 0;
    virtual HRESULT put_BlueThreshold(double value) = 0;
    virtual HRESULT get_CyanThreshold(double* value) = 0;
    virtual HRESULT put_CyanThreshold(double value) = 0;
    virtual HRESULT get_MagitaThreshold(double* value) = 0;
    virtual HRESULT put_MagitaThreshold(double value) = 0;
    virtual HRESULT get_YellowThreshold(double* value) = 0;
    virtual HRESULT put_YellowThreshold(double value) = 0;
    virtual HRESULT get_LowHistogramThreshold(double* value) = 0;
    virtual HRESULT put_LowHistogramThreshold(double value) = 0;
    virtual HRESULT get_HighHistogramThreshold(double* value) = 0;
    virtual HRESULT put_HighHistogramThreshold(double value) = 0;
    virtual HRESULT get_PixelBitDepth(LONG* value) = 0;
    virtual HRESULT put_PixelBitDepth(LONG value) = 0;
};

// The extract-band function's arguments beyond the band ids: the bands chosen by name or by
// wavelength, the missing-band action (0 when none was put) and the wavelength tolerance (60.0).
struct IExtractBandFunctionArguments2 : IExtractBandFunctionArguments {
    using InterfaceBase = IExtractBandFunctionArguments;
    // Replaces the three band lists by the one a band text names: band numbers counted
    // from 1, band names or wavelengths, separated by ";" or blanks. S_FALSE for a NULL or empty
    // text (nothing changes); E_INVALIDARG, with the lists cleared, for a text that names none.
    virtual HRESULT Init(LPCWSTR text) = 0;
    virtual HRESULT get_MissingBandAction(toviMissingBandAction* action) = 0;
    virtual HRESULT put_MissingBandAction(toviMissingBandAction action) = 0;
    virtual HRESULT get_WavelengthMatchTolerance(double* tolerance) = 0;
    virtual HRESULT put_WavelengthMatchTolerance(double tolerance) = 0;
    virtual HRESULT get_BandWavelengths(IDoubleArray** wavelengths) = 0;
    virtual HRESULT putref_BandWavelengths(IDoubleArray* wavelengths) = 0;
    // NULL and S_FALSE when there is none.
    virtual HRESULT get_BandNames(IStringArray** names) = 0;
    virtual HRESULT putref_BandNames(IStringArray* names) = 0;
};
