// The JSON record-set converter: tables and feature classes read from JSON into record sets.
#include "interfaces/gdb.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Runs JSON texts through a converter object and checks the record sets that come back: field
// order, values, shapes, spatial references, and the messages given for refused input. Text is
// parsed to a JSON object, converted to a record set, and its table is then read by object ID and
// field index. The helpers record a failed step with EXPECT and carry on, so they may return an
// empty pointer, which a test has to ASSERT before using. Object IDs count from 1 in row order,
// field indexes from 0 with OBJECTID first.
ComPtr<IJSONObject> Parse(const std::wstring& text)
{
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, json->Parse(text.c_str())) << text;
    return json;
}

// Hands the converter's result code back unchecked, so the caller decides how a failure counts.
// The parsed object is a temporary that lives until the call has returned.
HRESULT ReadRecordSet(const std::wstring& text, ComPtr<IRecordSet>* recordSet)
{
    auto converter = Create<IJSONConverterGdb>(CLSID_JSONConverterGdb);
    return converter->ReadRecordSet(Parse(text).Get(), nullptr, nullptr, recordSet->Put(), nullptr);
}

// Gives an empty pointer when the text could not be read, with the text in the failure message.
// The local record set reference is released on return, so callers rely on the table staying
// readable after that.
ComPtr<ITable> TableOf(const std::wstring& text)
{
    ComPtr<IRecordSet> recordSet;
    EXPECT_EQ(S_OK, ReadRecordSet(text, &recordSet)) << text;
    ComPtr<ITable> table;
    if (recordSet) {
        EXPECT_EQ(S_OK, recordSet->get_Table(table.Put()));
    }
    return table;
}

// The names come in index order, so comparing the whole vector checks the positions that ValueAt
// takes as well as the names. The table must not be null.
std::vector<std::wstring> FieldNames(ITable* table)
{
    ComPtr<IFields> fields;
    EXPECT_EQ(S_OK, table->get_Fields(fields.Put()));
    LONG count = 0;
    fields->get_FieldCount(&count);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        BString name;
        fields->get_Field(i, field.Put());
        field->get_Name(&name);
        names.emplace_back(name);
    }
    return names;
}

// Here oid is the row's object ID and field the zero-based index with OBJECTID counted. A row that
// cannot be fetched is recorded as a failure and yields a default Variant, which lets the caller's
// own comparison still run.
Variant ValueAt(ITable* table, LONG oid, LONG field)
{
    ComPtr<IRow> row;
    EXPECT_EQ(S_OK, table->GetRow(oid, row.Put()));
    Variant value;
    if (row) {
        EXPECT_EQ(S_OK, row->get_Value(field, &value));
    }
    return value;
}

// A missing reference gives 0, so comparing with an expected code such as 4326 fails instead of
// dereferencing null.
LONG CodeOf(ISpatialReference* reference)
{
    LONG code = 0;
    if (reference)
        reference->get_FactoryCode(&code);
    return code;
}

// A point is returned as it is; for a shape with a point collection, such as a polyline or
// polygon, its vertex 0 is. The result is empty when the value is no object or the shape offers
// neither interface.
ComPtr<IPoint> FirstPointOf(const Variant& shape)
{
    EXPECT_EQ(VT_UNKNOWN, shape.vt);
    // punkVal is a member of the variant's union, so it may be read as a pointer only once vt says
    // VT_UNKNOWN.
    auto geometry = shape.vt == VT_UNKNOWN ? QueryTo<IGeometry>(shape.punkVal) : ComPtr<IGeometry>();
    if (auto point = QueryTo<IPoint>(geometry.Get()))
        return point;
    auto points = QueryTo<IPointCollection>(geometry.Get());
    ComPtr<IPoint> first;
    if (points)
        points->get_Point(0, first.Put());
    return first;
}

