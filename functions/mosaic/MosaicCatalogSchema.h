// What a mosaic function reads of its catalog's schema: the object-id and shape field names, the
// positions of the fields the item order and the item rasters use, the spatial reference of the
// shapes and its geographic system. Field names the settings leave empty are given the catalog's
// defaults: "URI" or "Path" for the raster, "MinPS", "MaxPS" and "LowPS" for the pixel sizes.
#pragma once

#include "functions/mosaic/MosaicSettings.h"
#include "interfaces/gdb.h"
#include "platform/framework/String.h"
#include "platform/win/ComPtr.h"

struct MosaicCatalogSchema {
    String oidFieldName;
    String shapeFieldName;
    // Positions of "NadirX", "NadirY", "CenterX", "CenterY", "ZOrder", "SLevelPS", "Category",
    // "URI" and "Path": -1 where the catalog has no such field.
    LONG nadirXFieldIndex = -1;
    LONG nadirYFieldIndex = -1;
    LONG centerXFieldIndex = -1;
    LONG centerYFieldIndex = -1;
    LONG zOrderFieldIndex = -1;
    LONG sLevelPSFieldIndex = -1;
    LONG categoryFieldIndex = -1;
    LONG uriFieldIndex = -1;
    LONG pathFieldIndex = -1;
    ComPtr<ISpatialReference> catalogSpatialReference;
    ComPtr<IGeographicCoordinateSystem> geographicCoordinateSystem;

    // The field names and positions, and the settings' defaults. A lock field the catalog lacks
    // becomes the object-id field; a seamline method becomes none (0) over a catalog without
    // "SOrder". E_INVALIDARG when no raster field is named and the catalog has none
    // of its own, "URI" or "Path"; E_NOINTERFACE for a catalog that is no feature class.
    HRESULT ReadFields(ITable* catalog, MosaicSettings& settings);
    // The spatial reference of the shape field (E_FAIL for a field without a geometry
    // definition) and its geographic system.
    void ReadSpatialReference(ITable* catalog);
};

// The catalog's position of a field: E_POINTER for a NULL out, S_FALSE and -1 without a catalog.
HRESULT FindCatalogField(ITable* catalog, const String& name, LONG* index);
// -1 also where FindCatalogField fails.
LONG CatalogFieldOf(ITable* catalog, const wchar_t* name);
