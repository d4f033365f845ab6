// The statistics calculator (CLSID_RasterCalcStatsHistogram): statistics and a histogram of every
// band of a raster, read on the raster's frame, so that a raster whose frame is coarser than its
// data samples every n-th cell. Its results are StatsHistogram objects (CLSID_StatsHistogram).
// Pixel filters mark values to be left out before such a calculation sees them.
#pragma once

#include "interfaces/dataset.h"

#include <algorithm>
#include <limits>
#include <vector>

// The numbers of a number or a one-dimensional array of numbers; E_INVALIDARG for a value, or an
// element, that is no number.
TOVI_PLATFORM_API HRESULT NumbersOf(const VARIANT& value, std::vector<double>* numbers);

// A filter that marks invalid every pixel holding one of ignoredValues (a number, or a
// one-dimensional array of numbers): S_OK and the filter; S_FALSE and NULL for VT_EMPTY or an
// empty array (nothing to leave out); E_INVALIDARG for a value that is no number.
TOVI_PLATFORM_API HRESULT CreateIgnoreFilter(const VARIANT& ignoredValues, IPixelFilter** filter);

// The band indexes value holds (a number, or a one-dimensional array of numbers), the first
// maxCount of them; E_INVALIDARG for a value that is no number.
TOVI_PLATFORM_API HRESULT QueryIndexes(const VARIANT& value, LONG maxCount, std::vector<LONG>* indexes);
