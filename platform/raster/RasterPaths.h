// Paths the raster core hands out for datasets that do not have a file of their own yet.
#pragma once

#include "platform/win/oleauto.h"

// A fresh path of a function raster dataset file: a different one on every call, in a folder of
// the process's own that exists (made on first use, readable by the user alone, under the
// temporary folder; made again when it has gone). first and second are kept in the file name,
// around a serial number: "<folder>/<first><n><second>.afr". The file itself is not made.
// E_POINTER for NULL; the failure to make the folder (E_FAIL).
TOVI_PLATFORM_API HRESULT GetFRDNameURI(wchar_t first, wchar_t second, BSTR* path);

// Whether path names a function raster dataset file: its extension is ".afr" or ".amd", in any
// letter case. Any other file is a raster file or a raster product's metadata file.
TOVI_PLATFORM_API bool IsFunctionDatasetFile(const wchar_t* path);
