// tovi-register [--unregister] <library>: registers an in-process server in the registry file
// every process reads (or removes it), so that its classes are created by CLSID and ProgID
// without loading the library by path. The library's own registration entry point writes the
// keys; the registry is then saved and the save checked, so that success means the file holds it.
#include "platform/win/combase.h"
#include "platform/win/registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using EntryPoint = HRESULT (*)();

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--unregister] <library>\n", program);
    return 2;
}

int Fail(const char* what, const std::string& subject = {}, HRESULT hr = S_OK)
{
    if (subject.empty())
        std::fprintf(stderr, "tovi-register: %s\n", what);
    else if (hr == S_OK)
        std::fprintf(stderr, "tovi-register: %s: %s\n", what, subject.c_str());
    else
        std::fprintf(stderr, "tovi-register: %s: %s (0x%08X)\n", what, subject.c_str(), static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool unregister = argc == 3 && std::strcmp(argv[1], "--unregister") == 0;
    if (argc != (unregister ? 3 : 2) || argv[argc - 1][0] == '-')
        return Usage(argv[0]);

    const std::string registry = TOVIRegistryFilePath();
    if (registry.empty())
        return Fail("no registry file to keep the registration in (TOVI_REGISTRY_FILE is set and empty)");
    // A file that does not read would leave the registration in this process's memory only.
    if (std::filesystem::exists(registry))
        if (const HRESULT hr = TOVIRegistryLoadFile(registry.c_str()); FAILED(hr))
            return Fail("cannot read the registry file", registry, hr);

    // The registry keeps the path the library was loaded by: make it one any process can follow.
    std::error_code error;
    const std::string library = std::filesystem::canonical(argv[argc - 1], error).string();
    if (error)
        return Fail("no such library", argv[argc - 1]);
    void* server = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!server)
        return Fail("cannot load", dlerror());
    const char* entryName = unregister ? "toviDllUnregisterServer" : "toviDllRegisterServer";
    const auto entry = reinterpret_cast<EntryPoint>(dlsym(server, entryName));
    HRESULT hr = entry ? entry() : E_NOTIMPL;
    if (SUCCEEDED(hr))
        hr = TOVIRegistrySaveFile(registry.c_str());
    dlclose(server);
    if (!entry)
        return Fail("the library has no registration entry point", library);
    if (FAILED(hr))
        return Fail(unregister ? "unregistration failed" : "registration failed", library, hr);
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", library.c_str(), registry.c_str());
    return 0;
}
