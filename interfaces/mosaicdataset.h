// The mosaic dataset: a catalog of rasters served through a mosaic function. It aggregates a
// function raster dataset, which asks its controlling object for these interfaces.
#pragma once

#include "interfaces/mosaic.h"

TOVI_DECLARE_IID(IMosaicDataset, "0C28A576-4CD1-4008-8C03-5C40D1FE0B66")
TOVI_DECLARE_IID(IMosaicDataset2, "35FBA433-ECF3-466E-A433-6F564F5EFC88")
TOVI_DECLARE_IID(IMosaicDatasetHelper, "6B1E5D2A-93C4-4F0B-8E71-2A4C9D0F3B58")
TOVI_DECLARE_CLSID(MosaicDatasetHelper, "D4A7C3E9-58B2-4E16-9F0D-7C1B2E6A8F43")

struct IMosaicDataset : IUnknown {
    using InterfaceBase = IUnknown;
    // The mosaic function that serves the catalog (NULL when there is none).
    virtual HRESULT get_MosaicFunction(IMosaicFunction3** function) = 0;
};

struct IMosaicDataset2 : IMosaicDataset {
    using InterfaceBase = IMosaicDataset;
    // The smallest and the largest cell size of the catalog's items.
    virtual HRESULT GetCellSizeRange(double* smallest, double* largest) = 0;
};

// Opens the dataset files of mosaic and function raster datasets where no raster workspace
// opens them.
struct IMosaicDatasetHelper : IUnknown {
    using InterfaceBase = IUnknown;
    // The dataset of the file name in workspace's folder (the file part of name), or of the path
    // name when workspace is NULL, with a reference. E_POINTER for NULL out; E_INVALIDARG for a
    // NULL or empty name; the open's failure else.
    virtual HRESULT OpenDataset(IWorkspace* workspace, BSTR name, IDataset** dataset) = 0;
};