// No geometry field is declared, so the shape field has to follow from "geometryType". The second
// row spells its attribute key in lower case, which must still find MaxGrowthRadius, and the first
// gives a whole number for a Double field.
const wchar_t c_seeds[] = LR"({
  "geometryType": "point",
  "spatialReference": {"wkid": 32633},
  "fields": [
    {"name": "OBJECTID", "type": "OID", "alias": "OID"},
    {"name": "MaxGrowthRadius", "type": "Double"},
    {"name": "Label", "type": "String", "length": 32}
  ],
  "rows": [
    {"geometry": {"x": 500010.5, "y": 4999990.5}, "attributes": {"MaxGrowthRadius": 3, "Label": "north"}},
    {"geometry": {"x": 500020.5, "y": 4999980.5}, "attributes": {"maxgrowthradius": 1.5, "Label": null}}
  ]
})";

TEST(JsonConverterGdbTest, PointsReadIntoAFeatureClassThatKeepsItsSpatialReferenceThroughAStream)
{
    ComPtr<IRecordSet> read;
    ASSERT_EQ(S_OK, ReadRecordSet(c_seeds, &read));
    // From here on the checks look at the copy RoundTripAs returns, not at the record set just
    // read, so whatever the round trip loses shows up below.
    auto recordSet = RoundTripAs<IRecordSet>(read.Get());
    ASSERT_TRUE(recordSet);
    ComPtr<ITable> table;
    ASSERT_EQ(S_OK, recordSet->get_Table(table.Put()));

    // Shape is placed right after OBJECTID, which moves the declared MaxGrowthRadius to index 2
    // and Label to 3; the lookups below use those numbers. The extra parentheses keep the macro
    // from splitting its arguments at the commas in the braces.
    EXPECT_EQ((std::vector<std::wstring>{L"OBJECTID", L"Shape", L"MaxGrowthRadius", L"Label"}), FieldNames(table.Get()));
    auto features = table.As<IFeatureClass>();
    ASSERT_TRUE(features);
    toviGeometryType shapeType = toviGeometryNull;
    features->get_ShapeType(&shapeType);
    EXPECT_EQ(toviGeometryPoint, shapeType);
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(S_OK, table.As<IGeoDataset>()->get_SpatialReference(reference.Put()));
    EXPECT_EQ(32633, CodeOf(reference.Get()));

    LONG rows = 0;
    ASSERT_EQ(S_OK, table->RowCount(nullptr, &rows));
    EXPECT_EQ(2, rows);
    // The JSON number 3 arrives as the double 3.0, since the field's type decides the variant's
    // type and not the way the number is written.
    EXPECT_EQ(3.0, ValueAt(table.Get(), 1, 2).dblVal);
    EXPECT_STREQ(L"north", ValueAt(table.Get(), 1, 3).bstrVal);
    EXPECT_EQ(1.5, ValueAt(table.Get(), 2, 2).dblVal);
    EXPECT_EQ(VT_NULL, ValueAt(table.Get(), 2, 3).vt);
    auto point = FirstPointOf(ValueAt(table.Get(), 2, 1));
    ASSERT_TRUE(point);
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    EXPECT_EQ(500020.5, x);
    EXPECT_EQ(4999980.5, y);

    // Field properties must survive as well as values: the length given for Label, and an alias
    // that differs from the name, OID for the field named OBJECTID.
    ComPtr<IFields> fields;
    ComPtr<IField> label;
    LONG length = 0;
    BString alias;
    ASSERT_EQ(S_OK, table->get_Fields(fields.Put()));
    fields->get_Field(3, label.Put());
    label->get_Length(&length);
    EXPECT_EQ(32, length);
    ComPtr<IField> oid;
    fields->get_Field(0, oid.Put());
    oid->get_AliasName(&alias);
    EXPECT_STREQ(L"OID", alias);
}

