// The feature class in memory: what a search hands out (window, where clause, order, values and
// vertices of each feature), fields added after features, and features added while a cursor runs.
#include "interfaces/gdb.h"
#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises a feature class held in memory through its edit, search and table interfaces. Features
// are added as vertex arrays with optional values, then a search with a window and a where clause
// gives a cursor, whose features are copied into plain records for comparison. The class numbers
// features from 1 in the order added, and those numbers are what the tests expect back. Field 0 is
// the object ID, field 1 the shape, and added fields start at index 2.
struct Handed {
    LONG id;
    std::vector<WKSPointZ> vertices;
    Variant value;  // of the field "value"
};

// The window goes in as an envelope geometry on the filter. With the default empty clause, the
// window is the condition the tests look at.
ComPtr<IFeatureCursor> Search(IFeatureClass* features, WKSEnvelope window, LPCWSTR where = L"")
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(window.XMin, window.YMin, window.XMax, window.YMax);
    auto filter = Create<ISpatialFilter>(CLSID_SpatialFilter);
    filter->putref_Geometry(envelope.As<IGeometry>().Get());
    filter->put_WhereClause(BString(where));
    ComPtr<IFeatureCursor> cursor;
    EXPECT_EQ(S_OK, features->Search(filter.Get(), VARIANT_TRUE, cursor.Put()));
    return cursor;
}

// Copies ID, vertices and value out of each feature, so the records stay valid after the cursor
// moves on or is released. Reading stops at the first result other than S_OK, a failure included,
// so callers check the number of records.
std::vector<Handed> Drain(IFeatureCursor* cursor, LONG valueField)
{
    std::vector<Handed> handed;
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(feature.Put()) == S_OK) {
        Handed h;
        Variant id;
        feature->get_Value(0, &id);
        h.id = id.lVal;
        LONG count = 0;
        feature->get_PointCount(&count);
        // The buffer must have its full size before the query, which writes count vertices into
        // it; a feature without vertices gives 0 and an empty vector.
        h.vertices.resize(static_cast<size_t>(count));
        feature->QueryPointsZ(count, h.vertices.data());
        feature->get_Value(valueField, &h.value);
        handed.push_back(std::move(h));
    }
    return handed;
}

TEST(MemoryFeatureClass, ASearchHandsOutTheFeaturesInItsWindowThatMeetItsClauseInTheOrderAdded)
{
    auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    edit->Define(toviGeometryMultipoint, VARIANT_TRUE, nullptr);
    const std::vector<WKSPointZ> pair = {{50, 50, 1}, {5, 5, 2}}, far = {{50, 50, 3}}, near = {{1, 1, 4}};
    // The calls below give the IDs: 1 lies at (50, 50), 2 has vertices at (50, 50) and (5, 5), 3
    // has no vertices, and 4 lies at (1, 1) with the value 7.
    ASSERT_EQ(S_OK, edit->AddFeature(1, far.data(), 0, nullptr));
    ASSERT_EQ(S_OK, edit->AddFeature(2, pair.data(), 0, nullptr));
    ASSERT_EQ(S_OK, edit->AddFeature(0, nullptr, 0, nullptr));
    // A field added after features: those have no value for it.
    ASSERT_EQ(S_OK, edit->AddField(L"value", toviFieldTypeDouble));
    const Variant seven(7.0);
    ASSERT_EQ(S_OK, edit->AddFeature(1, near.data(), 1, &seven));
    auto features = edit.As<IFeatureClass>();
    LONG valueField = -1;
    // Looked up in capitals on purpose, as field names match without regard to case.
    features->FindField(L"VALUE", &valueField);
    ASSERT_EQ(2, valueField);

    auto cursor = Search(features.Get(), {0, 0, 10, 10});
    // Added while the cursor runs: not among what it hands out.
    ASSERT_EQ(S_OK, edit->AddFeature(1, near.data(), 1, &seven));
    const std::vector<Handed> inWindow = Drain(cursor.Get(), valueField);
    // In the window from 0 to 10 only features 2 and 4 have a vertex. Feature 5 lies there too,
    // but was added after the search began.
    ASSERT_EQ(2u, inWindow.size());
    EXPECT_EQ(2, inWindow[0].id);
    ASSERT_EQ(2u, inWindow[0].vertices.size());
    // One vertex in the window brings the whole feature: (50, 50) is still handed out first, and
    // the vertex at (5, 5) keeps its Z of 2.
    EXPECT_EQ(2.0, inWindow[0].vertices[1].Z);
    EXPECT_EQ(VT_EMPTY, inWindow[0].value.vt);
    EXPECT_EQ(4, inWindow[1].id);
    EXPECT_EQ(7.0, inWindow[1].value.dblVal);

    // The wider window takes in all the vertices, so the clause decides: features 1 and 2 have no
    // value and do not meet it, 4 and 5 hold 7. This new search does see feature 5.
    const std::vector<Handed> selected = Drain(Search(features.Get(), {0, 0, 100, 100}, L"value > 6").Get(), valueField);
    ASSERT_EQ(2u, selected.size());
    EXPECT_EQ(4, selected[0].id);
    EXPECT_EQ(5, selected[1].id);

    ComPtr<IFeatureCursor> refused;
    auto unknown = Create<ISpatialFilter>(CLSID_SpatialFilter);
    unknown->put_WhereClause(BString(L"missing > 1"));
    // A clause naming an unknown field is refused by the search itself, before any cursor is read.
    EXPECT_EQ(E_INVALIDARG, features->Search(unknown.Get(), VARIANT_TRUE, refused.Put()));
}

