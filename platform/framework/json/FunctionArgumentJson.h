// Argument values read from JSON: platform value objects made of JSON arrays, and the raster
// values of raster-valued arguments.
#pragma once

#include "interfaces/function.h"
#include "interfaces/json.h"
#include "platform/win/ComPtr.h"

// Each conversion answers a new object, or NULL for a NULL array or one whose elements do not
// fit.
// Elements that are texts, numbers or booleans (as their text).
TOVI_PLATFORM_API ComPtr<IStringArray> ToStringArray(IJSONArray* array);
// Elements that are numbers.
TOVI_PLATFORM_API ComPtr<IDoubleArray> ToDoubleArray(IJSONArray* array);
// Elements that are 32-bit integers.
TOVI_PLATFORM_API ComPtr<ILongArray> ToLongArray(IJSONArray* array);
// Elements [value, red, green, blue] (integers; values 0 .. 65535, colour parts 0 .. 255): a
// colormap from value 0 to the largest value, values left out black.
TOVI_PLATFORM_API ComPtr<IRasterColormap> ToRasterColormap(IJSONArray* array);
// Elements per band: [minimum, maximum, mean, standard deviation] or an object with the members
// "min", "max", "mean" and "standardDeviation".
TOVI_PLATFORM_API ComPtr<IRasterStatisticsArray> ToRasterStatistics(IJSONArray* array);
// One element: a JSON object with a "type" member naming an XML type whose object reads itself
// from JSON and is a geodata transformation.
TOVI_PLATFORM_API ComPtr<IGeodataXform> ToGeodataXForm(IJSONArray* array);
// That element itself: NULL for a NULL object, one without a "type" member, or one that does not
// read as a transformation of its type.
TOVI_PLATFORM_API ComPtr<IGeodataXform> ToGeodataXForm(IJSONObject* object);
// A new JSON object of an object with a JSON type (its "type" member first, then the object's
// members), or NULL for an object that names none. Throws the failure of writing the members,
// E_FAIL for forms nested deeper than the records of a stream may be (StreamNesting).
TOVI_PLATFORM_API ComPtr<IJSONObjectEx> ToTypedJSON(IUnknown* object);
// True for a non-empty array of numbers (integers count as numbers), of 32-bit integers.
TOVI_PLATFORM_API bool IsArrayDouble(IJSONArray* array);
TOVI_PLATFORM_API bool IsArrayLong(IJSONArray* array);

// The raster value that a JSON value (a member's VARIANT as the JSON object gives it) names:
// - a text: itself (the raster input mark "$$", a variable's name or a path);
// - a number, boolean or null: itself (a constant);
// - a JSON object with "rasterFunction" (the compact form of a template) or with "type"
//   RasterFunctionTemplate: a template read from it, with mapper to find registered templates;
//   any other object with a "type" member: an object of that XML type that reads itself from
//   JSON; any other object: E_INVALIDARG, unless keepObjects is non-zero (the JSON object stays);
// - a JSON array, when arrays is non-zero: an IArray of the raster values of its elements, each
//   of which must be an object; otherwise E_INVALIDARG.
// *value is overwritten. S_OK, or the failure of the step that failed.
TOVI_PLATFORM_API HRESULT GetRasterValue(VARIANT json, IRasterFunctionTemplateMapper* mapper, LONG arrays,
                                         LONG keepObjects, VARIANT* value);

// The argument value a JSON member (its VARIANT as the JSON object gives it) stands for: a JSON
// array of 32-bit integers, numbers or texts becomes a long, double or string array, an array of
// typed objects an IArray of those objects (any other array stays the JSON array); an object with
// a "type" member an object of that XML type that reads itself from JSON (any other object stays
// as it is); anything else a copy. *value is cleared first.
TOVI_PLATFORM_API HRESULT ArgumentValueFromJSON(VARIANT json, VARIANT* value);
