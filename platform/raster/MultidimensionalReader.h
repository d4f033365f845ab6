// Multidimensional files (netCDF, HDF5) read through GDAL's multidimensional API; the names of
// their variables and the items of their metadata are those of interfaces/multidimensional.h.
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
