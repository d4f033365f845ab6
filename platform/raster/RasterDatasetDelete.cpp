/*
 * Deletion ends here with no work left: the flag is ignored and success always returned.
 */
#include "platform/raster/RasterDatasetDelete.h"

HRESULT FinishRasterDatasetDelete(bool)
{
    return S_OK;
}
