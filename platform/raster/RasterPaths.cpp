/*
 * Makes unique paths for new function raster datasets and recognises such files by their
 * extension. GetFRDNameURI joins the folder of the single GeneratedFolder object with a name built
 * around a process-wide serial number. The folder is guarded by a mutex and the serial is atomic,
 * so threads may ask for paths at the same time.
 */
#include "platform/raster/RasterPaths.h"

#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/ToviOSDir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

// The folder of this process's generated names; it is removed at exit when nothing was saved
// into it.
class GeneratedFolder {
public:
    ~GeneratedFolder()
    {
        // rmdir fails on a directory that still has entries, which is what keeps saved datasets on
        // disk.
        if (!m_folder.empty())
            rmdir(m_folder.c_str());
    }

    // The folder, made when missing; empty when it cannot be made.
    std::string Get()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::error_code error;
        if (m_folder.empty() || !std::filesystem::is_directory(m_folder, error)) {
            // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
            // pattern holds the real folder name afterwards. It also creates the folder, with
            // access for its owner only.
            std::string pattern = WideToUtf8(ToviOSDir::GetTempPathW().c_str()) + "tovi-frd-XXXXXX";
            m_folder = mkdtemp(pattern.data()) ? pattern : std::string();
        }
        return m_folder;
    }

private:
    std::mutex m_lock;
    std::string m_folder;
};

GeneratedFolder& Folder()
{
    static GeneratedFolder folder;
    return folder;
}

std::atomic<unsigned long> g_serial{0};

}  // namespace

HRESULT GetFRDNameURI(wchar_t first, wchar_t second, BSTR* path)
{
    if (!path)
        return E_POINTER;
    *path = nullptr;
    const std::string folder = Folder().Get();
    if (folder.empty())
        return E_FAIL;
    std::wstring name = Utf8ToWide(folder) + L'/';
    name += first;
    // The serial runs on when the folder is made again. The first call with 'a' and 'b' gives
    // "a1b.afr", the next "a2b.afr".
    name += std::to_wstring(++g_serial);
    name += second;
    name += L".afr";
    return GetOutText(name, path);
}

bool IsFunctionDatasetFile(const wchar_t* path)
{
    const String extension = FileSystemPath(path).GetExtension();
    return extension.CompareNoCase(L".afr") == 0 || extension.CompareNoCase(L".amd") == 0;
}
