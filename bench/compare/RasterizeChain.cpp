// The library's side of the rasterize comparison: a client that loads the server, reads the
// polygons of a GeoPackage layer through OGR into a feature class in memory, burns their field
// "cls" on the grid of a template GeoTIFF with the rasterize function (the last value winning, as
// gdal_rasterize burns) and writes the pixels block by block to a tiled GeoTIFF.
//
//     rasterize_chain <features.gpkg> <layer> <template.tif> <out.tif>
#include "examples/ClientSupport.h"
#include "interfaces/gdb.h"
#include "interfaces/rasterize.h"
#include "platform/framework/Variant.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace client;

// Fills a new field through its edit interface and hands it back through the IField one. Only the
// geometry column passes shape; with the default null the field gets no geometry definition.
ComPtr<IField> FieldOf(const wchar_t* name, toviFieldType type, IGeometryDef* shape = nullptr)
{
    auto field = Create<IFieldEdit>(CLSID_Field, "field");
    Check(field->put_Name(BString(name)), "name a field");
    Check(field->put_Type(type), "type a field");
    if (shape)
        Check(field->putref_GeometryDef(shape), "define the shape field");
    return As<IField>(field, "field");
}

// Gathers the rings of all parts into one polygon, without marking which part a ring came from: a
// multipolygon of two areas, one with a hole, becomes a polygon of three rings. The geometry must
// be a polygon or a multipolygon, since whatever is not the latter is cast to the former.
ComPtr<IGeometry> PolygonOf(const OGRGeometry& geometry)
{
    auto polygon = Create<IGeometryCollection>(CLSID_Polygon, "polygon");
    auto add = [&](const OGRPolygon& area) {
        for (const OGRLinearRing* ring : area) {
            std::vector<WKSPoint> points;
            // Only x and y are carried over; any z or m value is dropped.
            for (const OGRPoint& p : *ring)
                points.push_back({p.getX(), p.getY()});
            auto part = Create<IPointCollection>(CLSID_Ring, "ring");
            Check(part->AddWKSPoints(static_cast<LONG>(points.size()), points.data()), "fill a ring");
            Check(polygon->AddGeometry(As<IGeometry>(part, "ring").Get()), "add a ring");
        }
    };
    // Flattening strips the z and m variants from the type code, so a multipolygon with heights
    // also takes this branch.
    if (wkbFlatten(geometry.getGeometryType()) == wkbMultiPolygon)
        for (const OGRPolygon* area : *geometry.toMultiPolygon())
            add(*area);
    else
        add(*geometry.toPolygon());
    return As<IGeometry>(polygon, "polygon");
}

// Copies the layer into an in-memory table. Coordinates are taken as they stand and merely
// labelled with reference, so the layer must already be in that spatial reference.
ComPtr<ITable> LoadPolygons(const char* path, const char* layerName, ISpatialReference* reference)
{
    GDALAllRegister();
    // The dataset owns the layer, so source has to live until the last feature is read.
    std::unique_ptr<GDALDataset> source(GDALDataset::Open(path, GDAL_OF_VECTOR));
    // A file that does not open and a layer name that is not found both end as a null layer,
    // reported by the one check below.
    OGRLayer* layer = source ? source->GetLayerByName(layerName) : nullptr;
    if (!layer)
        Check(E_FAIL, "open the GeoPackage layer");
    const int cls = layer->GetLayerDefn()->GetFieldIndex("cls");

    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef, "geometry definition");
    Check(definition->put_GeometryType(toviGeometryPolygon), "set the shape type");
    Check(definition->putref_SpatialReference(reference), "set the shape's spatial reference");
    auto fields = Create<IFieldsEdit>(CLSID_Fields, "fields");
    // The order of the two AddField calls matters, because the rows below are filled by column
    // index: 1 for the shape, 2 for the class.
    Check(fields->AddField(FieldOf(L"Shape", toviFieldTypeGeometry, As<IGeometryDef>(definition, "definition").Get()).Get()),
          "add the shape field");
    Check(fields->AddField(FieldOf(L"cls", toviFieldTypeInteger).Get()), "add the class field");
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory, "workspace factory");
    ComPtr<IWorkspaceName> name;
    Check(factory->Create(nullptr, BString(L"features"), nullptr, 0, name.Put()), "make a workspace");
    // The factory yields only a name; the workspace itself comes from opening it.
    ComPtr<IUnknown> workspace;
    Check(As<IName>(name, "workspace name")->Open(workspace.Put()), "open the workspace");
    ComPtr<ITable> table;
    Check(As<IFeatureWorkspace>(workspace, "feature workspace")
              ->CreateTable(BString(L"polygons"), As<IFields>(fields, "fields").Get(), nullptr, nullptr, nullptr,
                            table.Put()),
          "make the feature class");

    ComPtr<ICursor> cursor;
    // The cursor is asked to buffer its inserts, which is why Flush has to succeed before the
    // table is handed on.
    Check(table->Insert(VARIANT_TRUE, cursor.Put()), "start inserting");
    for (auto& feature : *layer) {
        ComPtr<IRowBuffer> row;
        Check(table->CreateRowBuffer(row.Put()), "make a row");
        // A feature without geometry still gets a row, holding its class value but no shape.
        if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
            ComPtr<IGeometry> shape = PolygonOf(*geometry);
            Check(shape->putref_SpatialReference(reference), "set a shape's spatial reference");
            Check(row->put_Value(1, Variant(static_cast<IUnknown*>(shape.Get()))), "put a shape");
        }
        Check(row->put_Value(2, Variant(feature->GetFieldAsInteger(cls), VT_I4)), "put a value");
        Variant oid;
        Check(cursor->InsertRow(row.Get(), &oid), "insert a row");
    }
    Check(cursor->Flush(), "finish inserting");
    return table;
}

// The template serves twice: its spatial reference labels the polygons, so it is read before they
// are loaded, and its raster then sets the output grid.
void Run(const char* features, const char* layer, const std::filesystem::path& grid, const std::filesystem::path& output)
{
    auto dataset = OpenRaster(grid);
    ComPtr<IRaster> raster;
    Check(As<IRasterDataset2>(dataset, "template")->CreateFullRaster(raster.Put()), "read the template");
    ComPtr<ISpatialReference> reference;
    Check(As<IRasterProps>(raster, "template")->get_SpatialReference(reference.Put()), "read its spatial reference");
    auto arguments = Create<IRasterizeFeatureClassFunctionArguments2>(CLSID_RasterizeFeatureClassFunctionArguments,
                                                                      "rasterize arguments");
    Check(arguments->putref_FeatureClass(LoadPolygons(features, layer, reference.Get()).Get()), "set the features");
    Check(arguments->put_ClassIndexField(BString(L"cls")), "set the field");
    // Where polygons overlap, the last one counts: class 3 followed by class 7 gives 7.
    Check(arguments->put_ResolveOverlapMethod(toviRasterizeLast), "set the overlap method");
    Check(arguments->putref_Raster(raster.Get()), "set the template");
    auto function = Create<IRasterFunction>(CLSID_RasterizeFeatureClassFunction, "rasterize function");
    WriteFunctionOutput(function.Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <features.gpkg> <layer> <template.tif> <out.tif>\n", argv[0]);
        return 2;
    }
    // Every COM pointer of the job is local to Run or its helpers, so they are released before
    // control returns to RunWithServer.
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { Run(argv[1], argv[2], argv[3], argv[4]); });
}
