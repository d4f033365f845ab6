/*
 * Turns the module path held by Python adapter arguments into an absolute path for loading and
 * into a relative one for storing. A path behind the home marker resolves against the
 * raster-functions home and any other against the arguments' base path; the relative form puts the
 * marker back for a module below the home. Module, base path and home are read anew on each call,
 * so a change to them shows in the next answer. With checkUntrusted, two separate tests can refuse
 * a module: the arguments' own blocking flag and the host's folder list.
 */
#include "functions/adapters/python/PythonModulePaths.h"

#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterFunctionPaths.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"
#include "runtime/QueryOptional.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

constexpr UINT c_functionNameResource = 2712;
constexpr const char* c_trustedFoldersVariable = "TOVI_PYTHON_TRUSTED_FOLDERS";

String ModuleOf(IPythonAdapterFunctionArguments* arguments)
{
    BSTR module = nullptr;
    arguments->get_PythonModule(&module);
    String text(module);
    SysFreeString(module);
    return text;
}

// The base path belongs to a second interface that is asked for as optional. Without it base stays
// null, which SysFreeString accepts.
String BasePathOf(IPythonAdapterFunctionArguments* arguments)
{
    const ComPtr<IRelativePathSupport> relative = QueryOptional<IRelativePathSupport>(arguments);
    BSTR base = nullptr;
    if (relative)
        relative->get_BasePath(&base);
    String text(base);
    SysFreeString(base);
    return text;
}

// The text after the home marker when module begins with it (in any letter case).
bool AfterHomeMarker(const String& module, String* rest)
{
    static const size_t markerLength = std::wcslen(RasterDB::c_value_PAF_HomePrefix);
    if (module.GetLength() < markerLength)
        return false;
    // The length test above keeps the index inside module.
    for (size_t i = 0; i < markerLength; ++i)
        if (std::towlower(module.c_str()[i]) != std::towlower(RasterDB::c_value_PAF_HomePrefix[i]))
            return false;
    *rest = module.GetTail(static_cast<int>(markerLength));
    return true;
}

HRESULT Untrusted(const wchar_t* detail)
{
    String name;
    name.LoadStringW(g_hResInstance, c_functionNameResource);
    return RasterUtil::ChainError(RASTER_E_MODULE_UNTRUSTED, IID_IRasterFunction, name, detail);
}

// Opening a chain runs the module it names, and the blocking flag is the chain's own to set: a
// chain from others (a file shipped with a script beside it) would run its author's code in the
// host. So the host chooses the folders whose modules may run: unset, every module a chain names
// runs; set, only those inside one of the folders it lists (separated by ':'; empty trusts none).
bool HostTrusts(const String& module)
{
    // Null means the variable is unset, which differs from set but empty: an empty list goes
    // through the loop and matches nothing.
    const char* folders = std::getenv(c_trustedFoldersVariable);
    if (!folders)
        return true;
    const std::string list = folders;
    // For "/a::/b" the pieces are [0,2), the empty [3,3), which is skipped, and [4,6); begin then
    // becomes 7, past the size of 6, and the loop ends. std::min turns npos into the size for the
    // last piece.
    for (size_t begin = 0; begin <= list.size();) {
        const size_t end = std::min(list.find(':', begin), list.size());
        if (end > begin && RasterUtil::PathIsPrefix(Utf8ToWide(list.substr(begin, end - begin)).c_str(), module))
            return true;
        begin = end + 1;
    }
    return false;
}

HRESULT Answer(const String& text, BSTR* path, HRESULT hr)
{
    *path = SysAllocString(text);
    return *path ? hr : E_OUTOFMEMORY;
}

}  // namespace

bool BlocksUntrustedModules(IPythonAdapterFunctionArguments* arguments)
{
    ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(arguments);
    Variant blocking;
    if (!values || values->GetValue(RasterDB::c_name_BlockUntrustedModules, &blocking) != S_OK)
        return false;
    // The conversion lets a flag stored as a number count too: a VT_I4 of 5 becomes VARIANT_TRUE.
    Variant converted;
    return SUCCEEDED(VariantChangeType(&converted, &blocking, 0, VT_BOOL)) && converted.boolVal != VARIANT_FALSE;
}

HRESULT GetAbsoluteModulePath(IPythonAdapterFunctionArguments* arguments, bool checkUntrusted, BSTR* path)
{
    if (!path)
        return E_POINTER;
    *path = nullptr;
    if (!arguments || !QueryTo<IRasterFunctionArguments>(arguments))
        return E_INVALIDARG;
    const String home = RasterUtil::GetRasterFunctionsHome();
    const String module = ModuleOf(arguments);
    // Tested before either refusal, so arguments without a module answer S_FALSE even when they
    // block.
    if (module.IsEmpty())
        return Answer(String(), path, S_FALSE);
    const bool blocking = checkUntrusted && BlocksUntrustedModules(arguments);
    String rest;
    if (AfterHomeMarker(module, &rest)) {
        const String resolved = RasterUtil::GetAbsolutePath(rest, home);
        if ((blocking && (home.IsEmpty() || !RasterUtil::PathIsPrefix(home, resolved))) ||
            (checkUntrusted && !HostTrusts(resolved)))
            return Untrusted(resolved);
        return Answer(resolved, path, S_OK);
    }
    // A path without the marker is refused as stored, before it is resolved, even if it would lead
    // into the home folder.
    if (blocking)
        return Untrusted(module);
    const String resolved = RasterUtil::GetAbsolutePath(module, BasePathOf(arguments));
    if (checkUntrusted && !HostTrusts(resolved))
        return Untrusted(resolved);
    return Answer(resolved, path, S_OK);
}

HRESULT GetRelativeModulePath(IPythonAdapterFunctionArguments* arguments, BSTR* path)
{
    if (!arguments)
        return E_INVALIDARG;
    if (!path)
        return E_POINTER;
    *path = nullptr;
    const String home = RasterUtil::GetRasterFunctionsHome();
    const String module = ModuleOf(arguments);
    if (!home.IsEmpty() && RasterUtil::PathIsPrefix(home, module)) {
        const String below = RasterUtil::GetRelativePath(module, home);
        // With home "/rf", module "/rf/a/b.py" is stored as the marker followed by "a/b.py". An
        // empty remainder, or one still starting with a slash, is not a path below the home and
        // takes the base path form instead.
        if (!below.IsEmpty() && below.c_str()[0] != L'/') {
            String marked(RasterDB::c_value_PAF_HomePrefix);
            marked += below;
            return Answer(marked, path, S_OK);
        }
    }
    return Answer(RasterUtil::GetRelativePath(module, BasePathOf(arguments)), path, S_OK);
}
