#include "platform/win/combase.h"
#include "interfaces/python.h"
#include "platform/win/ComPtr.h"
#include "platform/win/registry.h"

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct InprocServer {
    HMODULE module;
    DllGetClassObjectFunction getClassObject;
};

struct ClassRegistry {
    std::mutex mutex;
    std::map<CLSID, ClassFactoryMaker, GuidLess> platformClasses;
    std::vector<InprocServer> servers;          // in registration order
    std::map<std::string, void*> loadedModules;  // by path, loaded for the life of the process
};

// Never destroyed: servers unregister from their unload-time destructors, which may run after
// this library's own static objects are gone.
ClassRegistry& TheRegistry()
{
    static ClassRegistry& registry = *new ClassRegistry;
    return registry;
}

// The text of a REG_SZ default value, empty when the key or the value is missing.
std::wstring ReadDefaultText(const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::wstring text;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            text.assign(size / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
        }
    }
    RegCloseKey(key);
    return text;
}

std::wstring ClassKeyPath(REFCLSID clsid, const wchar_t* subKey)
{
    return L"CLSID\\" + GuidToText(clsid) + L"\\" + subKey;
}

// The DllGetClassObject of the module at path, loading the module the first time.
HRESULT LoadServer(const std::string& path, DllGetClassObjectFunction* getClassObject, HMODULE* module)
{
    ClassRegistry& registry = TheRegistry();
    void* handle = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        if (auto found = registry.loadedModules.find(path); found != registry.loadedModules.end())
            handle = found->second;
    }
    if (!handle) {
        // Not under the lock: the module's load-time code registers itself with this registry.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            OutputDebugStringW(FormatWindows(L"Cannot load %hs: %hs\n", path.c_str(), error ? error : "").c_str());
            return CO_E_DLLNOTFOUND;
        }
        std::lock_guard lock(registry.mutex);
        auto [entry, inserted] = registry.loadedModules.emplace(path, handle);
        if (!inserted)
            dlclose(handle);  // another thread loaded it meanwhile: drop our extra reference
        handle = entry->second;
    }
    void* symbol = dlsym(handle, "DllGetClassObject");
    if (!symbol)
        return CO_E_ERRORINDLL;
    *getClassObject = reinterpret_cast<DllGetClassObjectFunction>(symbol);
    *module = TOVIModuleOfAddress(symbol);
    return S_OK;
}

HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID iid, void** out, const std::vector<InprocServer>& asked)
{
    const std::wstring path = ReadDefaultText(ClassKeyPath(clsid, L"InprocServer32"));
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFunction getClassObject;
    HMODULE module;
    if (HRESULT hr = LoadServer(WideToUtf8(path), &getClassObject, &module); FAILED(hr))
        return hr;
    for (const InprocServer& server : asked)
        if (server.module == module || server.getClassObject == getClassObject)
            return CLASS_E_CLASSNOTAVAILABLE;  // its answer, given a moment ago
    return getClassObject(clsid, iid, out);
}

// The Python host lives in a module beside this library, loaded (for the life of the process) the
// first time the host is asked for: the interpreter and numpy are costly to load, and most
// processes never run a script. The module's load-time code registers the class.
void LoadModuleOfPlatformClass(REFCLSID clsid)
{
    if (!IsEqualGUID(clsid, CLSID_GPPythonRasterFunction))
        return;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        Dl_info self;
        if (!dladdr(reinterpret_cast<const void*>(&TOVIRegisterPlatformClass), &self) || !self.dli_fname)
            return;
        std::string path = self.dli_fname;
        path = path.substr(0, path.find_last_of('/') + 1) + "libtoviplatform-python.so";
        // Global: the extension modules the interpreter loads (numpy's) find its symbols there.
        if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            const char* error = dlerror();
            OutputDebugStringW(FormatWindows(L"Cannot load %hs: %hs\n", path.c_str(), error ? error : "").c_str());
        }
    });
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    ClassRegistry& registry = TheRegistry();
    LoadModuleOfPlatformClass(clsid);
    ClassFactoryMaker maker = nullptr;
    std::vector<InprocServer> servers;
    {
        std::lock_guard lock(registry.mutex);
        if (auto found = registry.platformClasses.find(clsid); found != registry.platformClasses.end())
            maker = found->second;
        servers = registry.servers;
    }
    // The servers are asked without the lock: they may create objects themselves.
    if (maker)
        return maker(iid, out);
    for (const InprocServer& server : servers) {
        const HRESULT hr = server.getClassObject(clsid, iid, out);
        if (hr != CLASS_E_CLASSNOTAVAILABLE)
            return hr;
        *out = nullptr;
    }
    return GetClassObjectFromRegistry(clsid, iid, out, servers);
}

}  // namespace

std::wstring ClassNameText(REFCLSID clsid)
{
    LPOLESTR progID = nullptr;
    if (FAILED(ProgIDFromCLSID(clsid, &progID)))
        return GuidToText(clsid);
    std::wstring text(progID);
    CoTaskMemFree(progID);
    return text;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progID)
{
    if (!progID)
        return E_POINTER;
    *progID = nullptr;
    try {
        const std::wstring text = ReadDefaultText(ClassKeyPath(clsid, L"ProgID"));
        if (text.empty())
            return REGDB_E_CLASSNOTREG;
        const size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
        *progID = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*progID)
            return E_OUTOFMEMORY;
        std::memcpy(*progID, text.c_str(), bytes);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progID, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_NULL;
    if (!progID)
        return E_INVALIDARG;
    try {
        // A ProgID names one key: a separator in it would reach into another one.
        if (!*progID || std::wcschr(progID, L'\\'))
            return CO_E_CLASSSTRING;
        const std::wstring text = ReadDefaultText(std::wstring(progID) + L"\\CLSID");
        return !text.empty() && SUCCEEDED(CLSIDFromString(text.c_str(), clsid)) ? S_OK : CO_E_CLASSSTRING;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void TOVIRegisterPlatformClass(REFCLSID clsid, ClassFactoryMaker maker)
{
    ClassRegistry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.platformClasses[clsid] = maker;
}

void TOVIRegisterInprocServer(HMODULE module, DllGetClassObjectFunction getClassObject)
{
    if (!getClassObject)
        return;
    ClassRegistry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (InprocServer& server : registry.servers) {
        if (server.module == module) {
            server.getClassObject = getClassObject;
            return;
        }
    }
    registry.servers.push_back({module, getClassObject});
}

void TOVIUnregisterInprocServer(HMODULE module)
{
    ClassRegistry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.servers, [&](const InprocServer& server) { return server.module == module; });
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    try {
        const HRESULT hr = GetClassObject(clsid, iid, out);
        if (FAILED(hr))
            *out = nullptr;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    if (HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid()); FAILED(hr))
        return hr;
    try {
        const HRESULT hr = factory->CreateInstance(outer, iid, out);
        if (FAILED(hr))
            *out = nullptr;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT OleRun(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    const auto runnable = QueryTo<IRunnableObject>(object);
    return runnable ? runnable->Run(nullptr) : S_OK;
}
