// Opening dataset files (of function raster and mosaic datasets) by path, for the folder
// workspace and for callers that hold no raster workspace.
#pragma once

#include "interfaces/mosaicdataset.h"
#include "platform/win/PlatformObject.h"

// The function raster dataset of the dataset file at path, asked for iid: a new dataset, opened
// from the file. The creation's or the open's failure else.
HRESULT OpenFunctionDatasetFile(const wchar_t* path, REFIID iid, void** dataset);

class MosaicDatasetHelper final : public PlatformObject<MosaicDatasetHelper, IMosaicDatasetHelper> {
public:
    HRESULT OpenDataset(IWorkspace* workspace, BSTR name, IDataset** dataset) override;
};
