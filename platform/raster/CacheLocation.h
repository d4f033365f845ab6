// What the cached function needs of the platform about where caches live: unique names in a
// folder, folder locations as persistable names and back, time stamps of files and folder
// creation. A location is a name object: a folder is a workspace name (kind 0); any other
// name (a table's) has no folder path.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/String.h"

// A name in folder that starts with prefix, ends with extension and names nothing there yet; the
// name alone (nothing is created), joined to the folder.
TOVI_PLATFORM_API String GenerateFileName(const String& folder, const wchar_t* prefix, const wchar_t* extension);

// A folder location for path (a workspace name of the raster workspace factory).
TOVI_PLATFORM_API HRESULT ConvertCachePathToLocation(const wchar_t* path, IName** location);

// The folder path of a folder location, and an empty path for any other name: 0. Non-zero for
// a NULL location.
TOVI_PLATFORM_API LONG ConvertCacheLocationToPath(IName* location, String& path);

// Finds a folder that was moved: 0 and the new path when found. This platform keeps no record
// of moved folders and always answers 1 (not found).
TOVI_PLATFORM_API LONG Repair(String& path);

// The modification time of a file in seconds since 1970, to the nanosecond. E_FAIL when the file
// cannot be reached.
TOVI_PLATFORM_API HRESULT GetTimeStamp(const wchar_t* name, LONG reserved, double* stamp);

namespace File {
// Creates one folder, readable and writable by the user alone. False when it cannot be made
// (also when something already exists there).
TOVI_PLATFORM_API bool CreateDirectoryW(const wchar_t* path);
// A folder (not a link to one) that belongs to the user running the process.
TOVI_PLATFORM_API bool IsOwnDirectory(const wchar_t* path);
}  // namespace File
