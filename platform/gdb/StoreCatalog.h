// Raster catalogs in the catalog store: a table with a raster field. Its rows are raster catalog
// items; the shape of a stored row is the footprint of its raster value.
#pragma once

#include "platform/gdb/StoreDatabase.h"

namespace store {

// The position of the table's raster field, -1 when it has none.
LONG RasterField(const Schema& schema);

// Whether the first geometry field of the fields is named shapeField and the first raster field
// rasterField (ignoring case), as a raster catalog's fields must be.
bool IsCatalogSchema(IFields* fields, const std::wstring& shapeField, const std::wstring& rasterField);

// The footprint of the raster dataset a raster value holds, in reference (NULL: its own); NULL
// for a value that holds no dataset.
ComPtr<IGeometry> FootprintOf(const VARIANT& rasterValue, ISpatialReference* reference);

// The raster dataset of a raster value: the one it holds, else the one its dataset name opens;
// NULL for a value of neither.
ComPtr<IRasterDataset> RasterDatasetOf(const VARIANT& rasterValue);
// The full name of that dataset: the value's dataset name, else the held dataset's full name;
// NULL when it has none.
ComPtr<IName> RasterDatasetNameOf(const VARIANT& rasterValue);

}  // namespace store
