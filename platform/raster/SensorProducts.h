// Raster products of sensors as the raster core recognises them. A product is delivered with a
// sensor metadata file, here a file whose extension is ".met"; a product folder is a folder that
// holds one. Reading the products themselves is the raster type framework's (a data source
// handler created by CLSID_RasterTypeEnvironment); the platform only carries the request.
#pragma once

#include "platform/framework/String.h"
#include "platform/win/oleauto.h"

// The kind of raster file IsRasterFile asks about: a raster product folder.
inline constexpr ULONG c_rasterFileKindProductFolder = 16;

// Non-zero when path is a raster file of the kind asked for; for c_rasterFileKindProductFolder,
// a folder holding a sensor metadata file. Other kinds are not recognised (0).
TOVI_PLATFORM_API LONG IsRasterFile(const wchar_t* path, ULONG kind);
// The first sensor metadata file of folder in name order (empty when it holds none).
TOVI_PLATFORM_API String GetFirstSensorMetFileFromDirectory(const String& folder);
