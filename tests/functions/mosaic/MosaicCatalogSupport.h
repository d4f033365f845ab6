// Catalogs of raster items in the store for the mosaic function's tests: a feature class of
// rectangular footprints in UTM 33N with "Path", the pixel-size fields, the centre of each
// footprint, "ZOrder", a tag, "SOrder" and a rank (and nadir points when the items have them),
// made in an in-memory workspace.
#pragma once

#include "interfaces/classes.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/combase.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/ClientObjects.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CatalogItem {
    WKSEnvelope footprint;
    double lowPS = 1.0;
    LONG zOrder = 0;
    // NULL: the row has no tag value.
    const wchar_t* tag = L"a";
    std::wstring path = L"item.tif";
    LONG rank = 0;
    // The nadir point; a catalog whose items have one gets the fields "NadirX" and "NadirY".
    std::optional<WKSPoint> nadir;
};

// withPath false leaves the "Path" field out (a catalog without any raster field).
inline ComPtr<ITable> MakeCatalog(const std::vector<CatalogItem>& items, ISpatialReference* reference,
                                  bool withPath = true)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    definition->put_GeometryType(toviGeometryPolygon);
    definition->putref_SpatialReference(reference);
    std::vector<std::pair<const wchar_t*, toviFieldType>> names = {
        {L"Shape", toviFieldTypeGeometry}, {L"LowPS", toviFieldTypeDouble},   {L"MinPS", toviFieldTypeDouble},
        {L"MaxPS", toviFieldTypeDouble},   {L"CenterX", toviFieldTypeDouble}, {L"CenterY", toviFieldTypeDouble},
        {L"ZOrder", toviFieldTypeInteger}, {L"Tag", toviFieldTypeString},     {L"SOrder", toviFieldTypeInteger},
        {L"Rank", toviFieldTypeInteger}};
    if (withPath)
        names.emplace_back(L"Path", toviFieldTypeString);
    const bool withNadir = !items.empty() && items.front().nadir;
    if (withNadir) {
        names.emplace_back(L"NadirX", toviFieldTypeDouble);
        names.emplace_back(L"NadirY", toviFieldTypeDouble);
    }
    for (const auto& [name, type] : names) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(name));
        field->put_Type(type);
        if (type == toviFieldTypeGeometry)
            field->putref_GeometryDef(definition.As<IGeometryDef>().Get());
        fields->AddField(field.As<IField>().Get());
    }
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(nullptr, BString(L"Mosaic"), nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
    ComPtr<ITable> catalog;
    EXPECT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(BString(L"Catalog"), fields.As<IFields>().Get(),
                                                                   nullptr, nullptr, nullptr, catalog.Put()));
    if (!catalog)
        return catalog;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, catalog->Insert(VARIANT_TRUE, cursor.Put()));
    for (const CatalogItem& item : items) {
        const WKSEnvelope& f = item.footprint;
        auto polygon = Create<IPointCollection>(CLSID_Polygon);
        const WKSPoint ring[] = {{f.XMin, f.YMin}, {f.XMax, f.YMin}, {f.XMax, f.YMax}, {f.XMin, f.YMax}};
        polygon->AddWKSPoints(4, ring);
        polygon.As<IGeometry>()->putref_SpatialReference(reference);
        ComPtr<IRowBuffer> row;
        EXPECT_EQ(S_OK, catalog->CreateRowBuffer(row.Put()));
        std::vector<Variant> values = {Variant(static_cast<IUnknown*>(polygon.Get())),
                                       Variant(item.lowPS),
                                       Variant(item.lowPS * 0.5),
                                       Variant(item.lowPS * 8.0),
                                       Variant((f.XMin + f.XMax) * 0.5),
                                       Variant((f.YMin + f.YMax) * 0.5),
                                       Variant(item.zOrder, VT_I4),
                                       item.tag ? Variant(item.tag) : Variant(0, VT_NULL),
                                       Variant(0, VT_I4),
                                       Variant(item.rank, VT_I4)};
        if (withPath)
            values.emplace_back(item.path.c_str());
        if (withNadir) {
            values.emplace_back(item.nadir.value_or(WKSPoint{}).X);
            values.emplace_back(item.nadir.value_or(WKSPoint{}).Y);
        }
        for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i)
            EXPECT_EQ(S_OK, row->put_Value(i + 1, values[static_cast<size_t>(i)]));
        Variant oid;
        EXPECT_EQ(S_OK, cursor->InsertRow(row.Get(), &oid));
    }
    EXPECT_EQ(S_OK, cursor->Flush());
    return catalog;
}