// Three rows cover a full set of attributes, a single attribute, and no "attributes" at all.
TEST(JsonConverterGdbTest, TableRowsTakeEachFieldTypeAndNullForWhatTheyLeaveOut)
{
    auto table = TableOf(LR"({"fields": [
        {"name": "Small", "type": "SmallInteger"}, {"name": "Value", "type": "Integer"},
        {"name": "Ratio", "type": "Single"}, {"name": "Mean", "type": "Double"},
        {"name": "ClassName", "type": "String"}, {"name": "Seen", "type": "Date"}],
      "rows": [
        {"attributes": {"OBJECTID": 99, "Small": -32768, "Value": 2147483647, "Ratio": 0.5, "Mean": 1e300,
                        "ClassName": "water", "Seen": 45000.25}},
        {"attributes": {"Mean": 7}},
        {}]})");
    ASSERT_TRUE(table);
    // Without a "geometryType" the result is a plain table, so the query for the feature class
    // interface must come back empty.
    EXPECT_FALSE(table.As<IFeatureClass>());
    EXPECT_EQ((std::vector<std::wstring>{L"OBJECTID", L"Small", L"Value", L"Ratio", L"Mean", L"ClassName", L"Seen"}),
              FieldNames(table.Get()));
    // Row 1 is found under object ID 1 although its attributes say 99: a given OBJECTID is
    // accepted but does not set the ID. The values sit at the edges of their types, -32768 for 16
    // bits and 2147483647 for 32.
    EXPECT_EQ(-32768, ValueAt(table.Get(), 1, 1).iVal);
    EXPECT_EQ(2147483647, ValueAt(table.Get(), 1, 2).lVal);
    EXPECT_EQ(0.5f, ValueAt(table.Get(), 1, 3).fltVal);
    EXPECT_EQ(1e300, ValueAt(table.Get(), 1, 4).dblVal);
    EXPECT_STREQ(L"water", ValueAt(table.Get(), 1, 5).bstrVal);
    const Variant seen = ValueAt(table.Get(), 1, 6);
    EXPECT_EQ(VT_DATE, seen.vt);
    EXPECT_EQ(45000.25, seen.date);
    EXPECT_EQ(7.0, ValueAt(table.Get(), 2, 4).dblVal);
    // The loop starts at 1 because field 0 is the object ID, which even the empty row has.
    for (LONG field = 1; field <= 6; ++field)
        EXPECT_EQ(VT_NULL, ValueAt(table.Get(), 3, field).vt) << field;

    auto empty = TableOf(LR"({"fields": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ((std::vector<std::wstring>{L"OBJECTID"}), FieldNames(empty.Get()));
    // Starting at -1 keeps a count that was never written from passing as the expected 0.
    LONG rows = -1;
    empty->RowCount(nullptr, &rows);
    EXPECT_EQ(0, rows);
}