// A line across the window with no vertex in it is among what a search hands out, its shape a
// polyline of its vertices.
TEST(MemoryFeatureClass, ALineAcrossTheWindowIsHandedOutWithItsShape)
{
    auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    edit->Define(toviGeometryPolyline, VARIANT_FALSE, nullptr);
    // The line at y = 5 crosses the window from x = -10 to 20 with both ends outside, so testing
    // vertices alone would miss it. The line at y = 20 passes above and is added first, so it has
    // to be skipped.
    const std::vector<WKSPointZ> across = {{-10, 5, 0}, {20, 5, 0}}, beside = {{-10, 20, 0}, {20, 20, 0}};
    ASSERT_EQ(S_OK, edit->AddFeature(2, beside.data(), 0, nullptr));
    ASSERT_EQ(S_OK, edit->AddFeature(2, across.data(), 0, nullptr));
    auto cursor = Search(edit.As<IFeatureClass>().Get(), {0, 0, 10, 10});
    ComPtr<IFeature> feature;
    ASSERT_EQ(S_OK, cursor->NextFeature(feature.Put()));
    Variant shape;
    ASSERT_EQ(S_OK, feature->get_Value(1, &shape));
    const ComPtr<IPointCollection> line = QueryTo<IPointCollection>(shape.vt == VT_UNKNOWN ? shape.punkVal : nullptr);
    ASSERT_TRUE(line);
    std::vector<WKSPoint> vertices(2);
    ASSERT_EQ(S_OK, line->QueryWKSPoints(0, 2, vertices.data()));
    // The ends come back at -10 and 20, not cut to the window's 0 and 10.
    EXPECT_EQ(-10.0, vertices[0].X);
    EXPECT_EQ(20.0, vertices[1].X);
    EXPECT_EQ(S_FALSE, cursor->NextFeature(feature.Put()));
}

