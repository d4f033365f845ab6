#include "platform/win/winbase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <utility>
#include <unistd.h>

namespace {

constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorModNotFound = 126;

struct StringTable {
    const ResourceString* strings;
    size_t count;
};

struct ResourceRegistry {
    std::mutex mutex;
    std::map<HMODULE, StringTable> stringTables;
    std::map<HMODULE, HMODULE> localizedModules;
};

ResourceRegistry& TheResources()
{
    static ResourceRegistry& resources = *new ResourceRegistry;
    return resources;
}

struct ModuleSearch {
    uintptr_t base;  // 0: the executable
    bool first = true;
    bool found = false;
    bool executable = false;
    std::string name;
};

// The load address of an object: where its lowest loadable segment is mapped.
uintptr_t BaseOf(const dl_phdr_info& info)
{
    const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    uintptr_t lowest = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, info.dlpi_addr + (info.dlpi_phdr[i].p_vaddr & ~(page - 1)));
    return lowest;
}

int MatchModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    // The executable is always the first object listed.
    const bool first = std::exchange(search->first, false);
    if (search->base ? BaseOf(*info) != search->base : !first)
        return 0;
    search->found = true;
    search->executable = first;
    search->name = info->dlpi_name ? info->dlpi_name : "";
    return 1;
}

// The path of the module loaded at base; empty when no module is loaded there.
std::string ModulePath(uintptr_t base)
{
    ModuleSearch search{base};
    dl_iterate_phdr(MatchModule, &search);
    if (!search.found)
        return {};
    if (search.executable) {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
    }
    if (!search.name.empty() && search.name[0] != '/') {
        if (char* absolute = realpath(search.name.c_str(), nullptr)) {
            search.name = absolute;
            std::free(absolute);
        }
    }
    return search.name;
}

}  // namespace

HMODULE TOVIModuleOfAddress(const void* address)
{
    Dl_info info;
    if (!address || !dladdr(address, &info))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (!buffer && size) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    try {
        // NULL names the executable, as the handle of the process's own image does.
        const std::string path = ModulePath(reinterpret_cast<uintptr_t>(module));
        if (path.empty()) {
            SetLastError(kErrorModNotFound);
            return 0;
        }
        const std::wstring text = Utf8ToWide(path);
        if (size == 0) {
            SetLastError(kErrorInsufficientBuffer);
            return 0;
        }
        // A path that does not fit is cut to size - 1 characters and terminated; the answer is then size.
        const DWORD copied = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
        std::wmemcpy(buffer, text.c_str(), copied);
        buffer[copied] = L'\0';
        if (copied < text.size()) {
            SetLastError(kErrorInsufficientBuffer);
            return size;
        }
        return copied;
    } catch (...) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
}

BOOL DisableThreadLibraryCalls(HMODULE module) { return TRUE; }

// Modules stay loaded for the life of the process; releasing a handle changes nothing.
BOOL FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void TOVIRegisterStringTable(HMODULE module, const ResourceString* strings, size_t count)
{
    ResourceRegistry& resources = TheResources();
    std::lock_guard lock(resources.mutex);
    resources.stringTables[module] = StringTable{strings, strings ? count : 0};
}

void TOVIUnregisterStringTable(HMODULE module)
{
    ResourceRegistry& resources = TheResources();
    std::lock_guard lock(resources.mutex);
    resources.stringTables.erase(module);
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size)
{
    if (!buffer || size < 0)
        return 0;
    const wchar_t* text = nullptr;
    {
        ResourceRegistry& resources = TheResources();
        std::lock_guard lock(resources.mutex);
        if (auto table = resources.stringTables.find(module); table != resources.stringTables.end()) {
            for (size_t i = 0; i < table->second.count && !text; ++i)
                if (table->second.strings[i].id == id)
                    text = table->second.strings[i].text;
        }
    }
    const int length = text ? static_cast<int>(std::wcslen(text)) : 0;
    if (length == 0)
        return 0;
    if (size == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = text;
        return length;
    }
    const int copied = std::min(length, size - 1);
    std::wmemcpy(buffer, text, static_cast<size_t>(copied));
    buffer[copied] = L'\0';
    return copied;
}

namespace TOVILocale {

HMODULE LoadLocalizedRes(HMODULE module)
{
    ResourceRegistry& resources = TheResources();
    std::lock_guard lock(resources.mutex);
    const auto found = resources.localizedModules.find(module);
    return found != resources.localizedModules.end() ? found->second : nullptr;
}

void RegisterLocalizedRes(HMODULE module, HMODULE localized)
{
    ResourceRegistry& resources = TheResources();
    std::lock_guard lock(resources.mutex);
    if (localized)
        resources.localizedModules[module] = localized;
    else
        resources.localizedModules.erase(module);
}

}  // namespace TOVILocale
