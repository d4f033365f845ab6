/*
 * Opens a dataset file as a new function raster dataset and hands out the interface asked for.
 * OpenDataset settles the path first: with a workspace, the file goes by its place in the
 * workspace's folder, and without one the name itself is the path.
 */
#include "platform/raster/MosaicDatasetHelper.h"

#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/RunningObject.h"
#include "platform/win/PlatformClass.h"

HRESULT OpenFunctionDatasetFile(const wchar_t* path, REFIID iid, void** dataset)
{
    return GuardedCall([&] {
        auto opened = CreateObject<IRasterDataset>(CLSID_FunctionRasterDataset);
        ThrowIfFailed(opened->OpenFromFile(path));
        return opened->QueryInterface(iid, dataset);
    });
}

HRESULT MosaicDatasetHelper::OpenDataset(IWorkspace* workspace, BSTR name, IDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    if (!name || !*name)
        return E_INVALIDARG;
    return GuardedCall([&] {
        FileSystemPath path(name);
        if (workspace) {
            BString folder;
            ThrowIfFailed(workspace->get_PathName(&folder));
            // Folders given in name are dropped here: with a workspace, only the file part counts.
            path = FileSystemPath(folder);
            path.AppendFile(FileSystemPath(name).GetFile());
        }
        return OpenFunctionDatasetFile(path.GetFullPath(), IID_IDataset, reinterpret_cast<void**>(dataset));
    });
}

TOVI_PLATFORM_CLASS(CLSID_MosaicDatasetHelper, MosaicDatasetHelper)
