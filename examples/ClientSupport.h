// What the library's client programs share: objects made by CLSID or ProgID through the platform
// (which finds the library's classes through the registry once the server is registered with
// tovi-register), failures carried to main as the step that failed and its code, and rasters
// opened from files through the raster workspace.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/win/ComPtr.h"
#include "interfaces/classes.h"
#include "platform/win/combase.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace client {

// The step that failed and its code: the program's only way out before the end.
struct Failure {
    const char* step;
    HRESULT hr;
};

inline void Check(HRESULT hr, const char* step)
{
    if (FAILED(hr))
        throw Failure{step, hr};
}

template <class I>
ComPtr<I> Create(REFCLSID clsid, const char* what)
{
    ComPtr<I> object;
    Check(AfCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value, object.PutVoid()), what);
    return object;
}

// The object of the class registered under progID ("toviVelloset.<class name>").
template <class I>
ComPtr<I> Create(const wchar_t* progID, const char* what)
{
    CLSID clsid;
    Check(CLSIDFromProgID(progID, &clsid), what);
    return Create<I>(clsid, what);
}

template <class I, class T>
ComPtr<I> As(const ComPtr<T>& object, const char* what)
{
    ComPtr<I> answered;
    Check(object ? object.As(&answered) : E_POINTER, what);
    return answered;
}

inline BString Wide(const std::filesystem::path& path)
{
    const std::string text = path.string();
    return BString(text.c_str(), text.size());
}

inline ComPtr<IWorkspace> OpenFolder(const std::filesystem::path& folder)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory, "raster workspace factory");
    ComPtr<IWorkspace> workspace;
    Check(factory->OpenFromFile(Wide(folder), 0, workspace.Put()), "open the folder as a workspace");
    return workspace;
}

inline ComPtr<IRasterDataset> OpenRaster(const std::filesystem::path& file)
{
    auto workspace = As<IRasterWorkspace>(OpenFolder(std::filesystem::absolute(file).parent_path()), "raster workspace");
    ComPtr<IRasterDataset> dataset;
    Check(workspace->OpenRasterDataset(Wide(file.filename()), dataset.Put()), "open an input GeoTIFF");
    return dataset;
}

// Runs run and answers main's status: 0, or 1 after a message for a failure.
template <class Run>
int RunClient(Run&& run)
{
    try {
        run();
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "failed to %s: 0x%08X\n", failure.step, static_cast<unsigned>(failure.hr));
        return 1;
    }
}

// Loads the server at libraryPath first, which makes its classes creatable by CLSID in this process
// without a registration: for programs that must measure one particular build (the benchmarks'
// clients).
template <class Run>
int RunWithServer(const char* libraryPath, Run&& run)
{
    void* server = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!server) {
        std::fprintf(stderr, "cannot load %s: %s\n", libraryPath, dlerror());
        return 1;
    }
    const int status = RunClient(run);
    dlclose(server);
    return status;
}

}  // namespace client
