// Questions about the raster catalogs a workspace can hold.
#pragma once

#include "interfaces/dataset.h"

namespace GdbCatalogUtil {

// True when workspace is a geodatabase that holds raster catalogs (a workspace of the catalog
// store); false for NULL and for folders of files.
TOVI_PLATFORM_API bool IsCatalogSchema(IWorkspace* workspace);

}  // namespace GdbCatalogUtil
