// Features for the rasterize tests: written to a GeoPackage with OGR, and the same features read
// back through OGR into a feature class of the catalog store, so that the library and
// gdal_rasterize burn one and the same data.
#pragma once

#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace geopackage_features {

struct Feature {
    std::string wkt;
    double value;
};

// A layer of features with one numeric field "cls" (OFTReal or OFTInteger) in a new or existing
// GeoPackage, in the spatial reference of the EPSG code.
inline void WriteLayer(const std::string& path, const std::string& layerName, OGRwkbGeometryType type, int epsg,
                       const std::vector<Feature>& features, OGRFieldType fieldType = OFTInteger)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    ASSERT_NE(nullptr, driver);
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    if (!dataset)
        dataset.reset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_NE(nullptr, dataset);
    OGRSpatialReference reference;
    reference.importFromEPSG(epsg);
    OGRLayer* layer = dataset->CreateLayer(layerName.c_str(), &reference, type, nullptr);
    ASSERT_NE(nullptr, layer);
    OGRFieldDefn field("cls", fieldType);
    ASSERT_EQ(OGRERR_NONE, layer->CreateField(&field));
    for (const Feature& f : features) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRERR_NONE, OGRGeometryFactory::createFromWkt(f.wkt.c_str(), &reference, &geometry)) << f.wkt;
        feature.SetGeometryDirectly(geometry);
        feature.SetField("cls", f.value);
        ASSERT_EQ(OGRERR_NONE, layer->CreateFeature(&feature));
    }
}

// The platform geometry of a linear OGR geometry (points, lines and areas, single or multi).
inline ComPtr<IGeometry> PlatformGeometryOf(const OGRGeometry& geometry)
{
    auto addPart = [](IGeometryCollection* whole, REFCLSID partClass, const OGRSimpleCurve& curve) {
        auto part = Create<IPointCollection>(partClass);
        std::vector<WKSPoint> points;
        for (const OGRPoint& p : curve)
            points.push_back({p.getX(), p.getY()});
        part->AddWKSPoints(static_cast<LONG>(points.size()), points.data());
        EXPECT_EQ(S_OK, whole->AddGeometry(part.As<IGeometry>().Get()));
    };
    switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPoint: {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(geometry.toPoint()->getX(), geometry.toPoint()->getY());
        return point.As<IGeometry>();
    }
    case wkbLineString:
    case wkbMultiLineString: {
        auto line = Create<IGeometryCollection>(CLSID_Polyline);
        if (wkbFlatten(geometry.getGeometryType()) == wkbLineString)
            addPart(line.Get(), CLSID_Path, *geometry.toLineString());
        else
            for (const OGRLineString* part : *geometry.toMultiLineString())
                addPart(line.Get(), CLSID_Path, *part);
        return line.As<IGeometry>();
    }
    case wkbPolygon:
    case wkbMultiPolygon: {
        auto polygon = Create<IGeometryCollection>(CLSID_Polygon);
        auto addRings = [&](const OGRPolygon& area) {
            for (const OGRLinearRing* ring : area)
                addPart(polygon.Get(), CLSID_Ring, *ring);
        };
        if (wkbFlatten(geometry.getGeometryType()) == wkbPolygon)
            addRings(*geometry.toPolygon());
        else
            for (const OGRPolygon* part : *geometry.toMultiPolygon())
                addRings(*part);
        return polygon.As<IGeometry>();
    }
    default: ADD_FAILURE() << "no platform geometry for " << geometry.getGeometryName(); return nullptr;
    }
}

// A workspace in memory, or one in a file of folder.
inline ComPtr<IFeatureWorkspace> StoreWorkspace(const std::wstring& folder = L"")
{
    auto factory = Create<IWorkspaceFactory>(folder.empty() ? CLSID_InMemoryWorkspaceFactory
                                                            : CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(folder.empty() ? nullptr : BString(folder.c_str()),
                                    BString(folder.empty() ? L"MyInMemWs" : L"features.db"), nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
    return workspace.As<IFeatureWorkspace>();
}

inline ComPtr<IFeatureWorkspace> InMemoryWorkspace() { return StoreWorkspace(); }

// A new feature class in workspace (a new one in memory when NULL) holding the features of a
// GeoPackage layer, in their order: the shape in the spatial reference of the EPSG code, and the
// field "cls" as a double or an integer as the layer keeps it. Curved shapes are densified on the
// way.
inline ComPtr<ITable> LoadFeatureClass(const std::string& path, const std::string& layerName, int epsg,
                                       IFeatureWorkspace* workspace = nullptr)
{
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    EXPECT_NE(nullptr, dataset);
    OGRLayer* layer = dataset ? dataset->GetLayerByName(layerName.c_str()) : nullptr;
    EXPECT_NE(nullptr, layer);
    if (!layer)
        return nullptr;
    const int clsIndex = layer->GetLayerDefn()->GetFieldIndex("cls");
    const bool real = layer->GetLayerDefn()->GetFieldDefn(clsIndex)->GetType() == OFTReal;

    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    const OGRwkbGeometryType type = wkbFlatten(layer->GetGeomType());
    definition->put_GeometryType(type == wkbPoint                                       ? toviGeometryPoint
                                 : type == wkbLineString || type == wkbMultiLineString ? toviGeometryPolyline
                                                                                        : toviGeometryPolygon);
    definition->putref_SpatialReference(SpatialReferenceOf(epsg).Get());
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto shape = Create<IFieldEdit>(CLSID_Field);
    shape->put_Name(BString(L"Shape"));
    shape->put_Type(toviFieldTypeGeometry);
    shape->putref_GeometryDef(definition.As<IGeometryDef>().Get());
    fields->AddField(shape.As<IField>().Get());
    auto cls = Create<IFieldEdit>(CLSID_Field);
    cls->put_Name(BString(L"cls"));
    cls->put_Type(real ? toviFieldTypeDouble : toviFieldTypeInteger);
    fields->AddField(cls.As<IField>().Get());

    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, (workspace ? workspace : InMemoryWorkspace().Get())->CreateTable(BString(std::wstring(layerName.begin(), layerName.end()).c_str()),
                                                                   fields.As<IFields>().Get(), nullptr, nullptr, nullptr,
                                                                   table.Put()));
    if (!table)
        return nullptr;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Insert(VARIANT_TRUE, cursor.Put()));
    layer->ResetReading();
    for (auto& feature : *layer) {
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(S_OK, table->CreateRowBuffer(buffer.Put()));
        if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
            std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry());
            const ComPtr<IGeometry> converted = PlatformGeometryOf(*linear);
            converted->putref_SpatialReference(SpatialReferenceOf(epsg).Get());
            EXPECT_EQ(S_OK, buffer->put_Value(1, Variant(static_cast<IUnknown*>(converted.Get()))));
        }
        if (feature->IsFieldSetAndNotNull(clsIndex))
            EXPECT_EQ(S_OK, buffer->put_Value(2, real ? Variant(feature->GetFieldAsDouble(clsIndex))
                                                      : Variant(feature->GetFieldAsInteger(clsIndex), VT_I4)));
        Variant oid;
        EXPECT_EQ(S_OK, cursor->InsertRow(buffer.Get(), &oid));
    }
    EXPECT_EQ(S_OK, cursor->Flush());
    return table;
}

}  // namespace geopackage_features
