// The temporary raster catalog through which the mosaic-rasters function mosaics its inputs: an
// empty catalog of a fixed schema under a new name in the scratch workspace, and one row per input
// whose raster is a function raster dataset passing the input through unchanged.
#pragma once

#include "interfaces/gdb.h"

// A new catalog in the scratch workspace: fields OBJECTID, Shape (polygons), Raster, Name,
// CenterX, CenterY and LowPS, the shape and raster fields in spatialReference, named by a new
// GUID ("z" + its hexadecimal groups joined by "_" + "y"). *catalog stays NULL when there is no
// scratch raster workspace or the catalog cannot be made.
void CreateMosaicRC(IRasterCatalog** catalog, ISpatialReference* spatialReference);

// Stores one row for input (a raster dataset or a raster): its raster an identity function raster
// dataset over input, CenterX and CenterY the centre of that dataset's extent and LowPS its x cell
// size (the extent's width over its columns), both measured in the catalog's spatial reference
// (the extent projected into it); the catalog gives the row its shape.
// S_OK when stored; S_FALSE when the catalog's table has no field of its raster field's name;
// E_POINTER with the query's debug line for a catalog (NULL included) that is no table, names no
// raster field (IRasterFieldInfo) or is no geographic dataset (IGeoDataset); the
// failure of the row's creation, of the dataset's set-up, of the raster's put or of the store
// otherwise. A row that is not stored leaves nothing behind in the catalog.
HRESULT LoadRasterDatasetIntoUMCatalog(IUnknown* input, IRasterCatalog* catalog);
