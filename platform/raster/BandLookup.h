// The band lookup and the band-selection raster that every function choosing bands of its input
// uses: bands found by name or by wavelength, and a raster made of chosen bands of another.
//
// A band's name is its key property RasterDB::c_name_BandName where its dataset answers one as
// text, else the band's own name; names compare ignoring case. A band's wavelength is the middle
// of its key properties RasterDB::c_name_WavelengthMin and c_name_WavelengthMax (nanometres, as
// RasterDB::c_WavelengthMid_Red); a wavelength matches the band whose middle lies nearest to it
// and no further away than the tolerance.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/values.h"
#include "platform/win/ComPtr.h"

// The 0-based index in bands of each of names (when given) or else of each of wavelengths, in
// their order; -1 for one not found. Neither given: S_OK and *indexes NULL. With
// toviMissingBandFail a band not found fails the lookup with RASTER_E_BAND_NOT_FOUND, chained
// under IRasterFunction with callerName as source and the missing name or wavelength as detail.
// A NULL bands finds nothing. text is reserved and ignored. E_POINTER for a NULL indexes.
TOVI_PLATFORM_API HRESULT ComputeBandIndexes(IRasterBandCollection* bands, IStringArray* names,
                                             IDoubleArray* wavelengths, LPCWSTR text, double tolerance,
                                             toviMissingBandAction action, LPCWSTR callerName,
                                             ILongArray** indexes);

// The key property name of a band, asked of the band's dataset for the band's position in it;
// S_FALSE and VT_EMPTY when the dataset has no such value (or no key properties).
TOVI_PLATFORM_API HRESULT GetBandKeyProperty(IRasterBand* band, LPCWSTR name, VARIANT* value);

// A band-selection raster (CLSID_GenericRaster) holding band indexes[i] of input for i = 0 ..
// count - 1, in that order (a band may come twice), on input's frame, with input as its source.
// E_INVALIDARG for no index or an index outside input's bands, E_POINTER for NULL pointers.
TOVI_PLATFORM_API HRESULT CreateBandSelection(IRaster* input, const LONG* indexes, LONG count, IRaster** selection);
