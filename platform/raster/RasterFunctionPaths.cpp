/*
 * Resolves script paths to absolute form and compares or shortens them by whole components. The
 * public functions convert wide text to native paths and go through Resolved, so links and ".."
 * are dealt with before PathIsPrefix or GetRelativePath compares anything.
 */
#include "platform/raster/RasterFunctionPaths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path NativePath(const wchar_t* text) { return fs::path(WideToUtf8(text ? text : L"")); }

String WideOf(const fs::path& path) { return String(Utf8ToWide(path.string())); }

fs::path Resolved(const fs::path& path, const fs::path& base)
{
    std::error_code error;
    fs::path absolute = path.is_absolute() ? path : (base.empty() ? fs::current_path(error) : base) / path;
    // The error code overload does not throw when the file system cannot be read; the path is then
    // only tidied as text, with its links left unresolved.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

}  // namespace

namespace RasterUtil {

String GetRasterFunctionsHome()
{
    const char* home = std::getenv("TOVI_RASTER_FUNCTIONS_HOME");
    return home && *home ? WideOf(Resolved(home, {})) : String();
}

String GetAbsolutePath(const wchar_t* path, const wchar_t* base)
{
    if (!path || !*path)
        return String();
    return WideOf(Resolved(NativePath(path), NativePath(base)));
}

String GetRelativePath(const wchar_t* path, const wchar_t* base)
{
    // With base "/rf", "/rf/sub/a.py" becomes "sub/a.py", and "/rf" itself becomes ".".
    if (!base || !*base || !PathIsPrefix(base, path))
        return String(path);
    return WideOf(Resolved(NativePath(path), {}).lexically_relative(Resolved(NativePath(base), {})));
}

bool PathIsPrefix(const wchar_t* folder, const wchar_t* path)
{
    if (!folder || !*folder || !path || !*path)
        return false;
    const fs::path outer = Resolved(NativePath(folder), {});
    const fs::path inner = Resolved(NativePath(path), {});
    auto o = outer.begin(), i = inner.begin();
    // A trailing separator gives an empty last component, which ends the comparison, so "/rf/"
    // also holds "/rf".
    for (; o != outer.end() && !o->empty(); ++o, ++i)
        if (i == inner.end() || *o != *i)
            return false;
    return true;
}

}  // namespace RasterUtil
