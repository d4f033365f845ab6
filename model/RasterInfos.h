// An array of raster infos (NULL entries allowed), each persisted in the raster info's own
// stream, XML and JSON forms. Its XML type is "ArrayOfRasterInfo" with elements "RasterInfo";
// it can be written into documents of version 4 and later.
#pragma once

#include "model/XMLArray.h"
#include "runtime/ClassIds.h"

class RasterInfos final : public XMLObjectArray<IRasterInfos, IRasterInfo*, RasterInfos> {
public:
    explicit RasterInfos(IUnknown* outer);

    TOVI_CLASS_IDENTITY(RasterInfos)
};
