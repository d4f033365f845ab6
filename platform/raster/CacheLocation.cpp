/*
 * Provides the places where caches are kept: it makes up unused file names, turns folder paths
 * into workspace names and back, and inspects or creates folders through POSIX calls. The path
 * travels in the workspace name's path property, which one conversion writes and the other reads.
 */
#include "platform/raster/CacheLocation.h"

#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::wstring RandomSuffix()
{
    static constexpr wchar_t c_letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // Both bounds are included, so 0 to 35 covers the 26 letters and 10 digits and leaves out the
    // terminating null at 36.
    std::uniform_int_distribution<int> pick(0, 35);
    std::wstring suffix;
    for (int i = 0; i < 10; ++i)
        suffix += c_letters[pick(device)];
    return suffix;
}

}  // namespace

String GenerateFileName(const String& folder, const wchar_t* prefix, const wchar_t* extension)
{
    // Draws new suffixes until one names nothing in the folder; the name is known to be free only
    // at the moment of that check.
    for (;;) {
        FileSystemPath path(folder);
        path.AppendFile((std::wstring(prefix ? prefix : L"") + RandomSuffix() + (extension ? extension : L"")).c_str());
        if (!path.Exists())
            return path.GetFullPath();
    }
}

HRESULT ConvertCachePathToLocation(const wchar_t* path, IName** location)
{
    if (!location)
        return E_POINTER;
    *location = nullptr;
    if (!path || !*path)
        return E_INVALIDARG;
    ComPtr<IWorkspaceName> name;
    HRESULT hr = WorkspaceName::CreateInstance(IID_IWorkspaceName, name.PutVoid());
    if (SUCCEEDED(hr))
        hr = name->put_PathName(BString(path));
    // The query gives the caller a reference of its own, which outlives the local name.
    if (SUCCEEDED(hr))
        hr = name->QueryInterface(IID_IName, reinterpret_cast<void**>(location));
    return hr;
}

LONG ConvertCacheLocationToPath(IName* location, String& path)
{
    // The path is emptied first, so a result of 0 with an empty path means a location that is not
    // a folder.
    path = String();
    if (!location)
        return 1;
    auto workspace = QueryTo<IWorkspaceName>(location);
    toviWorkspaceType type = toviFileSystemWorkspace;
    BString text;
    if (workspace && SUCCEEDED(workspace->get_Type(&type)) && type == toviFileSystemWorkspace &&
        SUCCEEDED(workspace->get_PathName(&text)) && static_cast<BSTR>(text))
        path = String(static_cast<BSTR>(text));
    return 0;
}

LONG Repair(String&)
{
    return 1;
}

HRESULT GetTimeStamp(const wchar_t* name, LONG, double* stamp)
{
    if (!name || !stamp)
        return E_POINTER;
    struct stat status;
    if (stat(WideToUtf8(name).c_str(), &status) != 0)
        return E_FAIL;
    *stamp = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
    return S_OK;
}

bool File::CreateDirectoryW(const wchar_t* path)
{
    // mkdir makes only the last folder of the path, so a missing parent also gives false.
    return path && *path && mkdir(WideToUtf8(path).c_str(), 0700) == 0;
}

bool File::IsOwnDirectory(const wchar_t* path)
{
    struct stat status;
    // lstat describes a link itself and not its target, so a link to a folder fails the directory
    // test.
    return path && lstat(WideToUtf8(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid();
}
