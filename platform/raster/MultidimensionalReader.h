// Multidimensional files (netCDF, HDF5) read through GDAL's multidimensional API.
//
// Names: a variable of a file is "<file>:<variable>", the variable named by its full name in the
// file without the leading "/" ("values", "swath/values"). It opens as a raster of one band on
// unit cells from (0, 0) up (its pixels have no grid: a swath places them by location arrays):
// a two-dimensional variable with its last dimension across, a one-dimensional one as one row.
// A file opened whole is a dataset of no pixels answering IGdalRasterDataset: its
// "MULTIDIMENSION" metadata holds, under "<variable>#<item>" for every variable,
//   "scale_factor", "add_offset", "_FillValue", "missing_value"  the variable's attributes;
//   "longitude_subdataset", "latitude_subdataset"  the names of its location variables: those its
//       "coordinates" attribute lists, else the indexing variables of its dimensions, else the
//       file's variables of its shape; a location variable is known by its standard name, units
//       or name ("longitude", "degrees_east", "lon");
//   "min_/max_/average_longitude_spacing"  absolute longitude steps between neighbours along a
//       row of the longitude variable (between consecutive values of a one-dimensional one);
//   "min_/max_/average_latitude_spacing"  absolute latitude steps along a column.
// Fill values of the location variables and NaNs take no part in the steps.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/multidimensional.h"

#include <string>

class RasterDataset;

// Opens the variable "<file>:<variable>" as a dataset of workspace (the raster workspace's opens
// of such names come here). TOVI_E_DATASET_NOT_FOUND for a name of no variable of a file;
// TOVI_E_UNSUPPORTED_RASTER for a file GDAL's multidimensional API cannot read, or a variable of
// more than two dimensions.
HRESULT OpenMultidimensionalVariable(const std::wstring& name, IWorkspace* workspace, RasterDataset** dataset);

namespace RasterUtil {

// "<file>:<variable>" gives the file; any other name is a file itself.
TOVI_PLATFORM_API std::wstring ExtractFileName(const std::wstring& name);
// Whether the name is "<file>:<variable>" (a file that exists, the whole name no file).
TOVI_PLATFORM_API bool IsSubDataset(const std::wstring& name);
// The variable of "<file>:<variable>"; empty for any other name.
TOVI_PLATFORM_API std::wstring GetVariableName(const std::wstring& name);

// Opens a raster dataset by its complete name: a variable of a multidimensional file, such a file
// whole, or any other file through the workspace of its folder. E_POINTER, E_INVALIDARG for NULL
// or empty; TOVI_E_DATASET_NOT_FOUND for a variable the file lacks, or no file; the opens'
// failures else. Opens on a thread holding a GDAL option helper have its options in force.
TOVI_PLATFORM_API HRESULT OpenRasterDataset(LPCWSTR name, IRasterDataset** dataset);
// The workspace of a folder.
TOVI_PLATFORM_API HRESULT OpenRasterWorkspace(LPCWSTR folder, IWorkspace** workspace);

}  // namespace RasterUtil
