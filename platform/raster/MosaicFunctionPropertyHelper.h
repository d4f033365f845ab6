// The item limit of a mosaic dataset's mosaic function, changed for one operation: an operation
// over a mosaic dataset's whole catalog (its statistics) lifts the limit that keeps ordinary
// reads short, and the limit comes back when the operation ends, however it ends.
#pragma once

#include "interfaces/mosaicdataset.h"
#include "platform/win/ComPtr.h"

class TOVI_PLATFORM_API MosaicFunctionPropertyHelper {
public:
    // Sets the maximum mosaic image count of mosaicDataset's mosaic function to count (-1: no
    // limit). Without a mosaic dataset or mosaic function nothing changes.
    MosaicFunctionPropertyHelper(IMosaicDataset* mosaicDataset, LONG count);
    // Gives the mosaic function the count it had before.
    ~MosaicFunctionPropertyHelper();
    MosaicFunctionPropertyHelper(const MosaicFunctionPropertyHelper&) = delete;
    MosaicFunctionPropertyHelper& operator=(const MosaicFunctionPropertyHelper&) = delete;

private:
    ComPtr<IMosaicFunction3> m_function;
    LONG m_countBefore = -1;
};
