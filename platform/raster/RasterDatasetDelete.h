// The platform's part of deleting a raster dataset, after the dataset removed its own data.
#pragma once

#include "platform/win/winbase.h"

// Finishes the deletion of a raster dataset whose data are gone. A plain dataset needs nothing
// more. An item of a parent table is also that table's row: the row is left to the table's owner,
// since the platform keeps no raster catalogs that would drop it with the data. S_OK.
TOVI_PLATFORM_API HRESULT FinishRasterDatasetDelete(bool isTableItem);