// Arguments over a catalog; with a pixel type, a raster info that presets it and one band.
inline ComPtr<IMosaicFunctionArguments2> MosaicArguments(ITable* catalog, rstPixelType preset = PT_UNKNOWN)
{
    auto arguments = Create<IMosaicFunctionArguments2>(CLSID_MosaicFunctionArguments);
    arguments->putref_Catalog(catalog);
    if (preset != PT_UNKNOWN) {
        auto info = Create<IRasterInfo>(CLSID_RasterInfo);
        info->put_PixelType(preset);
        info->put_BandCount(1);
        arguments->putref_RasterInfo(info.Get());
    }
    return arguments;
}

// A transformation that leaves coordinates as they are, in the given spatial reference: through
// it a raster info names its spatial reference.
inline ComPtr<IGeodataXform> TransformationIn(ISpatialReference* reference)
{
    auto identity = Create<IGeodataXform>(CLSID_IdentityXform);
    identity->putref_SpatialReference(reference);
    return identity;
}

// Mosaic arguments over a catalog, made by a client, with an output description that presets a
// spatial reference (its transformation's), a cell size, one band and a pixel type of bytes.
inline ComPtr<IMosaicFunctionArguments2> ClientMosaicArguments(ITable* catalog, ISpatialReference* output, double cell)
{
    auto arguments = CreateByProgID<IMosaicFunctionArguments2>(L"MosaicFunctionArguments");
    auto info = CreateByProgID<IRasterInfo>(L"RasterInfo");
    info->put_PixelType(PT_UCHAR);
    info->put_BandCount(1);
    info->putref_GeodataXform(TransformationIn(output).Get());
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(cell, cell);
    info->put_CellSize(size.Get());
    arguments->putref_Catalog(ComPtr<ITable>(catalog).As<IUnknown>().Get());
    arguments->putref_RasterInfo(info.Get());
    return arguments;
}

inline ComPtr<IGeometry> RectanglePolygon(const WKSEnvelope& f, ISpatialReference* reference)
{
    auto polygon = Create<IPointCollection>(CLSID_Polygon);
    const WKSPoint ring[] = {{f.XMin, f.YMin}, {f.XMax, f.YMin}, {f.XMax, f.YMax}, {f.XMin, f.YMax}};
    polygon->AddWKSPoints(4, ring);
    polygon.As<IGeometry>()->putref_SpatialReference(reference);
    return polygon.As<IGeometry>();
}

// A feature class of its own in-memory workspace: a polygon "Shape" in reference, then the fields
// given; each row a shape and the values of those fields in order.
inline ComPtr<ITable> MakeFeatureTable(const wchar_t* name, ISpatialReference* reference,
                                       const std::vector<std::pair<const wchar_t*, toviFieldType>>& fields,
                                       const std::vector<std::pair<WKSEnvelope, std::vector<Variant>>>& rows)
{
    auto edit = Create<IFieldsEdit>(CLSID_Fields);
    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    definition->put_GeometryType(toviGeometryPolygon);
    definition->putref_SpatialReference(reference);
    auto shape = Create<IFieldEdit>(CLSID_Field);
    shape->put_Name(BString(L"Shape"));
    shape->put_Type(toviFieldTypeGeometry);
    shape->putref_GeometryDef(definition.As<IGeometryDef>().Get());
    edit->AddField(shape.As<IField>().Get());
    for (const auto& named : fields) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(named.first));
        field->put_Type(named.second);
        edit->AddField(field.As<IField>().Get());
    }
    ComPtr<IWorkspaceName> workspaceName;
    EXPECT_EQ(S_OK, Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory)
                        ->Create(nullptr, BString(name), nullptr, 0, workspaceName.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, workspaceName.As<IName>()->Open(workspace.Put()));
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(BString(name), edit.As<IFields>().Get(), nullptr,
                                                                   nullptr, nullptr, table.Put()));
    for (const auto& values : rows) {
        ComPtr<IRow> row;
        EXPECT_EQ(S_OK, table->CreateRow(row.Put()));
        row->put_Value(1, Variant(static_cast<IUnknown*>(RectanglePolygon(values.first, reference).Get())));
        for (size_t i = 0; i < values.second.size(); ++i)
            row->put_Value(static_cast<LONG>(i) + 2, values.second[i]);
        EXPECT_EQ(S_OK, row->Store());
    }
    return table;
}
