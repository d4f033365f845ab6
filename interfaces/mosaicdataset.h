// The mosaic dataset: a catalog of rasters served through a mosaic function. It aggregates a
// function raster dataset, which asks its controlling object for these interfaces.
#pragma once

#include "interfaces/mosaic.h"

TOVI_DECLARE_IID(IMosaicDataset, "0C28A576-4CD1-4008-8C03-5C40D1FE0B66")
TOVI_DECLARE_IID(IMosaicDataset2, "35FBA433-ECF3-466E-A433-6F564F5EFC88")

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
