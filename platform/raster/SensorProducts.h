// Raster products of sensors as the raster core recognises them. A product is delivered with a
// sensor metadata file, here a file whose extension is ".met" (a regular file of at most 1 MB);
// a product folder is a folder that holds one. A metadata file lists the product's sub-datasets,
// one "name=file" line each, the file beside the metadata file or named by its full path; a line
// "ParentTemplate=text" gives a key property of the product, not a sub-dataset.
//
// The raster type framework (CLSID_RasterTypeEnvironment, a data source handler) reads them: a
// sub-dataset, or the first one for the whole product, opens as a function raster dataset of the
// identity function over its file, both made by CLSID from the server that serves them.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/String.h"
#include "platform/win/oleauto.h"

// The kind of raster file IsRasterFile asks about: a raster product folder.
inline constexpr ULONG c_rasterFileKindProductFolder = 16;

// Non-zero when path is a raster file of the kind asked for; for c_rasterFileKindProductFolder,
// a folder holding a sensor metadata file. Other kinds are not recognised (0).
TOVI_PLATFORM_API LONG IsRasterFile(const wchar_t* path, ULONG kind);
// The first sensor metadata file of folder in name order (empty when it holds none).
TOVI_PLATFORM_API String GetFirstSensorMetFileFromDirectory(const String& folder);

// The metadata file of product: product itself when it is a file, else the first metadata file of
// the product folder (empty when there is none).
TOVI_PLATFORM_API String GetSensorMetFile(const String& product);
// The raster type framework's data source handler (CLSID_RasterTypeEnvironment); the creation's
// failure when there is none.
TOVI_PLATFORM_API HRESULT CreateSensorProductHandler(IRasterTypeDataSourceHandler** handler);
// The raster type framework's data source for subdataset (empty: the whole product) of the
// product described by metadataFile; the handler's answer unchanged. The first form creates the
// handler, the second asks the one given.
TOVI_PLATFORM_API HRESULT RequestSensorProductDataSource(const String& metadataFile, const String& subdataset,
                                                         IUnknown** source);
TOVI_PLATFORM_API HRESULT RequestSensorProductDataSource(IRasterTypeDataSourceHandler* handler,
                                                         const String& metadataFile, const String& subdataset,
                                                         IUnknown** source);
// The framework's answer for its products: the function raster dataset of the sub-dataset the
// parameters name (empty: the whole product) of the metadata file they give as data source,
// carrying the product's parent template as its key property. E_POINTER for a NULL source;
// E_INVALIDARG for NULL parameters, a data source that is no text, a file that is no metadata file
// or a sub-dataset it does not list; the failure of opening the file or making the dataset else.
TOVI_PLATFORM_API HRESULT OpenSensorProductDataSource(IRasterTypeDataSourceHandlerParameters3* parameters,
                                                      IUnknown** source);
// The names of the sub-datasets product lists, in the order of its metadata file. Each name is
// "<metadata file name>/<sub-dataset>"; opening it asks the framework for that sub-dataset.
// E_INVALIDARG when product is no metadata file and no product folder.
TOVI_PLATFORM_API HRESULT GetSensorProductSubsetNames(const String& product, IEnumDatasetName** names);