// Each case makes three rows: a shape in 4326, a null geometry, and the same shape in 3857. Row 3
// must come back in 4326, the reference taken from row 1.
TEST(JsonConverterGdbTest, ShapesOfEachTypeAreMovedIntoTheRecordSetsSpatialReference)
{
    // Of the second geometry only the first vertex is compared, so that one carries full
    // precision, while the further vertices of the lines and rings are rounded to two decimals.
    struct Case {
        const wchar_t* type;
        toviGeometryType shapeType;
        const wchar_t* first;  // a geometry in 4326 at (15, 45)
        const wchar_t* second;  // the same place in 3857
    };
    const Case cases[] = {
        {L"point", toviGeometryPoint, LR"({"x": 15, "y": 45, "spatialReference": {"wkid": 4326}})",
         LR"({"x": 1669792.3618991035, "y": 5621521.486192066, "spatialReference": {"wkid": 3857}})"},
        {L"polyline", toviGeometryPolyline, LR"({"paths": [[[15, 45], [16, 45]]], "spatialReference": {"wkid": 4326}})",
         LR"({"paths": [[[1669792.3618991035, 5621521.486192066], [1781111.85, 5621521.49]]], "spatialReference": {"wkid": 3857}})"},
        {L"polygon", toviGeometryPolygon, LR"({"rings": [[[15, 45], [16, 45], [16, 46], [15, 45]]], "spatialReference": {"wkid": 4326}})",
         LR"({"rings": [[[1669792.3618991035, 5621521.486192066], [1781111.85, 5621521.49], [1781111.85, 5780349.22], [1669792.3618991035, 5621521.486192066]]], "spatialReference": {"wkid": 3857}})"},
    };
    for (const Case& c : cases) {
        // No spatial reference of the record set's own: the first geometry's serves.
        auto table = TableOf(std::wstring(LR"({"geometryType": ")") + c.type + LR"(", "fields": [],
            "rows": [{"geometry": )" + c.first + L"}, {\"geometry\": null}, {\"geometry\": " + c.second + L"}]}");
        ASSERT_TRUE(table) << c.type;
        toviGeometryType shapeType = toviGeometryNull;
        table.As<IFeatureClass>()->get_ShapeType(&shapeType);
        EXPECT_EQ(c.shapeType, shapeType);
        ComPtr<ISpatialReference> reference;
        table.As<IGeoDataset>()->get_SpatialReference(reference.Put());
        EXPECT_EQ(4326, CodeOf(reference.Get())) << c.type;
        // A null geometry is allowed and takes up a row of its own, which is why the 3857 shape is
        // looked up under object ID 3.
        EXPECT_EQ(VT_NULL, ValueAt(table.Get(), 2, 1).vt) << c.type;
        auto point = FirstPointOf(ValueAt(table.Get(), 3, 1));
        ASSERT_TRUE(point) << c.type;
        double x = 0, y = 0;
        point->QueryCoords(&x, &y);
        // Compared within 1e-9 degrees because the point went through a projection: x 1669792.36
        // in metres has to return to 15 and y 5621521.49 to 45.
        EXPECT_NEAR(15.0, x, 1e-9) << c.type;
        EXPECT_NEAR(45.0, y, 1e-9) << c.type;
    }
}

// Every refusal must give E_INVALIDARG, leave the output empty and set an error description. One
// converter serves all the cases, so a refused call must not spoil the next.
TEST(JsonConverterGdbTest, JsonNotOfTheFormIsRefusedWithWhatWasWrong)
{
    // The message is a fragment looked for inside the description, so a case may leave out the
    // words around it.
    struct Case {
        std::wstring json;
        const wchar_t* message;
    };
    // Members without the enclosing braces: the cases that use it put "{" in front and append
    // their "rows" and the closing brace.
    const wchar_t* const table = LR"("fields": [{"name": "Value", "type": "Integer"}, {"name": "Name", "type": "String"},
                                                 {"name": "Small", "type": "SmallInteger"}, {"name": "Ratio", "type": "Single"}])";
    // Left open after the last field, so the text can be closed as it is, with 1999 fields, or cut
    // back by one field further down.
    std::wstring tooWide = LR"({"fields": [)";
    for (int i = 0; i < 1999; ++i)
        tooWide += (i ? L", " : L"") + (LR"({"name": "F)" + std::to_wstring(i) + LR"(", "type": "Integer"})");
    // The number cases step just past a type's range or kind: 32768 is one above the largest small
    // integer, 3000000000 exceeds 2147483647, and 1e39 exceeds the largest single, about 3.4e38.
    // True and the string "7" are not converted to integers either.
    const Case cases[] = {
        {L"{}", L"a record set needs \"fields\""},
        {tooWide + L"]}", L"a record set holds at most 1998 fields"},
        {LR"({"fields": 3})", L"\"fields\" is not an array"},
        {LR"({"fields": [3]})", L"fields[0]: is not an object"},
        {LR"({"fields": [{"type": "Integer"}]})", L"fields[0]: a field needs a name"},
        {LR"({"fields": [{"name": "a"}]})", L"fields[0]: a field needs a type"},
        {LR"({"fields": [{"name": "a", "type": "Long"}]})", L"field type \"Long\" is not one of the form's"},
        {LR"({"fields": [{"name": "a", "type": "Integer", "length": -1}]})", L"a length cannot be negative"},
        {LR"({"fields": [{"name": "a", "type": "Integer", "alias": 2}]})", L"\"alias\" is not a string"},
        {LR"({"fields": [{"name": "a", "type": "Integer"}, {"name": "A", "type": "Double"}]})", L"fields[1]: \"A\" is named twice"},
        {LR"({"fields": [{"name": "a", "type": "OID"}, {"name": "b", "type": "OID"}]})", L"one object-ID field"},
        {LR"({"fields": [{"name": "g", "type": "Geometry"}]})", L"a geometry field needs a \"geometryType\""},
        {LR"({"geometryType": "point", "fields": [{"name": "g", "type": "Geometry"}, {"name": "h", "type": "Geometry"}]})",
         L"at most one geometry field"},
        {LR"({"geometryType": "multipoint", "fields": []})", L"geometry type \"multipoint\" is not one"},
        {LR"({"geometryType": "point", "fields": [{"name": "shape", "type": "Integer"}]})", L"\"Shape\" is the name"},
        {LR"({"fields": [], "rows": {}})", L"\"rows\" is not an array"},
        {LR"({"fields": [], "rows": [[]]})", L"rows[0]: is not an object"},
        {LR"({"fields": [], "rows": [{"attributes": []}]})", L"rows[0]: \"attributes\" is not an object"},
        {LR"({"fields": [], "rows": [{}, {"attributes": {"Other": 1}}]})", L"rows[1]: there is no field named \"Other\""},
        {LR"({"fields": [], "rows": [{"geometry": {"x": 1, "y": 2}}]})", L"rows[0]: a table's rows have no \"geometry\""},
        {LR"({"geometryType": "point", "fields": [], "rows": [{"geometry": [1, 2]}]})", L"\"geometry\" is not an object"},
        {LR"({"geometryType": "point", "fields": [], "rows": [{"geometry": {"x": 1}}]})", L"not a geometry of the record set's"},
        {LR"({"geometryType": "polygon", "fields": [], "rows": [{"geometry": {"x": 1, "y": 2}}]})", L"not a geometry of the record set's"},
        {LR"({"geometryType": "point", "fields": [], "rows": [{"attributes": {"Shape": 1}}]})", L"the shape goes in \"geometry\""},
        {LR"({"geometryType": "point", "fields": [], "spatialReference": {"wkid": -5}})", L"\"spatialReference\" is not a spatial reference"},
        {LR"({"geometryType": "point", "fields": [], "spatialReference": 4326})", L"\"spatialReference\" is not an object"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Value": 1.5}}]})", L"\"Value\" is not a 32-bit integer"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Value": 3000000000}}]})", L"\"Value\" is not a 32-bit integer"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Value": true}}]})", L"\"Value\" is not a 32-bit integer"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Value": "7"}}]})", L"\"Value\" is not a 32-bit integer"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Small": 32768}}]})", L"beyond the range of a small integer"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Ratio": 1e39}}]})", L"beyond the range of a single"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Ratio": "x"}}]})", L"\"Ratio\" is not a number"},
        {L"{" + std::wstring(table) + LR"(, "rows": [{"attributes": {"Name": 5}}]})", L"\"Name\" is not a string"},
    };
    auto converter = Create<IJSONConverterGdb>(CLSID_JSONConverterGdb);
    for (const Case& c : cases) {
        ComPtr<IRecordSet> recordSet;
        EXPECT_EQ(E_INVALIDARG, converter->ReadRecordSet(Parse(c.json).Get(), nullptr, nullptr, recordSet.Put(), nullptr))
            << c.json;
        EXPECT_FALSE(recordSet);
        ComPtr<IErrorInfo> info;
        // GetErrorInfo takes the error object off the thread, so a description found here cannot
        // be left over from an earlier case.
        ASSERT_EQ(S_OK, GetErrorInfo(0, info.Put())) << c.json;
        BString description;
        info->GetDescription(&description);
        EXPECT_NE(nullptr, std::wcsstr(description, c.message)) << static_cast<BSTR>(description) << " for " << c.json;
    }
    EXPECT_EQ(S_OK, converter.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IJSONConverterGdb));
    // The widest record set allowed still makes a table, with the two fields the form adds.
    const size_t last = tooWide.rfind(L", {");
    // The last ", {" is the separator before field F1998, as the commas inside a field are
    // followed by a quote. Cutting there leaves F0 to F1997, which is 1998 fields.
    ASSERT_NE(std::wstring::npos, last);
    auto widest = TableOf(tooWide.substr(0, last) + LR"(], "geometryType": "point"})");
    ASSERT_TRUE(widest);
    // 1998 declared fields plus OBJECTID and Shape make 2000.
    EXPECT_EQ(2000u, FieldNames(widest.Get()).size());

    ComPtr<IRecordSet> recordSet;
    // A null input or a null output pointer is E_POINTER, apart from the E_INVALIDARG for bad
    // content; the second call passes valid JSON so that the missing output is its one fault.
    EXPECT_EQ(E_POINTER, converter->ReadRecordSet(nullptr, nullptr, nullptr, recordSet.Put(), nullptr));
    EXPECT_EQ(E_POINTER, converter->ReadRecordSet(Parse(L"{\"fields\": []}").Get(), nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
