// Colour: the platform's colours, colour ramps, style gallery and packed-pixel resampler, and the
// arguments of the library's colour functions (colormap, colour-space conversion, grayscale).
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IColor, "F490EC56-7779-461B-9BF9-7FAF77C3F5C4")
TOVI_DECLARE_IID(IAlgorithmicColorRamp, "3E47898B-FE43-48D9-8D9C-A2245ACFF5A7")
TOVI_DECLARE_IID(IRandomColorRamp, "FEE1EDBA-B0CA-40C9-BE4C-677BCF094C4A")
TOVI_DECLARE_IID(IStyleGallery, "7040926C-4C9F-428B-8E80-2F623FD620E9")
TOVI_DECLARE_IID(IEnumStyleGalleryItem, "118B1ED6-774B-4B9B-8FC2-BEED03E308FE")
TOVI_DECLARE_IID(IStyleGalleryItem, "21B3D2F1-4699-4007-9E19-B53625240A54")
TOVI_DECLARE_IID(IPixelResampler, "1771670F-3E54-4A1C-BAB3-0A3003D0286D")
TOVI_DECLARE_IID(IRGB32PixelResampler, "5E0A20B4-37F0-4CBE-81CB-C9CE9033F288")
TOVI_DECLARE_IID(IColormapFunctionArguments, "5237FDA6-3E72-45DE-81FF-B0D4C964CA24")
TOVI_DECLARE_IID(IColorspaceConversionFunctionArguments, "5370F7D8-73AA-4842-89A9-C8711342C080")
TOVI_DECLARE_IID(IGrayscaleFunctionArguments, "5D4C2557-4D6E-4E5A-A491-1EFBA333DB4B")

TOVI_DECLARE_CLSID(RgbColor, "1FB37EEA-E4AD-46E3-A0D1-BE7D9ACF16F7")
TOVI_DECLARE_CLSID(AlgorithmicColorRamp, "21C4E039-D1B2-4393-8B18-4B567CFAE783")
TOVI_DECLARE_CLSID(RandomColorRamp, "E989F09B-83DB-49BC-881A-05CBBDE2CBBE")
TOVI_DECLARE_CLSID(StyleGallery, "D4C6A911-932B-4E41-B8F9-CB2BE1D35EAF")
// The gallery a server process has where it has no user's gallery: the same built-in colour ramps.
TOVI_DECLARE_CLSID(ServerStyleGallery, "719BE7C3-CDF7-4615-AE60-463A515974D4")
TOVI_DECLARE_CLSID(RGB32PixelResampler, "6B0F4F1E-6E39-4C2B-9C61-2D8B5A0C7E13")

// One colour: RGB holds red in bits 0-7, green 8-15, blue 16-23; a transparency byte (255 opaque)
// and a null flag (a colour that stands for no colour).
struct IColor : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_RGB(LONG* rgb) = 0;
    virtual HRESULT put_RGB(LONG rgb) = 0;
    virtual HRESULT get_Transparency(BYTE* transparency) = 0;
    virtual HRESULT put_Transparency(BYTE transparency) = 0;
    virtual HRESULT get_NullColor(VARIANT_BOOL* isNull) = 0;
    virtual HRESULT put_NullColor(VARIANT_BOOL isNull) = 0;
};

// How an algorithmic ramp runs from its first colour to its last.
enum toviColorRampAlgorithm : LONG {
    toviLinearRGBAlgorithm = 0,  // each of red, green and blue on a straight line (the default)
    toviHSVAlgorithm = 1,        // hue, saturation and value on straight lines, hue the short way round
};

// Size colours from FromColor to ToColor, both included; CreateRamp fails for a size below 2 or
// without both colours.
struct IAlgorithmicColorRamp : IColorRamp {
    using InterfaceBase = IColorRamp;
    virtual HRESULT get_FromColor(IColor** color) = 0;
    virtual HRESULT put_FromColor(IColor* color) = 0;
    virtual HRESULT get_ToColor(IColor** color) = 0;
    virtual HRESULT put_ToColor(IColor* color) = 0;
    virtual HRESULT get_Algorithm(toviColorRampAlgorithm* algorithm) = 0;
    virtual HRESULT put_Algorithm(toviColorRampAlgorithm algorithm) = 0;
};