// The inner block drops the class and cursor references while kept lives on, so the feature must
// hold on to whatever its values and shape are read from.
TEST(MemoryFeatureClass, AFeatureKeptAfterItsCursorAndClassAreReleasedStillReadsItsValuesAndShape)
{
    ComPtr<IFeature> kept;
    {
        // Define is not called here, and the shape of a one-vertex feature is still read back as a
        // point.
        auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
        edit->AddField(L"value", toviFieldTypeDouble);
        const WKSPointZ point{1, 1, 0};
        const Variant seven(7.0);
        ASSERT_EQ(S_OK, edit->AddFeature(1, &point, 1, &seven));
        auto cursor = Search(edit.As<IFeatureClass>().Get(), {0, 0, 10, 10});
        ASSERT_EQ(S_OK, cursor->NextFeature(kept.Put()));
    }
    Variant value;
    ASSERT_EQ(S_OK, kept->get_Value(2, &value));
    EXPECT_EQ(7.0, value.dblVal);
    Variant shape;
    ASSERT_EQ(S_OK, kept->get_Value(1, &shape));
    const ComPtr<IPoint> point = QueryTo<IPoint>(shape.vt == VT_UNKNOWN ? shape.punkVal : nullptr);
    ASSERT_TRUE(point);
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    EXPECT_EQ(1.0, x);
    EXPECT_EQ(1.0, y);
}

}  // namespace

// A feature class is a table as well: its fields are listed as a table's, the shape's with the
// class's geometry type and spatial reference.
TEST(MemoryFeatureClass, ItIsATableWhoseFieldsAreTheObjectIDTheShapeAndThoseAdded)
{
    auto edit = Create<IFeatureClassEdit>(CLSID_MemoryFeatureClass);
    auto reference = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> utm;
    ASSERT_EQ(S_OK, reference->CreateSpatialReference(32633, utm.Put()));
    edit->Define(toviGeometryPoint, VARIANT_FALSE, utm.Get());
    edit->AddField(L"value", toviFieldTypeDouble);
    edit->AddField(L"name", toviFieldTypeString);
    const ComPtr<ITable> table = edit.As<ITable>();
    ASSERT_TRUE(table);
    ComPtr<IFields> fields;
    ASSERT_EQ(S_OK, table->get_Fields(fields.Put()));
    LONG count = 0;
    fields->get_FieldCount(&count);
    // Has to stop the test when it fails, because the loop uses i to index the four expected
    // entries.
    ASSERT_EQ(4, count);
    const std::pair<const wchar_t*, toviFieldType> expected[] = {
        {L"OBJECTID", toviFieldTypeOID}, {L"Shape", toviFieldTypeGeometry}, {L"value", toviFieldTypeDouble},
        {L"name", toviFieldTypeString}};
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        ASSERT_EQ(S_OK, fields->get_Field(i, field.Put()));
        BString name;
        // Starts as a type that none of the expected fields has, so a get_Type that writes nothing
        // cannot pass.
        toviFieldType type = toviFieldTypeInteger;
        field->get_Name(&name);
        field->get_Type(&type);
        EXPECT_STREQ(expected[i].first, name);
        EXPECT_EQ(expected[i].second, type);
        LONG index = -1;
        // Looking each name up again checks that FindField and get_Field agree on the index.
        EXPECT_EQ(S_OK, table->FindField(name, &index));
        EXPECT_EQ(i, index);
    }
    ComPtr<IField> shape;
    ComPtr<IGeometryDef> definition;
    ComPtr<ISpatialReference> shapeReference;
    toviGeometryType shapeType = toviGeometryNull;
    fields->get_Field(1, shape.Put());
    ASSERT_EQ(S_OK, shape->get_GeometryDef(definition.Put()));
    definition->get_GeometryType(&shapeType);
    definition->get_SpatialReference(shapeReference.Put());
    EXPECT_EQ(toviGeometryPoint, shapeType);
    LONG code = 0;
    ASSERT_TRUE(shapeReference);
    shapeReference->get_FactoryCode(&code);
    EXPECT_EQ(32633, code);
    ComPtr<ICursor> rows;
    // Update cursors are not offered through the table interface: the call answers E_NOTIMPL and
    // leaves the output empty.
    EXPECT_EQ(E_NOTIMPL, table->Update(nullptr, VARIANT_FALSE, rows.Put()));
    EXPECT_FALSE(rows);
}
