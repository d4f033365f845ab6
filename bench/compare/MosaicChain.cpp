// The library's side of the mosaic comparison: a client that loads the server, writes a catalog of
// GeoTIFF items (their paths, rectangular footprints, centres and cell sizes) into a table of a
// file workspace of the store (SQLite), binds the mosaic function over it with a mosaic operator
// and NoData 0 for its output (the peer's output declares the same), reads it in a function raster
// dataset and writes the pixels block by block to a tiled GeoTIFF through the platform's raster
// workspace. The items come in catalog order (the order given).
//
//     mosaic_chain <operator> <out.tif> <in.tif> ...
#include "bench/compare/OperatorChain.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "platform/framework/Variant.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace {

using namespace client;

const std::pair<const wchar_t*, toviFieldType> c_fields[] = {
    {L"Shape", toviFieldTypeGeometry}, {L"Path", toviFieldTypeString},  {L"LowPS", toviFieldTypeDouble},
    {L"CenterX", toviFieldTypeDouble}, {L"CenterY", toviFieldTypeDouble}};

ComPtr<ITable> CreateCatalog(const std::filesystem::path& folder, ISpatialReference* reference)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields, "fields");
    auto geometry = Create<IGeometryDefEdit>(CLSID_GeometryDef, "geometry definition");
    Check(geometry->put_GeometryType(toviGeometryPolygon), "set the footprint type");
    Check(geometry->putref_SpatialReference(reference), "set the footprint reference");
    for (const auto& [name, type] : c_fields) {
        auto field = Create<IFieldEdit>(CLSID_Field, "field");
        Check(field->put_Name(BString(name)), "name a field");
        Check(field->put_Type(type), "type a field");
        if (type == toviFieldTypeGeometry)
            Check(field->putref_GeometryDef(As<IGeometryDef>(geometry, "geometry definition").Get()), "footprints");
        Check(fields->AddField(As<IField>(field, "field").Get()), "add a field");
    }
    const std::filesystem::path file = std::filesystem::absolute(folder / "catalog.sqlite");
    std::filesystem::remove(file);
    auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory, "table workspace factory");
    ComPtr<IWorkspaceName> name;
    Check(factory->Create(Wide(file.parent_path()), Wide(file.filename()), nullptr, 0, name.Put()), "make the store");
    ComPtr<IUnknown> workspace;
    Check(As<IName>(name, "workspace name")->Open(workspace.Put()), "open the store");
    ComPtr<ITable> catalog;
    Check(As<IFeatureWorkspace>(workspace, "feature workspace")
              ->CreateTable(BString(L"Items"), As<IFields>(fields, "fields").Get(), nullptr, nullptr, nullptr,
                            catalog.Put()),
          "make the catalog");
    return catalog;
}

// One row per input: its path, its extent as footprint, its centre and its x cell size.
void AddItems(ITable* catalog, const std::vector<std::filesystem::path>& inputs)
{
    ComPtr<ICursor> cursor;
    Check(catalog->Insert(VARIANT_TRUE, cursor.Put()), "open an insert cursor");
    for (const auto& input : inputs) {
        ComPtr<IRaster> raster;
        Check(OpenRaster(input)->CreateDefaultRaster(raster.Put()), "open an item");
        auto props = As<IRasterProps>(raster, "raster properties");
        ComPtr<IEnvelope> extent;
        ComPtr<ISpatialReference> reference;
        LONG width = 0;
        Check(props->get_Extent(extent.Put()), "read an extent");
        Check(props->get_SpatialReference(reference.Put()), "read a spatial reference");
        Check(props->get_Width(&width), "read a width");
        WKSEnvelope e{};
        Check(extent->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax), "read the corners");
        auto footprint = Create<IPointCollection>(CLSID_Polygon, "footprint");
        const WKSPoint ring[] = {{e.XMin, e.YMin}, {e.XMax, e.YMin}, {e.XMax, e.YMax}, {e.XMin, e.YMax}};
        Check(footprint->AddWKSPoints(4, ring), "draw a footprint");
        Check(As<IGeometry>(footprint, "geometry")->putref_SpatialReference(reference.Get()), "place a footprint");
        ComPtr<IRowBuffer> row;
        Check(catalog->CreateRowBuffer(row.Put()), "make a row");
        const std::string path = std::filesystem::absolute(input).string();
        const Variant values[] = {Variant(static_cast<IUnknown*>(footprint.Get())), Variant(Wide(path)),
                                  Variant((e.XMax - e.XMin) / width), Variant((e.XMin + e.XMax) * 0.5),
                                  Variant((e.YMin + e.YMax) * 0.5)};
        for (LONG i = 0; i < static_cast<LONG>(std::size(values)); ++i)
            Check(row->put_Value(i + 1, values[i]), "fill a row");
        Variant oid;
        Check(cursor->InsertRow(row.Get(), &oid), "store a row");
    }
    Check(cursor->Flush(), "store the rows");
}

void Run(LONG mosaicOperator, const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output)
{
    ComPtr<ISpatialReference> reference;
    Check(As<IGeoDataset>(OpenRaster(inputs.front()), "geodataset")->get_SpatialReference(reference.Put()),
          "read the items' reference");
    auto catalog = CreateCatalog(std::filesystem::absolute(output).parent_path(), reference.Get());
    AddItems(catalog.Get(), inputs);
    auto arguments = Create<IMosaicFunctionArguments>(CLSID_MosaicFunctionArguments, "mosaic arguments");
    Check(arguments->putref_Catalog(catalog.Get()), "set the catalog");
    auto info = Create<IRasterInfo>(CLSID_RasterInfo, "raster info");
    Check(info->put_NoData(Variant(0.0)), "set the output NoData");
    Check(arguments->putref_RasterInfo(info.Get()), "describe the output");
    auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction, "mosaic function");
    Check(mosaic->put_MosaicOperatorType(static_cast<rstMosaicOperatorType>(mosaicOperator)), "set the operator");
    Check(mosaic->put_MaxMosaicImageCount(-1), "read every item a block needs");
    WriteFunctionOutput(As<IRasterFunction>(mosaic, "raster function").Get(), arguments.Get(), output);
}

}  // namespace

int main(int argc, char** argv) { return client::RunOperatorChain(argc, argv, Run); }