// Size opaque colours drawn from a generator started at Seed (0 unless set), the same colours for
// the same seed and size; CreateRamp fails for a size below 1.
struct IRandomColorRamp : IColorRamp {
    using InterfaceBase = IColorRamp;
    virtual HRESULT get_Seed(LONG* seed) = 0;
    virtual HRESULT put_Seed(LONG seed) = 0;
};

// One named item of a style gallery, its object a new copy on every get_Item.
struct IStyleGalleryItem : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Item(IUnknown** item) = 0;
};

// Items one by one: Next answers S_FALSE with NULL after the last.
struct IEnumStyleGalleryItem : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(IStyleGalleryItem** item) = 0;
    virtual HRESULT Reset() = 0;
};

// The platform's gallery of named styles. Its items of the class "Color Ramps" are built in:
// algorithmic ramps of 256 colours; styleSet and category select nothing further when empty.
struct IStyleGallery : IUnknown {
    using InterfaceBase = IUnknown;
    // NULL items with S_FALSE for a class the gallery does not hold.
    virtual HRESULT get_Items(LPCWSTR className, LPCWSTR styleSet, LPCWSTR category,
                              IEnumStyleGalleryItem** items) = 0;
};

// Resamples pixels of a raster's grid onto another; a raster description names the one its
// pixels need.
struct IPixelResampler : IUnknown {
    using InterfaceBase = IUnknown;
    // The value at (x, y) of width x height pixels of type (pixel centres at half cells), with the
    // method of rstResamplingTypes (0 nearest, 1 bilinear); E_INVALIDARG outside the pixels.
    virtual HRESULT Resample(const void* pixels, LONG width, LONG height, rstPixelType type, double x, double y,
                             LONG method, double* value) = 0;
};

// Packed 32-bit colour pixels (blue bits 0-7, green 8-15, red 16-23, alpha 24-31): bilinear
// resampling weighs each of the four bytes on its own, so that no colour bleeds into another.
struct IRGB32PixelResampler : IPixelResampler {
    using InterfaceBase = IPixelResampler;
};

// ---- the library's colour functions ------------------------------------------------------------

// The colormap function's arguments: "Raster", and where the colormap comes from: an explicit
// "Colormap", a predefined "ColormapName" (Random, NDVI, NDVI2, NDVI3, Elevation, Gray, in any
// case), a colormap file loaded by LoadFrom, or a "ColorRamp" of 256 colours.
struct IColormapFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ColormapName(BSTR* name) = 0;
    virtual HRESULT put_ColormapName(LPCWSTR name) = 0;
    virtual HRESULT get_Colormap(IRasterColormap** colormap) = 0;
    virtual HRESULT putref_Colormap(IRasterColormap* colormap) = 0;
    virtual HRESULT get_ColorRamp(IColorRamp** ramp) = 0;
    virtual HRESULT putref_ColorRamp(IColorRamp* ramp) = 0;
    virtual HRESULT LoadFrom(LPCWSTR path) = 0;
};

// The direction of the colour-space conversion.
enum toviColorspaceConversionType : LONG {
    toviColorspaceRGBToHSV = 0,
    toviColorspaceHSVToRGB = 1,
};

struct IColorspaceConversionFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ConversionType(toviColorspaceConversionType* type) = 0;
    virtual HRESULT put_ConversionType(toviColorspaceConversionType type) = 0;
};

// "Raster" and "ConversionParameters": one weight per band (normalised by their sum).
struct IGrayscaleFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ConversionParameters(IDoubleArray** parameters) = 0;
    virtual HRESULT putref_ConversionParameters(IDoubleArray* parameters) = 0;
};
