// The colours of colormaps made from colour ramps, tables and colour stops, and the sources of the
// predefined colormaps: two tables of 256 colours (NDVI, NDVI3) and colour stops joined by straight
// RGB ramps (NDVI2, Elevation, Gray).
// Colours are colormap colours: red in bits 0-7, green 8-15, blue 16-23, 255 in the top byte for
// a table's colours and a ramp colour's transparency (0 for a null colour) otherwise.
#pragma once

#include "interfaces/colour.h"
#include "interfaces/function.h"
#include "interfaces/json.h"
#include "platform/win/ComPtr.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace colour {

// One stop of a multi-part ramp: the entry it starts at, and its colour.
struct ColorStop {
    LONG index;
    BYTE red, green, blue;
};

// The predefined colormaps' sources: table rows as 0xRRGGBB, and colour stops.
extern const std::uint32_t c_ndviRows[256];
extern const std::uint32_t c_ndvi3Rows[256];
extern const ColorStop c_ndvi2Stops[10];
extern const ColorStop c_elevationStops[6];
extern const ColorStop c_grayStops[2];

// The colours of count table rows written as 0xRRGGBB, opaque.
std::vector<std::uint32_t> TableColors(const std::uint32_t* rows, size_t count);

// The colours of a colour ramp set to size entries (E_FAIL when it cannot make them).
HRESULT RampColors(IColorRamp* ramp, LONG size, std::vector<std::uint32_t>* colors);

// Entries 0 .. last index - 1 of stops joined by straight RGB ramps, each from a stop's colour to
// the next one's; the last stop's colour closes the last segment and has no entry of its own. A
// segment too short to build (one entry) stays 0.
std::vector<std::uint32_t> MultiPartColors(const ColorStop* stops, size_t count);

// The colour ramp named name (in any letter case) among the colour ramps of the style gallery, or
// of the server's gallery where there is no style gallery: S_OK with the ramp; S_FALSE, *ramp
// NULL, when no item has that name; E_POINTER when neither gallery can be made, and after the
// query's debug line when the gallery lists an item that is not there or the item named holds
// no colour ramp.
HRESULT GalleryRamp(LPCWSTR name, ComPtr<IColorRamp>* ramp);

// The member name of json, when it is a text that is not empty, looked up by GalleryRamp and the
// ramp found handed to put; the lookup's answer (S_FALSE without such a member).
HRESULT ReadGalleryRamp(IJSONObject* json, LPCWSTR name, const std::function<void(IColorRamp*)>& put);

// The member name of json, when it is an array that reads as a colormap, handed to put.
void ReadColormap(IJSONObject* json, LPCWSTR name, const std::function<void(IRasterColormap*)>& put);

// The colormap of a colormap file (the platform colormap's own format); the loader's failure.
HRESULT LoadColormapFile(LPCWSTR path, ComPtr<IRasterColormap>* colormap);

// A colormap file named by a row: when the argument name of arguments holds a variable that refers
// to a field of row holding a path, load(path) loads that file into the arguments, and once it
// answers S_OK the argument records the path.
void ResolveColormapFile(IRasterFunctionArguments* arguments, LPCWSTR name, IRow* row, IPropertySet* properties,
                         const std::function<HRESULT(LPCWSTR)>& load);

}  // namespace colour
