// Seed points for the region-grow tests: a point feature class with the fields "Radius",
// "Threshold", "Fill" and, when asked, "IsActive", in a workspace in memory or in a database file
// (whose table persists by its name).
#pragma once

#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <string>
#include <vector>

struct Seed {
    double x = 0.0;
    double y = 0.0;
    Variant radius;
    Variant threshold;
    Variant fill;      // VT_EMPTY: NULL
    Variant isActive;  // used only by classes made with an "IsActive" field
};

inline ComPtr<IFields> SeedFields(ISpatialReference* reference, toviGeometryType shapeType, bool withIsActive)
{
    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    definition->put_GeometryType(shapeType);
    definition->putref_SpatialReference(reference);
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    const auto add = [&](const wchar_t* name, toviFieldType type) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(name));
        field->put_Type(type);
        if (type == toviFieldTypeGeometry)
            field->putref_GeometryDef(definition.As<IGeometryDef>().Get());
        fields->AddField(field.As<IField>().Get());
    };
    add(L"ObjectID", toviFieldTypeOID);
    add(L"SHAPE", toviFieldTypeGeometry);
    add(L"Radius", toviFieldTypeDouble);
    add(L"Threshold", toviFieldTypeDouble);
    add(L"Fill", toviFieldTypeDouble);
    if (withIsActive)
        add(L"IsActive", toviFieldTypeInteger);
    return fields.As<IFields>();
}

struct SeedTableOptions {
    LONG spatialReference = 32633;  // EPSG code of the points
    bool withIsActive = false;
    toviGeometryType shapeType = toviGeometryPoint;
    std::wstring folder;  // empty: in memory; else the database "seeds.db" in this folder
};

// A feature class of the seeds.
inline ComPtr<ITable> SeedTable(const std::vector<Seed>& seeds, const SeedTableOptions& options = {})
{
    const bool inMemory = options.folder.empty();
    auto factory = Create<IWorkspaceFactory>(inMemory ? CLSID_InMemoryWorkspaceFactory : CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(inMemory ? nullptr : BString(options.folder.c_str()), BString(L"seeds.db"),
                                    nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
    ComPtr<ISpatialReference> reference = SpatialReferenceOf(options.spatialReference);
    const bool withIsActive = options.withIsActive;
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(
                        BString(L"Seeds"), SeedFields(reference.Get(), options.shapeType, withIsActive).Get(), nullptr,
                        nullptr, nullptr, table.Put()));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Insert(VARIANT_TRUE, cursor.Put()));
    for (const Seed& seed : seeds) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(seed.x, seed.y);
        point.As<IGeometry>()->putref_SpatialReference(reference.Get());
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(S_OK, table->CreateRowBuffer(buffer.Put()));
        EXPECT_EQ(S_OK, buffer->put_Value(1, Variant(point.As<IUnknown>().Get())));
        buffer->put_Value(2, seed.radius);
        buffer->put_Value(3, seed.threshold);
        buffer->put_Value(4, seed.fill);
        if (withIsActive)
            buffer->put_Value(5, seed.isActive);
        EXPECT_EQ(S_OK, cursor->InsertRow(buffer.Get(), nullptr));
    }
    EXPECT_EQ(S_OK, cursor->Flush());
    return table;
}
