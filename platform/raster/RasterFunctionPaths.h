// Paths of the raster-function scripts: the folder of the raster functions ("home") and the
// conversions between the absolute and the relative forms of a script's path.
#pragma once

#include "platform/framework/String.h"
#include "platform/win/winbase.h"

namespace RasterUtil {

// The folder of the raster functions: the environment's TOVI_RASTER_FUNCTIONS_HOME, made
// absolute; empty when it is not set.
TOVI_PLATFORM_API String GetRasterFunctionsHome();
// path made absolute (a relative one against base, or the current folder without base), with
// "." and ".." removed and the symbolic links of the part that exists resolved, so that no link
// or ".." can make a path seem to lie in a folder it leaves. Empty for an empty path.
TOVI_PLATFORM_API String GetAbsolutePath(const wchar_t* path, const wchar_t* base);
// path relative to base when it lies under base; else path unchanged. base empty: path.
TOVI_PLATFORM_API String GetRelativePath(const wchar_t* path, const wchar_t* base);
// Whether path lies in folder or below it, comparing whole components after both were made
// absolute ("/rf" holds "/rf/a.py", not "/rf-evil/a.py").
TOVI_PLATFORM_API bool PathIsPrefix(const wchar_t* folder, const wchar_t* path);

}  // namespace RasterUtil
