// Features for the rasterize tests: written to a GeoPackage with OGR, and the same features read
// back through OGR into a feature class of the catalog store, so that the library and
// gdal_rasterize burn one and the same data.
#pragma once

#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace geopackage_features {

// NaN values are left NULL.
struct Feature {
    std::string wkt;
    double value;
    std::vector<double> more = {};  // the values of the layer's further fields
};

// A layer of features with a numeric field "cls" (OFTReal or OFTInteger), then the real fields
// named in moreFields, in a new or existing GeoPackage, in the spatial reference of the EPSG code.
inline void WriteLayer(const std::string& path, const std::string& layerName, OGRwkbGeometryType type, int epsg,
                       const std::vector<Feature>& features, OGRFieldType fieldType = OFTInteger,
                       const std::vector<std::string>& moreFields = {})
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
    for (const std::string& name : moreFields) {
        OGRFieldDefn more(name.c_str(), OFTReal);
        ASSERT_EQ(OGRERR_NONE, layer->CreateField(&more));
    }
    for (const Feature& f : features) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRERR_NONE, OGRGeometryFactory::createFromWkt(f.wkt.c_str(), &reference, &geometry)) << f.wkt;
        feature.SetGeometryDirectly(geometry);
        for (size_t k = 0; k <= moreFields.size() && k <= f.more.size(); ++k) {
            const double value = k == 0 ? f.value : f.more[k - 1];
            if (!std::isnan(value))
                feature.SetField(static_cast<int>(k), value);
        }
        ASSERT_EQ(OGRERR_NONE, layer->CreateFeature(&feature));
    }
}

// The text of a closed ring's coordinates in WKT.
inline std::string Coordinates(const std::vector<WKSPoint>& ring)
{
    std::ostringstream text;
    text.precision(17);
    for (size_t k = 0; k <= ring.size(); ++k)
        text << (k ? ", " : "") << ring[k % ring.size()].X << " " << ring[k % ring.size()].Y;
    return text.str();
}

// A star-shaped ring of n jittered vertices round (x, y): no cell centre lies on one of its edges.
inline std::vector<WKSPoint> RingAround(std::mt19937& random, double x, double y, double radius, int n, bool clockwise)
{
    std::uniform_real_distribution<double> spread(0.55, 1.0);
    std::vector<WKSPoint> ring;
    for (int k = 0; k < n; ++k) {
        const double angle = (clockwise ? -1 : 1) * 2 * M_PI * (k + spread(random) * 0.3) / n;
        const double r = radius * spread(random);
        ring.push_back({x + r * std::cos(angle), y + r * std::sin(angle)});
    }
    return ring;
}

// The grid gdal_rasterize burns on: cell size, lower-left corner, columns and rows.
struct Grid {
    double cell;
    double left;
    double bottom;
    LONG columns;
    LONG rows;
};

// gdal_rasterize of the GeoPackage on grid with the options given (the layer, the field or burn
// value among them) into out, NaN where nothing was burnt.
inline Plane GdalRasterize(const std::string& package, const Grid& grid, const std::string& options,
                           const std::string& out)
{
    constexpr double noData = -99999.0;
    std::remove(out.c_str());
    std::ostringstream command;
    command.precision(17);
    command << "gdal_rasterize -q -ot Float64 -a_nodata " << noData << " -init " << noData << " -te " << grid.left
            << " " << grid.bottom << " " << grid.left + grid.columns * grid.cell << " "
            << grid.bottom + grid.rows * grid.cell << " -tr " << grid.cell << " " << grid.cell << " " << options
            << " '" << package << "' '" << out << "'";
    EXPECT_EQ(0, std::system(command.str().c_str())) << command.str();
    Plane plane{grid.columns, grid.rows, std::vector<double>(static_cast<size_t>(grid.columns) * grid.rows, NAN)};
    GDALDatasetH dataset = GDALOpen(out.c_str(), GA_ReadOnly);
    EXPECT_NE(nullptr, dataset);
    if (!dataset)
        return plane;
    EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, grid.columns, grid.rows,
                                    plane.values.data(), grid.columns, grid.rows, GDT_Float64, 0, 0));
    GDALClose(dataset);
    for (double& v : plane.values)
        if (v == noData)
            v = NAN;
    return plane;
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
// layer's fields, each as a double or an integer as the layer keeps it. Curved shapes are
// densified on the way.
inline ComPtr<ITable> LoadFeatureClass(const std::string& path, const std::string& layerName, int epsg,
                                       IFeatureWorkspace* workspace = nullptr)
{
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    EXPECT_NE(nullptr, dataset);
    OGRLayer* layer = dataset ? dataset->GetLayerByName(layerName.c_str()) : nullptr;
    EXPECT_NE(nullptr, layer);
    if (!layer)
        return nullptr;
    const int fieldCount = layer->GetLayerDefn()->GetFieldCount();
    std::vector<bool> real;
    for (int k = 0; k < fieldCount; ++k)
        real.push_back(layer->GetLayerDefn()->GetFieldDefn(k)->GetType() == OFTReal);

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
    for (int k = 0; k < fieldCount; ++k) {
        const std::string name = layer->GetLayerDefn()->GetFieldDefn(k)->GetNameRef();
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(std::wstring(name.begin(), name.end()).c_str()));
        field->put_Type(real[k] ? toviFieldTypeDouble : toviFieldTypeInteger);
        fields->AddField(field.As<IField>().Get());
    }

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
        for (int k = 0; k < fieldCount; ++k) {
            if (feature->IsFieldSetAndNotNull(k)) {
                EXPECT_EQ(S_OK, buffer->put_Value(2 + k, real[k] ? Variant(feature->GetFieldAsDouble(k))
                                                                  : Variant(feature->GetFieldAsInteger(k), VT_I4)));
            }
        }
        Variant oid;
        EXPECT_EQ(S_OK, cursor->InsertRow(buffer.Get(), &oid));
    }
    EXPECT_EQ(S_OK, cursor->Flush());
    return table;
}

}  // namespace geopackage_features
