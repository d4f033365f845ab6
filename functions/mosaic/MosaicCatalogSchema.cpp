// Field discovery of a mosaic function's catalog.
#include "functions/mosaic/MosaicCatalogSchema.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/geometry/SpatialReference.h"
#include "runtime/RequireInterface.h"

namespace {

ComPtr<ISpatialReference> ShapeSpatialReference(ITable* catalog, const String& shapeField)
{
    ComPtr<IFields> fields;
    ThrowIfFailed(catalog->get_Fields(fields.Put()));
    LONG index = -1;
    ThrowIfFailed(fields->FindField(BString(shapeField.c_str()), &index));
    ComPtr<IField> field;
    ThrowIfFailed(fields->get_Field(index, field.Put()));
    ComPtr<IGeometryDef> given;
    ThrowIfFailed(field->get_GeometryDef(given.Put()));
    // A shape field without a definition is a missing object like any other: said, then E_POINTER.
    ComPtr<IGeometryDef> definition;
    ThrowIfFailed(RequireInterface(given.Get(), &definition));
    ComPtr<ISpatialReference> reference;
    definition->get_SpatialReference(reference.Put());
    return reference;
}

void DefaultName(String& name, ITable* catalog, const wchar_t* field)
{
    if (name.IsEmpty() && CatalogFieldOf(catalog, field) >= 0)
        name = field;
}

// The raster field a catalog names for itself (whatever name it answers), else "URI" or "Path";
// false when it has none.
bool DefaultRasterField(ITable* catalog, const MosaicCatalogSchema& schema, String& name)
{
    BString own;
    ComPtr<IRasterCatalog> rasterCatalog = QueryTo<IRasterCatalog>(catalog);
    if (rasterCatalog && rasterCatalog->get_RasterFieldName(&own) == S_OK)
        name = static_cast<BSTR>(own);
    else if (schema.uriFieldIndex >= 0)
        name = L"URI";
    else if (schema.pathFieldIndex >= 0)
        name = L"Path";
    else
        return false;
    return true;
}

}  // namespace

HRESULT FindCatalogField(ITable* catalog, const String& name, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    if (!catalog)
        return S_FALSE;
    return GuardedCall([&] {
        BString text(name.c_str());
        return catalog->FindField(text, index);
    });
}

LONG CatalogFieldOf(ITable* catalog, const wchar_t* name)
{
    LONG index = -1;
    return SUCCEEDED(FindCatalogField(catalog, name, &index)) ? index : -1;
}

HRESULT MosaicCatalogSchema::ReadFields(ITable* catalog, MosaicSettings& settings)
{
    const auto field = [catalog](const wchar_t* name) { return CatalogFieldOf(catalog, name); };
    BString oidName;
    ThrowIfFailed(catalog->get_OIDFieldName(&oidName));
    oidFieldName = static_cast<BSTR>(oidName);
    if (field(settings.lockRasterFieldName.c_str()) < 0)
        settings.lockRasterFieldName = oidFieldName;
    uriFieldIndex = field(L"URI");
    pathFieldIndex = field(L"Path");
    if (settings.rasterFieldName.IsEmpty() && !DefaultRasterField(catalog, *this, settings.rasterFieldName))
        return E_INVALIDARG;
    DefaultName(settings.minCellsizeFieldName, catalog, L"MinPS");
    DefaultName(settings.maxCellsizeFieldName, catalog, L"MaxPS");
    DefaultName(settings.cellsizeFieldName, catalog, L"LowPS");
    centerXFieldIndex = field(L"CenterX");
    centerYFieldIndex = field(L"CenterY");
    nadirXFieldIndex = field(L"NadirX");
    nadirYFieldIndex = field(L"NadirY");
    zOrderFieldIndex = field(L"ZOrder");
    sLevelPSFieldIndex = field(L"SLevelPS");
    categoryFieldIndex = field(L"Category");
    // A seamline method kept over a catalog without "SOrder" would name that field in every
    // query, and every read would fail: the method becomes none, which is also all that
    // put_MosaicMethod lets such a catalog have.
    if (settings.mosaicMethod == toviMosaicSeamline && field(L"SOrder") < 0)
        settings.mosaicMethod = toviMosaicNone;
    ComPtr<IFeatureClass> features;
    if (const HRESULT hr = RequireInterface(catalog, &features); FAILED(hr))
        return hr;
    BString shapeName;
    ThrowIfFailed(features->get_ShapeFieldName(&shapeName));
    shapeFieldName = static_cast<BSTR>(shapeName);
    return S_OK;
}

void MosaicCatalogSchema::ReadSpatialReference(ITable* catalog)
{
    catalogSpatialReference = ShapeSpatialReference(catalog, shapeFieldName);
    geographicCoordinateSystem.Reset();
    GetGeographicCoordinateSystem(catalogSpatialReference.Get(), geographicCoordinateSystem.Put());
}
