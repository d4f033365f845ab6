// The catalog store: workspaces, tables, cursors, where clauses and record sets on SQLite.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/support/FreshProcess.h"

#include "platform/win/PlatformObject.h"
#include "platform/win/winbase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <climits>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Names the type outright, so the integers in the row lists are VT_I4, the type InsertRows also
// expects of object IDs.
Variant I4(LONG value) { return Variant(value, VT_I4); }

// The name is pointed to and not copied, so it has to outlive the definition; the tests pass
// literals.
struct FieldDefinition {
    const wchar_t* name;
    toviFieldType type;
};

// Keeps the order given. Result codes are not looked at, so a list that CreateTable has to refuse,
// such as one with a name twice, is still built and passed on.
ComPtr<IFields> FieldsOf(const std::vector<FieldDefinition>& definitions)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    for (const FieldDefinition& definition : definitions) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(definition.name));
        field->put_Type(definition.type);
        fields->AddField(field.As<IField>().Get());
    }
    return fields.As<IFields>();
}

// The factory gives just a name object, and opening that name gives the workspace. Each call makes
// a new, empty one although the name is the same, so tests do not see each other's tables.
ComPtr<IFeatureWorkspace> InMemoryWorkspace()
{
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
    return workspace.As<IFeatureWorkspace>();
}

// A refused creation is noted as a failure and answers an empty pointer, so callers that go on to
// use the table check it first where that matters.
ComPtr<ITable> CreateTable(IFeatureWorkspace* workspace, const wchar_t* name, const std::vector<FieldDefinition>& definitions)
{
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace->CreateTable(BString(name), FieldsOf(definitions).Get(), nullptr, nullptr, nullptr, table.Put()));
    return table;
}

// Inserts rows of values for fields 1, 2, ... through one buffered insert cursor.
void InsertRows(ITable* table, const std::vector<std::vector<Variant>>& rows)
{
    // The cursor is not flushed here. It is released when the function ends, and the rows are in
    // the table for whatever the caller does next.
    ComPtr<ICursor> cursor;
    // A fatal assertion in a helper returns from the helper alone: the calling test goes on, with
    // fewer rows than it asked for.
    ASSERT_EQ(S_OK, table->Insert(VARIANT_TRUE, cursor.Put()));
    for (const auto& values : rows) {
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(S_OK, table->CreateRowBuffer(buffer.Put()));
        // Field 0 is the object ID, which the store hands out, hence i + 1. A row may be shorter
        // than the table; its remaining fields are not set.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(S_OK, buffer->put_Value(static_cast<LONG>(i + 1), values[i]));
        Variant oid;
        ASSERT_EQ(S_OK, cursor->InsertRow(buffer.Get(), &oid));
        EXPECT_EQ(VT_I4, oid.vt);
    }
}

// Answers the object IDs in the order the cursor gives them. The loop ends at the first code that
// is not S_OK, so a failing step looks like the end of the rows; tests about failing clauses use
// SearchTags, which keeps the code.
std::vector<LONG> SearchOids(ITable* table, IQueryFilter* filter)
{
    std::vector<LONG> oids;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Search(filter, VARIANT_TRUE, cursor.Put()));
    ComPtr<IRow> row;
    while (cursor && cursor->NextRow(row.Put()) == S_OK) {
        LONG oid = -1;
        row->get_OID(&oid);
        oids.push_back(oid);
    }
    return oids;
}

ComPtr<IQueryFilter> Filter(const wchar_t* clause)
{
    auto filter = Create<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(BString(clause));
    return filter;
}

// Fetches the row from the table again, so the value is what the store holds and not what an
// earlier row object has in memory. A missing row is noted as a failure and gives an empty
// variant.
Variant StoredValue(ITable* table, LONG oid, LONG field)
{
    ComPtr<IRow> row;
    EXPECT_EQ(S_OK, table->GetRow(oid, row.Put()));
    Variant value;
    if (row) {
        EXPECT_EQ(S_OK, row->get_Value(field, &value));
    }
    return value;
}

// Tests address these fields by position: 0 is the object ID, 1 Value, 2 Class_name, 3 Ratio, 4
// Seen and 5 Data. A change of order or number also touches the field count and the replacement
// views in the record set tests.
const std::vector<FieldDefinition> c_classFields = {
    {L"OID", toviFieldTypeOID},        {L"Value", toviFieldTypeInteger}, {L"Class_name", toviFieldTypeString},
    {L"Ratio", toviFieldTypeDouble},   {L"Seen", toviFieldTypeDate},     {L"Data", toviFieldTypeBlob},
};

TEST(CatalogStoreTest, InMemoryTableKeepsInsertedRowsWithTheirTypes)
{
    auto workspace = InMemoryWorkspace();
    ASSERT_TRUE(workspace);
    auto table = CreateTable(workspace.Get(), L"ClassTable", c_classFields);
    ASSERT_TRUE(table);

    auto blob = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    // The zero in the middle would cut the data short if it were handled as text anywhere on its
    // way.
    const BYTE bytes[] = {1, 2, 0, 255};
    ASSERT_EQ(S_OK, blob->Write(bytes, sizeof(bytes), nullptr));
    Variant date;
    date.vt = VT_DATE;
    // A quarter is exact in binary, so day and time of day can be compared with plain equality
    // after the trip.
    date.date = 45000.25;
    const Variant null(0, VT_NULL);
    // The second row gives VT_NULL outright for its last three fields; the loop at the end checks
    // that they read back as null and not as zero or an empty text.
    InsertRows(table.Get(), {{I4(10), Variant(L"water"), Variant(0.5), date, Variant(static_cast<IUnknown*>(blob.Get()))},
                             {I4(20), Variant(L"forest"), null, null, null}});

    LONG count = 0;
    ASSERT_EQ(S_OK, table->RowCount(nullptr, &count));
    EXPECT_EQ(2, count);
    // Object IDs are handed out from 1 in the order of insertion, which the later tests count on
    // when they name rows by number.
    EXPECT_EQ((std::vector<LONG>{1, 2}), SearchOids(table.Get(), nullptr));

    LONG index = -1;
    // Field names are found without regard to case, and a name that is not there gives index -1.
    table->FindField(BString(L"class_NAME"), &index);
    EXPECT_EQ(2, index);
    table->FindField(BString(L"Missing"), &index);
    EXPECT_EQ(-1, index);
    BString oidName;
    table->get_OIDFieldName(&oidName);
    EXPECT_STREQ(L"OID", oidName);

    EXPECT_EQ(VT_I4, StoredValue(table.Get(), 1, 0).vt);
    EXPECT_EQ(10, StoredValue(table.Get(), 1, 1).lVal);
    EXPECT_STREQ(L"water", StoredValue(table.Get(), 1, 2).bstrVal);
    EXPECT_EQ(0.5, StoredValue(table.Get(), 1, 3).dblVal);
    const Variant seen = StoredValue(table.Get(), 1, 4);
    EXPECT_EQ(VT_DATE, seen.vt);
    EXPECT_EQ(45000.25, seen.date);
    const Variant data = StoredValue(table.Get(), 1, 5);
    ASSERT_EQ(VT_UNKNOWN, data.vt);
    BYTE* memory = nullptr;
    ULONG size = 0;
    ASSERT_EQ(S_OK, QueryTo<IMemoryBlobStream>(data.punkVal)->get_Memory(&memory, &size));
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4), std::vector<BYTE>(memory, memory + size));
    for (LONG field : {3, 4, 5})
        EXPECT_EQ(VT_NULL, StoredValue(table.Get(), 2, field).vt);
}

// Values a field's type cannot hold must not be stored as other numbers.
TEST(CatalogStoreTest, ValuesBeyondTheirFieldTypeAreRefusedAndNothingIsStored)
{
    auto workspace = InMemoryWorkspace();
    ASSERT_TRUE(workspace);
    auto table = CreateTable(workspace.Get(), L"Narrow", {{L"OID", toviFieldTypeOID}, {L"Small", toviFieldTypeSmallInteger},
                                                          {L"Single", toviFieldTypeSingle}});
    ASSERT_TRUE(table);
    // Both ends of the short's range and values just inside the float's limit of about 3.4e38 have
    // to be taken, so that the refusals below mark the limit and not a margin before it.
    InsertRows(table.Get(), {{I4(SHRT_MIN), Variant(-3.0e38)}, {I4(SHRT_MAX), Variant(3.0e38)}});
    EXPECT_EQ(SHRT_MIN, StoredValue(table.Get(), 1, 1).iVal);
    EXPECT_EQ(SHRT_MAX, StoredValue(table.Get(), 2, 1).iVal);
    EXPECT_FLOAT_EQ(3.0e38f, StoredValue(table.Get(), 2, 2).fltVal);

    // In each pair one value does not fit and the other does: 32768 and -32769 are one step beyond
    // a short, and 1e39 in either sign is beyond a float. The refusal can thus be laid to a single
    // field.
    const struct {
        Variant small, single;
    } refused[] = {{I4(SHRT_MAX + 1), Variant(1.0)}, {I4(SHRT_MIN - 1), Variant(1.0)}, {I4(1), Variant(1.0e39)},
                   {I4(1), Variant(-1.0e39)}};
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, table->Insert(VARIANT_FALSE, cursor.Put()));
    for (const auto& values : refused) {
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(S_OK, table->CreateRowBuffer(buffer.Put()));
        // The code of put_Value is not looked at: the refusal is expected from InsertRow.
        buffer->put_Value(1, values.small);
        buffer->put_Value(2, values.single);
        Variant oid;
        EXPECT_EQ(DISP_E_OVERFLOW, cursor->InsertRow(buffer.Get(), &oid));
    }
    LONG count = 0;
    ASSERT_EQ(S_OK, table->RowCount(nullptr, &count));
    // Still the two rows from before: a refused row leaves nothing behind, not even its field that
    // did fit.
    EXPECT_EQ(2, count);
}

// A row put into the first workspace must not show in the second, though both the workspaces and
// their tables carry the same names.
TEST(CatalogStoreTest, EveryInMemoryWorkspaceIsNewEvenUnderOneName)
{
    auto first = InMemoryWorkspace();
    auto second = InMemoryWorkspace();
    auto a = CreateTable(first.Get(), L"ClassTable", c_classFields);
    auto b = CreateTable(second.Get(), L"ClassTable", c_classFields);
    InsertRows(a.Get(), {{I4(1)}});
    LONG count = -1;
    b->RowCount(nullptr, &count);
    EXPECT_EQ(0, count);
}

TEST(CatalogStoreTest, TableCreationRefusesBadNamesAndFields)
{
    auto workspace = InMemoryWorkspace();
    CreateTable(workspace.Get(), L"Taken", c_classFields);
    struct Case {
        const char* sentence;
        const wchar_t* name;
        std::vector<FieldDefinition> fields;
    };
    // Names are compared without regard to case, for tables and for fields alike: TAKEN meets the
    // table Taken, and the field a meets A.
    const Case cases[] = {
        {"an empty name", L"", c_classFields},
        {"a name taken, in other letters", L"TAKEN", c_classFields},
        {"no fields", L"T", {}},
        {"a field name twice", L"T", {{L"A", toviFieldTypeInteger}, {L"a", toviFieldTypeDouble}}},
        {"two object-ID fields", L"T", {{L"A", toviFieldTypeOID}, {L"B", toviFieldTypeOID}}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the check that a refused creation gives no table cannot be
        // answered by an earlier one.
        ComPtr<ITable> table;
        EXPECT_EQ(E_INVALIDARG, workspace->CreateTable(BString(c.name), FieldsOf(c.fields).Get(), nullptr, nullptr,
                                                       nullptr, table.Put()))
            << c.sentence;
        EXPECT_FALSE(table) << c.sentence;
    }
}

TEST(CatalogStoreTest, ObjectIdFieldComesFirstAndIsAddedWhenMissing)
{
    auto workspace = InMemoryWorkspace();
    // The object-ID field is given second but ends up at index 0, ahead of Name.
    auto table = CreateTable(workspace.Get(), L"T", {{L"Name", toviFieldTypeString}, {L"ObjectID", toviFieldTypeOID}});
    LONG index = -1;
    table->FindField(BString(L"ObjectID"), &index);
    EXPECT_EQ(0, index);
    // A list without an object-ID field gets one called OBJECTID put in front, which moves Name
    // from 0 to 1.
    auto plain = CreateTable(workspace.Get(), L"U", {{L"Name", toviFieldTypeString}});
    BString name;
    plain->get_OIDFieldName(&name);
    EXPECT_STREQ(L"OBJECTID", name);
    plain->FindField(BString(L"Name"), &index);
    EXPECT_EQ(1, index);
}

// A catalog of the fields the mosaic's queries name, and the clauses it builds.
class WhereClauseStoreTest : public testing::Test {
protected:
    // The list names no object-ID field, so OBJECTID is added as field 0 and Tag becomes field 1,
    // where SearchTags reads it. The three rows get the object IDs 1 to 3.
    void SetUp() override
    {
        // The workspace is a temporary that goes at the end of this statement. The table has to
        // stay usable without it, and tests that need the workspace ask the table for it.
        m_table = CreateTable(InMemoryWorkspace().Get(), L"T",
                              {{L"Tag", toviFieldTypeString},
                               {L"MinPS", toviFieldTypeDouble},
                               {L"MaxPS", toviFieldTypeDouble},
                               {L"LowPS", toviFieldTypeDouble},
                               {L"LOD", toviFieldTypeInteger},
                               {L"Sensor", toviFieldTypeString},
                               {L"RasterID", toviFieldTypeInteger}});
        // The values are picked so that clauses tell the rows apart: LOD is 3, 4, 3, the smallest
        // LowPS is shared by rows 1 and 3, the tags differ in case, and one of them holds a quote.
        InsertRows(m_table.Get(), {{Variant(L"A"), Variant(0.5), Variant(2.0), Variant(1.0), I4(3), Variant(L"A"), I4(5)},
                                   {Variant(L"b"), Variant(1.5), Variant(4.0), Variant(2.0), I4(4), Variant(L"*"), I4(6)},
                                   {Variant(L"O'Brien"), Variant(3.0), Variant(8.0), Variant(1.0), I4(3), Variant(L"B"), I4(5)}});
    }
    ComPtr<ITable> m_table;
};

TEST_F(WhereClauseStoreTest, EachClauseFormSelectsItsRows)
{
    struct Case {
        const wchar_t* clause;
        std::vector<LONG> oids;
    };
    // In the second case MinPS is 0.5, 1.5 and 3.0, so "MinPS <= 2" keeps rows 1 and 2; LOD is 3
    // in the first of these and 4 in the other, which leaves row 1.
    const Case cases[] = {
        {L"", {1, 2, 3}},
        {L"( MinPS <= 2 ) AND ( LOD = 3 )", {1}},
        {L"OBJECTID IN ( 1,3 )", {1, 3}},
        {L"OBJECTID = 2", {2}},
        {L"MinPS <= 2 AND MaxPS > 1", {1, 2}},
        {L"LOD = 3", {1, 3}},
        {L"LOWER(Tag) IN ( 'a','b' )", {1, 2}},
        {L"Sensor = 'A' OR Sensor = '*'", {1, 2}},
        {L"Tag = 'a'", {}},  // text "=" is case-sensitive
        {L"Tag = 'O''Brien'", {3}},
        {L"RasterID = 5", {1, 3}},
        {L"LowPS = (SELECT MIN(LowPS) FROM T)", {1, 3}},
        {L"MaxPS > 1e300", {}},
        // Quoted, what would end the clause is text.
        {L"Tag <> 'x) UNION SELECT ''--'' /*;' AND \"Sensor\" <> '['", {1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.oids, SearchOids(m_table.Get(), Filter(c.clause).Get())) << WideToUtf8(c.clause);
}

TEST_F(WhereClauseStoreTest, QueryDefinitionsAnswerTheirColumnsInOrder)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->get_Workspace(workspace.Put()));
    BString minimum;
    // The clause is built with the name the workspace itself gives for the function, so the test
    // also shows that this name can be used in a clause.
    ASSERT_EQ(S_OK, workspace.As<ISQLSyntax>()->GetFunctionName(toviSQL_MIN, &minimum));
    ComPtr<IQueryDef> definition;
    ASSERT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put()));
    definition->put_Tables(BString(L"T"));
    definition->put_SubFields(BString(L"OBJECTID, Tag, LowPS"));
    definition->put_WhereClause(BString((L"LowPS = (SELECT " + std::wstring(minimum) + L"(LowPS) FROM T)").c_str()));
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, definition->Evaluate(cursor.Put()));
    std::vector<std::wstring> tags;
    ComPtr<IRow> row;
    while (cursor->NextRow(row.Put()) == S_OK) {
        Variant oid, tag, low;
        // Positions follow the sub-fields of the definition and not the table: LowPS is column 2
        // here and field 4 in T.
        row->get_Value(0, &oid);
        row->get_Value(1, &tag);
        row->get_Value(2, &low);
        EXPECT_EQ(VT_I4, oid.vt);
        EXPECT_EQ(1.0, low.dblVal);
        tags.push_back(tag.bstrVal);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"O'Brien"}), tags);
    // Looked up in the cursor, so the answer is again the column's place among the sub-fields,
    // found without regard to case.
    LONG index = -1;
    cursor->FindField(BString(L"lowps"), &index);
    EXPECT_EQ(2, index);
    // The same definition is evaluated again with just the clause replaced. A second statement
    // behind the expression has to be refused.
    definition->put_WhereClause(BString(L"1; DELETE FROM T"));
    EXPECT_EQ(E_INVALIDARG, definition->Evaluate(cursor.Put()));
}

TEST_F(WhereClauseStoreTest, IdSetsNarrowTheClauseAndBadClausesAreRefused)
{
    auto filter = Filter(L"LOD = 3");
    auto ids = Create<IFIDSet>(CLSID_FIDSet);
    // "LOD = 3" gives rows 1 and 3, the set holds 3 and 2, and a row has to satisfy both, so row 3
    // alone is left. RowCount has to apply the set in the same way.
    ids->Add(3);
    ids->Add(2);
    filter.As<IQueryFilterFIDSet>()->putref_FIDSet(ids.Get());
    EXPECT_EQ((std::vector<LONG>{3}), SearchOids(m_table.Get(), filter.Get()));
    LONG count = -1;
    EXPECT_EQ(S_OK, m_table->RowCount(filter.Get(), &count));
    EXPECT_EQ(1, count);

    // An unknown field, an expression that breaks off, and text that goes on past the end of the
    // expression.
    for (const wchar_t* clause : {L"Nope = 1", L"LOD = ", L"1); DROP TABLE T; --"}) {
        ComPtr<ICursor> cursor;
        EXPECT_EQ(E_INVALIDARG, m_table->Search(Filter(clause).Get(), VARIANT_FALSE, cursor.Put()))
            << WideToUtf8(clause);
    }
    // All three rows are still there, so the DROP in the last clause has not run.
    EXPECT_EQ((std::vector<LONG>{1, 2, 3}), SearchOids(m_table.Get(), nullptr));
}

// The "Tag" of every row a search with clause gives, and the first failure of the search or of a
// step of its cursor (S_OK when none).
struct Searched {
    HRESULT hr = S_OK;
    std::vector<std::wstring> tags;
};

// The answer keeps the tags gathered before a failure, so a test can see whether rows came out
// ahead of it. Tag has to be field 1 of the table, as it is in WhereClauseStoreTest.
Searched SearchTags(ITable* table, const wchar_t* clause)
{
    Searched searched;
    ComPtr<ICursor> cursor;
    searched.hr = table->Search(Filter(clause).Get(), VARIANT_FALSE, cursor.Put());
    ComPtr<IRow> row;
    // The step's code goes into hr within the condition, so hr ends as S_FALSE after the last row
    // or as the code of the step that failed.
    while (SUCCEEDED(searched.hr) && (searched.hr = cursor->NextRow(row.Put())) == S_OK) {
        Variant tag;
        row->get_Value(1, &tag);
        searched.tags.push_back(tag.vt == VT_BSTR ? tag.bstrVal : L"");
    }
    // S_FALSE is the ordinary end of the rows and is turned into S_OK, so callers have one code
    // for success.
    if (searched.hr == S_FALSE)
        searched.hr = S_OK;
    return searched;
}

// Clauses that step out of their expression, read other tables or the schema, call functions
// that reach the engine or make values of their own size, or run without end: each fails, and
// no row of the other table comes out.
TEST_F(WhereClauseStoreTest, HostileClausesFailWithoutReadingOtherTables)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->get_Workspace(workspace.Put()));
    // X holds 'A', the tag of the first row, so a subquery on X would select that row if it were
    // let through instead of finding nothing by chance.
    auto secret = CreateTable(workspace.As<IFeatureWorkspace>().Get(), L"Secret",
                              {{L"Pw", toviFieldTypeString}, {L"X", toviFieldTypeString}});
    InsertRows(secret.Get(), {{Variant(L"hunter2"), Variant(L"A")}});
    // The UNION clauses list eight columns, as many as T has with its object ID, so that they are
    // not refused merely because the column counts differ.
    const wchar_t* clauses[] = {
        L"0) UNION SELECT OBJECTID, Pw, X, X, X, X, X, X FROM Secret --",
        L"0) UNION SELECT OBJECTID, Pw, X, X, X, X, X, X FROM Secret WHERE (1",
        L"0) UNION SELECT rootpage, sql, name, name, name, name, name, name FROM sqlite_master /*",
        L"Tag IN (SELECT X FROM Secret)",
        L"Tag IN (SELECT name FROM sqlite_master)",
        L"Tag IN (SELECT name FROM pragma_table_info('Secret'))",
        L"Tag IN (SELECT value FROM json_each('[\"A\"]'))",
        L"fts3_tokenizer('simple') IS NOT NULL",
        L"load_extension('libc.so.6') IS NULL",
        L"length(randomblob(999999999)) > 0",
        L"length(zeroblob(999999999)) > 0",
        L"length(printf('%.*c', 2000000000, 'x')) > 0",
        L"OBJECTID IN (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)",
        L"(SELECT count(*) FROM T a, T b, T c, T d, T e, T f, T g, T h, T i, T j, T k, T l, T m, T n, T o, T p, T q, "
        L"T r, T s, T t, T u, T v) > 0",
        L"1; DELETE FROM T",
        L"1 ORDER BY 1",
        L"LOD = 3) OR (1",
    };
    for (const wchar_t* clause : clauses) {
        // A clause may fail at a later step and not at once. Both checks are therefore needed:
        // that it fails, and that no row of the other table came out before it did.
        const Searched searched = SearchTags(m_table.Get(), clause);
        EXPECT_TRUE(FAILED(searched.hr)) << WideToUtf8(clause);
        EXPECT_TRUE(std::find(searched.tags.begin(), searched.tags.end(), L"hunter2") == searched.tags.end())
            << WideToUtf8(clause);
    }
    // The table is as it was, and a subquery of its own rows still serves.
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"O'Brien"}),
              SearchTags(m_table.Get(), L"LowPS = (SELECT MIN(LowPS) FROM T) AND Tag NOT LIKE '%;--%'").tags);
}

// A text of 8 * 8^levels copies of c, made by nested subqueries in a few hundred bytes of SQL.
std::wstring RepeatedText(int levels, wchar_t c)
{
    // Each level joins eight copies of the one below it: level 0 has 8 characters, level 1 has 64,
    // level 5 has 262,144 and level 6 has 2,097,152.
    std::wstring expression = L"'" + std::wstring(8, c) + L"'";
    for (int i = 0; i < levels; ++i)
        expression = L"(SELECT s||s||s||s||s||s||s||s FROM (SELECT " + expression + L" AS s))";
    return expression;
}

// Short clauses that make long texts: a value beyond a megabyte fails the search, and what
// functions do with texts under it is done in a time linear in them (the engine's own instr and
// trims compare every position with every character: minutes for these).
TEST_F(WhereClauseStoreTest, ClausesMakingLongTextsAreBoundedInLengthAndTime)
{
    const std::wstring quarter = RepeatedText(5, L'a');  // 262,144 characters
    // 2,097,152 characters, beyond the megabyte allowed for one value.
    const std::wstring tooLong = L"length(" + RepeatedText(6, L'a') + L") > 0";
    EXPECT_EQ(E_FAIL, SearchTags(m_table.Get(), tooLong.c_str()).hr);

    // The haystack is 786,432 times a and then b, the needle 524,288 times a and then b. They
    // match just where the two b meet, which puts the start at 786,433 - 524,289 + 1 = 262,145,
    // after a long run of near misses.
    const std::wstring haystack = quarter + L"||" + quarter + L"||" + quarter + L"||'b'";
    const std::wstring needle = quarter + L"||" + quarter + L"||'b'";
    // The short terms fix what positions count: in 'éaé' the match is at character 2, though é
    // takes two bytes in UTF-8, while for blobs the count is in bytes.
    const std::wstring found = L"instr(" + haystack + L", " + needle + L") = 262145 AND instr('x' || " + haystack +
                               L", 'é') = 0 AND instr('éaé', 'aé') = 2 AND instr(x'0102', x'02') = 2";
    const Searched byInstr = SearchTags(m_table.Get(), found.c_str());
    EXPECT_EQ(S_OK, byInstr.hr);
    // The clause names no field, so it holds for all three rows or for none.
    EXPECT_EQ(3u, byInstr.tags.size());

    // The set of characters to trim holds the a last, behind 262,144 times b, so comparing each of
    // the 524,288 characters with the set one by one would be the slowest case. The last term is
    // what picks a row: without its O, O'Brien begins with the quote.
    const std::wstring trimmed = L"length(ltrim(" + quarter + L"||" + quarter + L", " + RepeatedText(5, L'b') +
                                 L"||'a')) = 0 AND rtrim('xéyé', 'é') = 'xéy' AND trim('  x ') = 'x' AND "
                                 L"ltrim(Tag, 'O') = '''Brien'";
    const Searched byTrim = SearchTags(m_table.Get(), trimmed.c_str());
    EXPECT_EQ(S_OK, byTrim.hr);
    EXPECT_EQ(std::vector<std::wstring>{L"O'Brien"}, byTrim.tags);
}

// Each value stays under the length bound, but a row of hundreds of them would take the memory of
// hundreds of megabytes: the step fails once what it added passes its bound.
TEST_F(WhereClauseStoreTest, QueryDefinitionsOfManyLongValuesAreBoundedInMemory)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->get_Workspace(workspace.Put()));
    // Three times 262,144 characters make 786,432, which one value may have. 400 of them make
    // 314,572,800 bytes, or 300 MiB, which is more than the 256 MiB one step may add.
    const std::wstring value = L"(SELECT s||s||s FROM (SELECT " + RepeatedText(5, L'x') + L" AS s))";
    std::wstring fields = L"Tag";
    for (int i = 0; i < 400; ++i)
        fields += L", " + value;
    ComPtr<IQueryDef> definition;
    ASSERT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put()));
    definition->put_Tables(BString(L"T"));
    definition->put_SubFields(BString(fields.c_str()));
    // Sets the high-water mark back to the present use, so that the reading at the end is the peak
    // of this test and not of an earlier one.
    sqlite3_memory_highwater(1);
    const sqlite3_int64 before = sqlite3_memory_used();
    ComPtr<ICursor> cursor;
    HRESULT hr = definition->Evaluate(cursor.Put());
    ComPtr<IRow> row;
    // The first row is computed either while evaluating or in the first step, and the failure may
    // come from either.
    if (SUCCEEDED(hr))
        hr = cursor->NextRow(row.Put());
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_LT(sqlite3_memory_highwater(0) - before, (256LL + 32) * 1024 * 1024);  // the bound and the engine's own
}

// A text of 8 * 8^levels copies of c, selected from subqueries nested in the FROM clauses of one
// another.
std::wstring NestedText(int levels, wchar_t c)
{
    // Each level names its column s, so the next one out can join it eight times without knowing
    // how deep it is. One level gives 64 characters.
    std::wstring from = L"(SELECT '" + std::wstring(8, c) + L"' AS s)";
    for (int i = 0; i < levels; ++i)
        from = L"(SELECT s||s||s||s||s||s||s||s AS s FROM " + from + L")";
    return L"(SELECT s FROM " + from + L")";
}

// Subqueries nested in a few hundred bytes fold, while the statement is prepared and before any
// step, into one expression that grows with the product of their sizes: the preparation is held to
// the memory bound of a step, in a search and in each part of a query definition.
TEST_F(WhereClauseStoreTest, NestedSubqueriesAreBoundedInMemoryWhilePrepared)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->get_Workspace(workspace.Put()));
    // Folded into one expression, seven levels repeat the innermost text 8^7 = 2,097,152 times,
    // though the clause itself is short.
    const std::wstring folded = L"length(" + NestedText(7, L'a') + L") > 0";
    // Runs a definition as far as its first row and answers the first failure of evaluating or
    // stepping. The clause and the sub-fields are both parameters, so each can be made the costly
    // part while the other stays plain.
    auto evaluate = [&](const wchar_t* subFields, const wchar_t* clause) {
        ComPtr<IQueryDef> definition;
        HRESULT hr = workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put());
        definition->put_Tables(BString(L"T"));
        definition->put_SubFields(BString(subFields));
        definition->put_WhereClause(BString(clause));
        ComPtr<ICursor> cursor;
        ComPtr<IRow> row;
        if (SUCCEEDED(hr = definition->Evaluate(cursor.Put())))
            hr = cursor->NextRow(row.Put());
        return hr;
    };
    const std::wstring fields = L"Tag, " + NestedText(7, L'b');
    const struct {
        const char* what;
        // Wrapped in a function without arguments so that the loop can take its memory reading
        // right before each run.
        std::function<HRESULT()> run;
    } cases[] = {
        {"a search", [&] { return SearchTags(m_table.Get(), folded.c_str()).hr; }},
        {"a query definition's clause", [&] { return evaluate(L"Tag", folded.c_str()); }},
        {"a query definition's sub-fields", [&] { return evaluate(fields.c_str(), L""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set back for each case, so the peak of one does not count for the next.
        sqlite3_memory_highwater(1);
        const sqlite3_int64 before = sqlite3_memory_used();
        EXPECT_EQ(E_OUTOFMEMORY, c.run());
        EXPECT_LT(sqlite3_memory_highwater(0) - before, (256LL + 32) * 1024 * 1024);  // the bound and the engine's own
    }
}

TEST_F(WhereClauseStoreTest, QueryDefinitionsReadOnlyTheTablesTheyName)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->get_Workspace(workspace.Put()));
    auto secret = CreateTable(workspace.As<IFeatureWorkspace>().Get(), L"Secret", {{L"Pw", toviFieldTypeString}});
    InsertRows(secret.Get(), {{Variant(L"hunter2")}});
    struct Case {
        const wchar_t* tables;
        const wchar_t* fields;
        const wchar_t* where;
    };
    // The table list, the sub-fields and the clause are each tried on their own as the way to data
    // outside the list. An empty list is refused too. No particular code is asked for, just that
    // Evaluate fails.
    const Case hostile[] = {
        {L"T", L"Tag FROM Secret UNION SELECT Pw", L""},
        {L"T", L"Tag", L"1) UNION SELECT Pw FROM Secret WHERE (1"},
        {L"T", L"Tag", L"Tag IN (SELECT Pw FROM Secret)"},
        {L"T", L"(SELECT Pw FROM Secret)", L""},
        {L"T", L"length(randomblob(999999999))", L""},
        {L"T; DROP TABLE Secret", L"*", L""},
        {L"sqlite_master", L"*", L""},
        {L"T__shapes", L"*", L""},
        {L"", L"*", L""},
    };
    for (const Case& c : hostile) {
        ComPtr<IQueryDef> definition;
        ASSERT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put()));
        definition->put_Tables(BString(c.tables));
        definition->put_SubFields(BString(c.fields));
        definition->put_WhereClause(BString(c.where));
        ComPtr<ICursor> cursor;
        EXPECT_TRUE(FAILED(definition->Evaluate(cursor.Put())))
            << WideToUtf8(c.tables) << " | " << WideToUtf8(c.fields) << " | " << WideToUtf8(c.where);
    }
    // A definition over two tables of the store, one of them named in quotes, reads both.
    ComPtr<IQueryDef> definition;
    ASSERT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put()));
    // Secret is on the list this time, so reading it is allowed: what counts is whether the
    // definition names a table. "LOD = 4" leaves one row of T and Secret has one row, so the two
    // joined give a single row with Pw in column 1.
    definition->put_Tables(BString(L"T, \"Secret\""));
    definition->put_SubFields(BString(L"Tag, Pw"));
    definition->put_WhereClause(BString(L"LOD = 4"));
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, definition->Evaluate(cursor.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
    Variant password;
    row->get_Value(1, &password);
    EXPECT_STREQ(L"hunter2", password.bstrVal);
}

// A table T of rows whose field V holds 0, 1, ... in a workspace in memory.
ComPtr<ITable> NumberedTable(LONG rows)
{
    // The name T is what c_cubicClause and the query definition below select from, so it cannot be
    // changed here alone. V is field 1, behind the added object ID.
    auto table = CreateTable(InMemoryWorkspace().Get(), L"T", {{L"V", toviFieldTypeInteger}});
    std::vector<std::vector<Variant>> values;
    for (LONG v = 0; v < rows; ++v)
        values.push_back({I4(v)});
    InsertRows(table.Get(), values);
    return table;
}

// Every row of a cursor; the first failure, else S_OK.
HRESULT Drain(ICursor* cursor, LONG* rows)
{
    *rows = 0;
    // The count also stands after a failure and then tells how many rows came out before it.
    ComPtr<IRow> row;
    HRESULT hr = S_OK;
    while ((hr = cursor->NextRow(row.Put())) == S_OK)
        ++*rows;
    return hr == S_FALSE ? S_OK : hr;
}

// A clause that steps once per row and whose every step costs as much as the table squared.
constexpr const wchar_t* c_cubicClause = L"(SELECT count(*) FROM T a, T b WHERE a.V + b.V >= T.V - 100000000) >= 0";

// One way of running a clause over a table: answers the first failure and puts the number of rows
// into the last argument. The text in what also becomes the name of the test case, so no two
// entries may share it.
struct ClauseRun {
    const char* what;
    std::function<HRESULT(ITable*, const wchar_t*, LONG*)> run;
};

// A new path that runs clauses from callers is covered by adding an entry here; the suite below
// takes its cases from this table.
const ClauseRun c_clauseRuns[] = {
    {"a search",
     [](ITable* table, const wchar_t* clause, LONG* rows) {
         // A search can be refused at once or at a later step, so after a good start the code of
         // Drain is the answer.
         ComPtr<ICursor> cursor;
         const HRESULT hr = table->Search(Filter(clause).Get(), VARIANT_TRUE, cursor.Put());
         return FAILED(hr) ? hr : Drain(cursor.Get(), rows);
     }},
    {"a query definition",
     [](ITable* table, const wchar_t* clause, LONG* rows) {
         // The definition comes from the table's own workspace, because it names its table by text
         // and has to find this one.
         ComPtr<IWorkspace> workspace;
         QueryTo<IDataset>(table)->get_Workspace(workspace.Put());
         ComPtr<IQueryDef> definition;
         workspace.As<IFeatureWorkspace>()->CreateQueryDef(definition.Put());
         definition->put_Tables(BString(L"T"));
         definition->put_WhereClause(BString(clause));
         ComPtr<ICursor> cursor;
         const HRESULT hr = definition->Evaluate(cursor.Put());
         return FAILED(hr) ? hr : Drain(cursor.Get(), rows);
     }},
    {"a record set",
     [](ITable* table, const wchar_t* clause, LONG* rows) {
         auto records = Create<IRecordSetInit>(CLSID_RecordSet);
         // The clause runs while the rows are copied, so its failure has to come out of this call
         // and not from reading the copy later.
         const HRESULT hr = records->SetSourceTable(table, Filter(clause).Get());
         ComPtr<ITable> copy;
         if (SUCCEEDED(hr))
             records.As<IRecordSet>()->get_Table(copy.Put());
         // If there is no table to count, rows stays at the 0 the caller set.
         if (copy)
             copy->RowCount(nullptr, rows);
         return hr;
     }},
};

// Takes one path of c_clauseRuns as its parameter, so the same two clauses are tried on each of
// them.
class WhereClauseBudgetTest : public FreshProcessTest, public testing::WithParamInterface<ClauseRun> {};

// A search steps once per matching row: a clause whose every step stays within the bound of one
// step still fails once its steps together reach it, on every path that runs a clause from others,
// instead of running for minutes. A plain clause over many rows completes.
TEST_P(WhereClauseBudgetTest, AClauseHasABoundForItsWholeRunNotOnlyForEachStep)
{
    const ClauseRun& path = GetParam();
    EXPECT_IN_FRESH_PROCESS([&] {
        LONG rows = 0;
        // With 1000 rows the inner join looks at a million pairs for each row and at a billion for
        // the whole run. The subtraction of 100000000 makes its condition hold for each pair, and
        // naming T.V ties the subquery to the outer row, so one result cannot serve for all rows.
        EXPECT_EQ(E_FAIL, path.run(NumberedTable(1000).Get(), c_cubicClause, &rows));
    }());
    EXPECT_IN_FRESH_PROCESS([&] {
        LONG rows = 0;
        // "V % 5 <> 3" drops one row in five: of 50000 rows 40000 are left.
        EXPECT_EQ(S_OK, path.run(NumberedTable(50000).Get(), L"V % 5 <> 3 AND V >= 0", &rows));
        EXPECT_EQ(40000, rows);
    }());
}

INSTANTIATE_TEST_SUITE_P(Paths, WhereClauseBudgetTest, testing::ValuesIn(c_clauseRuns),
                         [](const testing::TestParamInfo<ClauseRun>& info) {
                             // Test names may hold letters, digits and underscores, so the blanks
                             // have to go: "a record set" becomes "a_record_set".
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(WhereClauseStoreTest, UpdateCursorsStoreAndDeleteRows)
{
    ComPtr<ICursor> cursor;
    // The filter selects rows 1 and 3: the first is changed, the second deleted, and the third
    // step finds the end.
    ASSERT_EQ(S_OK, m_table->Update(Filter(L"LOD = 3").Get(), VARIANT_FALSE, cursor.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
    // Field 5 is LOD. With 7 the row no longer meets the filter the cursor runs under, and the
    // cursor still has to go on to row 3.
    ASSERT_EQ(S_OK, row->put_Value(5, I4(7)));
    ASSERT_EQ(S_OK, cursor->UpdateRow(row.Get()));
    ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
    // DeleteRow takes no argument: it removes the row that the last NextRow gave.
    ASSERT_EQ(S_OK, cursor->DeleteRow());
    EXPECT_EQ(S_FALSE, cursor->NextRow(row.Put()));

    EXPECT_EQ(7, StoredValue(m_table.Get(), 1, 5).lVal);
    EXPECT_EQ((std::vector<LONG>{1, 2}), SearchOids(m_table.Get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, m_table->GetRow(3, row.Put()));
    // A value that is no number does not go into a number field.
    ComPtr<IRow> first;
    ASSERT_EQ(S_OK, m_table->GetRow(1, first.Put()));
    // A value of the wrong kind is refused when the row is stored, so the code looked at is that
    // of Store.
    first->put_Value(2, Variant(L"many"));
    EXPECT_TRUE(FAILED(first->Store()));
    // The object ID belongs to the store: setting it is refused at once, not first when storing.
    EXPECT_EQ(E_INVALIDARG, first->put_Value(0, I4(9)));
}

TEST(CatalogStoreTest, RecordSetCopiesRowsThatOutliveTheirTableAndPersist)
{
    auto workspace = InMemoryWorkspace();
    auto table = CreateTable(workspace.Get(), L"ClassTable", c_classFields);
    InsertRows(table.Get(), {{I4(10), Variant(L"water")}, {I4(20), Variant(L"forest")}, {I4(30), Variant(L"ice")}});
    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    // Values 20 and 30 pass the clause. They are rows 2 and 3, and the copy keeps those object IDs
    // instead of counting from 1 again.
    ASSERT_EQ(S_OK, recordSet->SetSourceTable(table.Get(), Filter(L"Value > 10").Get()));
    // Both sources are given up before TakeRows, so from here on the set has to live on rows of
    // its own.
    table.Reset();
    workspace.Reset();
    ASSERT_EQ(S_OK, recordSet.As<IRecordSet2>()->TakeRows());

    auto copy = RoundTripAs<IRecordSet>(recordSet.Get());
    ASSERT_TRUE(copy);
    ComPtr<ITable> rows;
    ASSERT_EQ(S_OK, copy->get_Table(rows.Put()));
    EXPECT_EQ((std::vector<LONG>{2, 3}), SearchOids(rows.Get(), nullptr));
    EXPECT_STREQ(L"ice", StoredValue(rows.Get(), 3, 2).bstrVal);
    ComPtr<IFields> fields;
    ASSERT_EQ(S_OK, copy->get_Fields(fields.Put()));
    LONG count = 0;
    fields->get_FieldCount(&count);
    EXPECT_EQ(6, count);

    XmlRoundTrip(recordSet.Get());
    ExpectTruncatedDataFails(recordSet.Get());
    // Damaged database bytes are refused or read, never trusted blindly.
    std::vector<BYTE> data = RecordOf(recordSet.Get());
    // LoadData gets the class on its own and the data from the version on, so the 20 bytes in
    // front of that are dropped.
    data.erase(data.begin(), data.begin() + 20);
    // version, table name (count and UTF-32 units), byte count, then the database.
    const size_t start = 2 + 4 + 4 * std::wcslen(L"ClassTable") + 4;
    // For this ten-letter name the database starts at 2 + 4 + 4 * 10 + 4 = 50. Each round damages
    // one byte of a fresh copy. 61 shares no factor with SQLite's page sizes, which are powers of
    // two, so the damage falls on different places within the pages.
    for (size_t at = start; at < data.size(); at += 61) {
        std::vector<BYTE> damaged = data;
        damaged[at] ^= 0x5A;
        const HRESULT hr = LoadData(CLSID_RecordSet, damaged);
        // A changed byte may lie in unused space or inside a value and then go unnoticed, so S_OK
        // is accepted next to the two refusals.
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_INVALIDARG) << at;
    }
    // The first byte of the database is part of the text that each SQLite file begins with, so
    // this damage cannot go unnoticed and has to be refused.
    data[start] ^= 0x5A;
    EXPECT_EQ(E_FAIL, LoadData(CLSID_RecordSet, data));
}

// The serialised database, changed by sql run on it with SQLite as it stands.
std::vector<BYTE> Altered(const std::vector<BYTE>& database, const char* sql)
{
    sqlite3* connection = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &connection));
    // Taken from SQLite's own allocator because FREEONCLOSE hands the buffer over to the
    // connection, which frees it and, being allowed to resize it, may also move it as the changes
    // need more room.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(database.size()));
    std::memcpy(copy, database.data(), database.size());
    const auto size = static_cast<sqlite3_int64>(database.size());
    EXPECT_EQ(SQLITE_OK, sqlite3_deserialize(connection, "main", copy, size, size,
                                             SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(connection, sql, nullptr, nullptr, nullptr))
        << sql << ": " << sqlite3_errmsg(connection);
    sqlite3_int64 written = 0;
    // Without flags this gives a separate copy that the caller has to free. It is taken before the
    // close, which ends the connection's own buffer.
    unsigned char* bytes = sqlite3_serialize(connection, "main", &written, 0);
    std::vector<BYTE> altered(bytes, bytes + written);
    sqlite3_free(bytes);
    sqlite3_close(connection);
    return altered;
}

// Databases that hold more or other than the table and metadata the store writes: views that
// never end or make gigabytes, triggers that never end or take the metadata away, virtual
// tables, tables, indexes and columns of their own. Each is refused as it loads.
TEST(CatalogStoreTest, RecordSetDatabasesOfAnotherSchemaAreRefused)
{
    auto workspace = InMemoryWorkspace();
    auto table = CreateTable(workspace.Get(), L"ClassTable", c_classFields);
    InsertRows(table.Get(), {{I4(10), Variant(L"water")}});
    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    ASSERT_EQ(S_OK, recordSet->SetSourceTable(table.Get(), nullptr));
    // version, table name (count and UTF-32 units), byte count, then the database.
    const std::vector<BYTE> record = RecordOf(recordSet.Get());
    // Counted in the whole record, with its 20 leading bytes: 20 + 2 + 4 + 40 + 4 = 70.
    const size_t start = 20 + 2 + 4 + 4 * std::wcslen(L"ClassTable") + 4;
    // Version and table name without the byte count, which would be wrong for a changed database;
    // dataOf writes a new one.
    const std::vector<BYTE> head(record.begin() + 20, record.begin() + static_cast<std::ptrdiff_t>(start) - 4);
    const std::vector<BYTE> database(record.begin() + static_cast<std::ptrdiff_t>(start), record.end());
    // Puts a loadable record together around the changed database: the head as it was, the new
    // size in four bytes, then the bytes themselves. Apart from the database and its size nothing
    // differs from a record the store wrote.
    const auto dataOf = [&](const char* sql) {
        const std::vector<BYTE> altered = Altered(database, sql);
        std::vector<BYTE> data = head;
        const auto size = static_cast<int32_t>(altered.size());
        data.insert(data.end(), reinterpret_cast<const BYTE*>(&size), reinterpret_cast<const BYTE*>(&size) + 4);
        data.insert(data.end(), altered.begin(), altered.end());
        return data;
    };
    // A statement that changes nothing has to load. This shows that the record is put together
    // rightly, so the refusals below come from the changes.
    ASSERT_EQ(S_OK, LoadData(CLSID_RecordSet, dataOf("SELECT 1")));

    // The recursion has no end condition, so reading all its rows would never finish.
    const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    // The views that take a table's place answer the same names and columns as that table, so
    // looking at names alone would not tell them apart. The last two changes go the other way: the
    // table stays and gains a column that the metadata does not list.
    const std::string changes[] = {
        std::string("DROP TABLE ClassTable; CREATE VIEW ClassTable AS SELECT x AS OID, x AS Value, 'a' AS Class_name, "
                    "0.0 AS Ratio, 0.0 AS Seen, NULL AS Data FROM (") + endless + ")",
        "DROP TABLE ClassTable; CREATE VIEW ClassTable AS SELECT 1 AS OID, 1 AS Value, "
        "printf('%.*c', 1000000000, 'x') AS Class_name, 0.0 AS Ratio, 0.0 AS Seen, zeroblob(1000000000) AS Data",
        std::string("ALTER TABLE __fields RENAME TO kept; CREATE VIEW __fields AS SELECT 'ClassTable' AS tbl, x AS idx, "
                    "'F' || x AS name, NULL AS alias, 3 AS type, 0 AS length, 1 AS nullable, 0 AS geometryType, "
                    "NULL AS reference FROM (") + endless + ")",
        std::string("CREATE TRIGGER forever BEFORE INSERT ON ClassTable BEGIN SELECT count(*) FROM (") + endless +
            "); END",
        "CREATE TRIGGER forget AFTER INSERT ON ClassTable BEGIN DELETE FROM __fields; END",
        "CREATE VIRTUAL TABLE extra USING rtree(id, minx, maxx)",
        "CREATE TABLE Other (a)",
        "CREATE INDEX bulky ON ClassTable (length(Class_name))",
        "ALTER TABLE ClassTable ADD COLUMN doubled AS (Value * 2)",
        "ALTER TABLE ClassTable ADD COLUMN unlisted TEXT",
    };
    for (const std::string& change : changes)
        EXPECT_EQ(E_FAIL, LoadData(CLSID_RecordSet, dataOf(change.c_str()))) << change;
}

TEST(CatalogStoreTest, RecordSetBuiltRowByRowHoldsPointShapes)
{
    auto reference = Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> wgs84;
    ASSERT_EQ(S_OK, reference->CreateSpatialReference(4326, wgs84.Put()));
    auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
    definition->put_GeometryType(toviGeometryPoint);
    definition->putref_SpatialReference(wgs84.Get());
    auto fields = FieldsOf({{L"ObjectID", toviFieldTypeOID}, {L"SHAPE", toviFieldTypeGeometry}, {L"Radius", toviFieldTypeDouble}});
    // The field is changed in place within the list, so the geometry type and reference are there
    // when CreateTable gets the same list.
    ComPtr<IField> shapeField;
    fields->get_Field(1, shapeField.Put());
    shapeField.As<IFieldEdit>()->putref_GeometryDef(definition.As<IGeometryDef>().Get());

    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    ASSERT_EQ(S_OK, recordSet->CreateTable(fields.Get()));
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, recordSet->Insert(cursor.Put()));
    for (double x : {10.0, 20.0}) {
        auto point = Create<IPoint>(CLSID_Point);
        point->PutCoords(x, 45.0);
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(S_OK, recordSet->CreateRowBuffer(buffer.Put()));
        ASSERT_EQ(S_OK, buffer->put_Value(1, Variant(static_cast<IUnknown*>(point.Get()))));
        ASSERT_EQ(S_OK, buffer->put_Value(2, Variant(x / 10)));
        ASSERT_EQ(S_OK, cursor->InsertRow(buffer.Get(), nullptr));
    }
    // The cursor is still open when the record set is written below, so its rows have to be
    // flushed first.
    ASSERT_EQ(S_OK, cursor->Flush());

    auto copy = RoundTripAs<IRecordSet>(recordSet.Get());
    ComPtr<ITable> table;
    ASSERT_EQ(S_OK, copy->get_Table(table.Put()));
    // Row 2 is the point at x = 20, and field 1 its shape.
    const Variant shape = StoredValue(table.Get(), 2, 1);
    ASSERT_EQ(VT_UNKNOWN, shape.vt);
    auto point = QueryTo<IPoint>(shape.punkVal);
    ASSERT_TRUE(point);
    double x = 0, y = 0;
    point->QueryCoords(&x, &y);
    EXPECT_EQ(20.0, x);
    EXPECT_EQ(45.0, y);
    // The points were made without a reference of their own, so the 4326 found here comes from the
    // field's definition.
    ComPtr<ISpatialReference> shapeReference;
    point->get_SpatialReference(shapeReference.Put());
    LONG code = 0;
    ASSERT_TRUE(shapeReference);
    shapeReference->get_FactoryCode(&code);
    EXPECT_EQ(4326, code);
}

TEST(CatalogStoreTest, FileWorkspaceTablesReopenByTheirFullName)
{
    // The process ID keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("store-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto factory = Create<IWorkspaceFactory>(CLSID_TableWorkspaceFactory);
    ComPtr<IWorkspaceName> workspaceName;
    ASSERT_EQ(S_OK, factory->Create(BString(folder.wstring().c_str()), BString(L"catalog.db"), nullptr, 0,
                                    workspaceName.Put()));
    // Creating is not opening: a file that is already there is refused.
    EXPECT_EQ(E_FAIL, factory->Create(BString(folder.wstring().c_str()), BString(L"catalog.db"), nullptr, 0,
                                      workspaceName.Put()));
    // The name has to be that of a file in the folder given, so one that leads out of it is
    // refused.
    EXPECT_EQ(E_INVALIDARG, factory->Create(BString(folder.wstring().c_str()), BString(L"../x.db"), nullptr, 0,
                                            workspaceName.Put()));
    ComPtr<IName> fullName;
    {
        // Workspace and table end with this block, so opening the name afterwards has to find both
        // the file and the table in it without help from an open object.
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(S_OK, factory->OpenFromFile(BString((folder / L"catalog.db").wstring().c_str()), 0, workspace.Put()));
        auto table = CreateTable(workspace.As<IFeatureWorkspace>().Get(), L"Items", c_classFields);
        InsertRows(table.Get(), {{I4(5)}});
        ASSERT_EQ(S_OK, table.As<IDataset>()->get_FullName(fullName.Put()));
    }
    ComPtr<IUnknown> reopened;
    ASSERT_EQ(S_OK, fullName->Open(reopened.Put()));
    auto table = reopened.As<ITable>();
    ASSERT_TRUE(table);
    EXPECT_EQ(5, StoredValue(table.Get(), 1, 1).lVal);
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Writes down every event it hears, in order.
class EventLog final : public PlatformObject<EventLog, IObjectClassEvents, IInternalCursorEvents> {
public:
    // Object events and cursor events go into one list, so a test can check their order against
    // each other and not just within one kind.
    std::vector<std::string> events;

    HRESULT OnCreate(IObject* object) override { return Note("create", object); }
    HRESULT OnDelete(IObject* object) override { return Note("delete", object); }
    HRESULT OnChange(IObject* object) override { return Note("change", object); }
    HRESULT OnCursorStart() override { return Note("start"); }
    HRESULT OnCursorEnd() override { return Note("end"); }
    HRESULT OnCursorFlush() override { return Note("flush"); }
    HRESULT OnCursorInsert(IRowBuffer*, ITable*, LONG oid) override { return Note("insert " + std::to_string(oid)); }
    HRESULT OnCursorDelete(IEnvelope*, ITable*, LONG oid) override { return Note("remove " + std::to_string(oid)); }
    HRESULT OnCursorUpdate(IRowBuffer*, ITable*, LONG oid) override { return Note("update " + std::to_string(oid)); }

private:
    // Answers S_OK to whatever it hears, so the log never stands in the way of an edit.
    HRESULT Note(const std::string& text)
    {
        events.push_back(text);
        return S_OK;
    }
    // The ID is read while the event is raised, so it shows what the object had at that moment; -1
    // stands if it gives none.
    HRESULT Note(const std::string& text, IObject* object)
    {
        LONG oid = -1;
        object->get_OID(&oid);
        return Note(text + " " + std::to_string(oid));
    }
};

TEST(CatalogStoreTest, EditsRaiseTheirEventsAndSearchesNone)
{
    auto workspace = InMemoryWorkspace();
    auto table = CreateTable(workspace.Get(), L"Items", c_classFields);
    ComPtr<EventLog> log;
    *log.Put() = new EventLog;
    // Each helper connects one kind of event. The log therefore takes two connections, and they
    // can be ended separately further down.
    auto objectEvents = Create<IConnectionHelper>(CLSID_ObjectClassEventsHelper);
    auto cursorEvents = Create<IConnectionHelper>(CLSID_InternalCursorEventsHelper);
    ASSERT_EQ(S_OK, objectEvents->Connect(table.Get(), static_cast<IObjectClassEvents*>(log.Get())));
    ASSERT_EQ(S_OK, cursorEvents->Connect(table.Get(), static_cast<IInternalCursorEvents*>(log.Get())));
    // A workspace is no source of object class events, so the connection is refused and not
    // silently made.
    EXPECT_EQ(E_INVALIDARG, objectEvents->Connect(workspace.Get(), static_cast<IObjectClassEvents*>(log.Get())));

    {
        // The block ends the cursor: its release gives the "end", which follows the "flush" asked
        // for before.
        ComPtr<ICursor> inserter;
        ASSERT_EQ(S_OK, table->Insert(VARIANT_TRUE, inserter.Put()));
        ComPtr<IRowBuffer> buffer;
        table->CreateRowBuffer(buffer.Put());
        buffer->put_Value(1, I4(1));
        inserter->InsertRow(buffer.Get(), nullptr);
        inserter->Flush();
    }
    // Reads both through a cursor and to the end, and still adds nothing to the log, not even
    // "start" and "end".
    SearchOids(table.Get(), nullptr);
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, table->CreateRow(row.Put()));
    // The first Store of a new row is its creation, the second one a change: "create 2", then
    // "change 2".
    row->Store();
    row->Store();
    ASSERT_EQ(S_OK, table->GetRow(1, row.Put()));
    row->Store();
    row->Delete();
    {
        ComPtr<ICursor> updater;
        // Row 1 is gone by now, so the cursor starts with row 2. Edits through a cursor are told
        // as "update" and "remove", and not also as "change" and "delete".
        ASSERT_EQ(S_OK, table->Update(nullptr, VARIANT_FALSE, updater.Put()));
        ASSERT_EQ(S_OK, updater->NextRow(row.Put()));
        updater->UpdateRow(row.Get());
        updater->DeleteRow();
    }
    // Another table object of the same table is heard as well.
    ComPtr<ITable> again;
    ASSERT_EQ(S_OK, workspace->OpenTable(BString(L"ITEMS"), again.Put()));
    again->CreateRow(row.Put());
    row->Store();
    // One connection is ended by the call and the other by letting go of its helper. The Store and
    // the insertion after that would otherwise add "change 3" and a "start", which the expected
    // list does not have.
    objectEvents->DisconnectAll();
    cursorEvents.Reset();
    row->Store();
    InsertRows(table.Get(), {{I4(4)}});

    const std::vector<std::string> expected = {"start",    "insert 1", "flush",    "end",     "create 2", "change 2",
                                               "change 1", "delete 1", "start",    "update 2", "remove 2", "end",
                                               "create 3"};
    EXPECT_EQ(expected, log->events);
}

}  // namespace

namespace {

// Answers an empty path when a step fails, and the chain of || keeps later steps from using a
// pointer the earlier ones did not fill. It asserts nothing itself, since it also runs in a forked
// child whose test failures the parent would not see.
std::wstring ScratchPath()
{
    ComPtr<IScratchWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    BString path;
    if (FAILED(CoCreateInstance(CLSID_ScratchWorkspaceFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IScratchWorkspaceFactory, factory.PutVoid())) ||
        FAILED(factory->get_DefaultScratchWorkspace(workspace.Put())) || FAILED(workspace->get_PathName(&path)))
        return std::wstring();
    return static_cast<const wchar_t*>(path);
}

TEST(CatalogStoreTest, ScratchWorkspaceGoesWithTheProcessThatMadeIt)
{
    // Made before the fork, so the child starts out with what this process holds about its scratch
    // workspace and has to make one of its own all the same.
    const std::filesystem::path ours = ScratchPath();
    ASSERT_TRUE(std::filesystem::exists(ours));
    // Within one process the scratch workspace is made once and then given again.
    EXPECT_EQ(ours, std::filesystem::path(ScratchPath()));

    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A forked child makes a scratch workspace of its own, which goes when it ends.
        close(pipeEnds[0]);
        const std::string path = std::filesystem::path(ScratchPath()).string();
        const bool written = write(pipeEnds[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
        close(pipeEnds[1]);
        // std::exit runs the exit handlers and the destructors of static objects, which _exit
        // would skip. It also keeps the child from going on into the parent's half of the test.
        std::exit(written ? 0 : 1);
    }
    // The parent's copy of the writing end has to be closed before reading: as long as one is
    // open, read waits for more instead of answering 0 at the end.
    close(pipeEnds[1]);
    std::string childPath;
    char buffer[256];
    // A pipe may give the path in pieces, so it is gathered until read answers 0.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        childPath.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    // The child has to have ended before its files are looked for, as they go when it does.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(childPath.empty());
    EXPECT_NE(ours.string(), childPath);
    // The folder around the child's workspace has to be gone as well, not just the workspace in
    // it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(childPath).parent_path()));
    // The child inherited knowledge of this path and must not have cleaned it up when it ended.
    EXPECT_TRUE(std::filesystem::exists(ours));
}

}  // namespace

namespace {

ComPtr<ISpatialReference> ReferenceOf(LONG code)
{
    ComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, Create<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment)
                        ->CreateSpatialReference(code, reference.Put()));
    return reference;
}

ComPtr<IEnvelope> EnvelopeOf(double xMin, double yMin, double xMax, double yMax, ISpatialReference* reference)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    envelope.As<IGeometry>()->putref_SpatialReference(reference);
    return envelope;
}

// The ring is given open, without its first corner again at the end: four points make the square.
// Like PointOf it sets no spatial reference on the shape.
Variant PolygonOf(const std::vector<WKSPoint>& ring)
{
    auto polygon = Create<IPointCollection>(CLSID_Polygon);
    polygon->AddWKSPoints(static_cast<LONG>(ring.size()), ring.data());
    return Variant(static_cast<IUnknown*>(polygon.Get()));
}

Variant PointOf(double x, double y)
{
    auto point = Create<IPoint>(CLSID_Point);
    point->PutCoords(x, y);
    return Variant(static_cast<IUnknown*>(point.Get()));
}

// Footprints in geographic degrees: a square, a triangle whose bounds reach further than its
// area, a point and a row without shape.
class SpatialFilterStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_wgs84 = ReferenceOf(4326);
        // The table gets OBJECTID as field 0, so Shape and Name are fields 1 and 2 there, though
        // they are 0 and 1 in this list.
        auto fields = FieldsOf({{L"Shape", toviFieldTypeGeometry}, {L"Name", toviFieldTypeString}});
        auto definition = Create<IGeometryDefEdit>(CLSID_GeometryDef);
        definition->put_GeometryType(toviGeometryPolygon);
        definition->putref_SpatialReference(m_wgs84.Get());
        ComPtr<IField> shape;
        fields->get_Field(0, shape.Put());
        shape.As<IFieldEdit>()->putref_GeometryDef(definition.As<IGeometryDef>().Get());
        ASSERT_EQ(S_OK, InMemoryWorkspace()->CreateTable(BString(L"Footprints"), fields.Get(), nullptr, nullptr, nullptr,
                                                         m_table.Put()));
        // Object IDs follow this order: 1 is the square, 2 the triangle, 3 the point and 4 the row
        // without shape. The point goes into a table declared for polygons and is taken.
        InsertRows(m_table.Get(), {{PolygonOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), Variant(L"square")},
                                   {PolygonOf({{20, 0}, {30, 0}, {20, 10}}), Variant(L"triangle")},
                                   {PointOf(5, 5), Variant(L"point")},
                                   {Variant(0, VT_NULL), Variant(L"none")}});
    }

    // A row has to meet both the window and the clause; the empty default leaves the window to
    // select alone.
    ComPtr<ISpatialFilter> Window(double xMin, double yMin, double xMax, double yMax, ISpatialReference* reference,
                                  const wchar_t* clause = L"")
    {
        auto filter = Create<ISpatialFilter>(CLSID_SpatialFilter);
        filter->putref_Geometry(EnvelopeOf(xMin, yMin, xMax, yMax, reference).As<IGeometry>().Get());
        filter->put_SpatialRel(1);
        filter->put_WhereClause(BString(clause));
        return filter;
    }

    ComPtr<ISpatialReference> m_wgs84;
    ComPtr<ITable> m_table;
};

TEST_F(SpatialFilterStoreTest, WindowsSelectTheShapesTheyMeet)
{
    struct Case {
        const char* sentence;
        double window[4];
        const wchar_t* clause;
        std::vector<LONG> oids;
    };
    // The triangle's slanted side runs where x + y = 30. The window from (27, 7) to (29, 9) begins
    // at x + y = 34, so it misses the area, though it lies within the bounds of 20 to 30 by 0 to
    // 10. Touching an edge is enough to be found, as the window beginning at x = 10 shows for the
    // square.
    const Case cases[] = {
        {"a window on the square and the point", {4, 4, 6, 6}, L"", {1, 3}},
        {"a window in the triangle's bounds but off its area", {27, 7, 29, 9}, L"", {}},
        {"a window inside the triangle", {21, 1, 22, 2}, L"", {2}},
        {"a window over everything", {-100, -100, 100, 100}, L"", {1, 2, 3}},
        {"a window with a where clause", {-100, -100, 100, 100}, L"Name <> 'square'", {2, 3}},
        {"a window touching the square's edge", {10, 2, 12, 3}, L"", {1}},
        {"a window the triangle's bounds", {20, 0, 30, 10}, L"", {2}},
    };
    for (const Case& c : cases) {
        auto filter = Window(c.window[0], c.window[1], c.window[2], c.window[3], m_wgs84.Get(), c.clause);
        EXPECT_EQ(c.oids, SearchOids(m_table.Get(), filter.Get())) << c.sentence;
        LONG count = -1;
        // The count has to come from the shapes and not from their bounds, which would give 1 for
        // the window beside the triangle.
        EXPECT_EQ(S_OK, m_table->RowCount(filter.Get(), &count));
        EXPECT_EQ(static_cast<LONG>(c.oids.size()), count) << c.sentence;
    }
    // An ID set narrows a window as it narrows a where clause.
    auto narrowed = Window(-100, -100, 100, 100, m_wgs84.Get());
    auto ids = Create<IFIDSet>(CLSID_FIDSet);
    // Rows 3 and 4 are in the set, but row 4 has no shape and is met by no window, so row 3 alone
    // is left.
    ids->Add(3);
    ids->Add(4);
    ASSERT_EQ(S_OK, narrowed.As<IQueryFilterFIDSet>()->putref_FIDSet(ids.Get()));
    EXPECT_EQ((std::vector<LONG>{3}), SearchOids(m_table.Get(), narrowed.Get()));
    // A window in web Mercator metres is taken into the footprints' degrees first.
    EXPECT_EQ((std::vector<LONG>{1, 3}),
              SearchOids(m_table.Get(), Window(445000, 445000, 668000, 670000, ReferenceOf(3857).Get()).Get()));
    // A dart whose bounds hold the point, and whose area misses it, meets the square alone.
    auto dart = Create<IPointCollection>(CLSID_Polygon);
    // The corner (4.5, 4.5) is pushed inwards. Along the side from (6, 4) to it x + 3y is 18, and
    // at the point (5, 5) it is 20, which puts the point outside the dart though inside its bounds
    // of 4 to 6.
    const WKSPoint corners[] = {{4, 4}, {6, 4}, {4.5, 4.5}, {4, 6}};
    dart->AddWKSPoints(4, corners);
    dart.As<IGeometry>()->putref_SpatialReference(m_wgs84.Get());
    auto byDart = Create<ISpatialFilter>(CLSID_SpatialFilter);
    byDart->putref_Geometry(dart.As<IGeometry>().Get());
    byDart->put_SpatialRel(1);
    EXPECT_EQ((std::vector<LONG>{1}), SearchOids(m_table.Get(), byDart.Get()));
}

// Searches of one table follow each other with the same statement text; one left half read while
// another runs, or given up, takes nothing of its window into the next.
TEST_F(SpatialFilterStoreTest, InterleavedSearchesKeepTheirOwnWindows)
{
    // Steps once and answers -1 both at the end of the rows and on a failure.
    const auto nextOid = [](ICursor* cursor) {
        ComPtr<IRow> row;
        LONG oid = -1;
        if (cursor->NextRow(row.Put()) == S_OK)
            row->get_OID(&oid);
        return oid;
    };
    ComPtr<ICursor> square, triangle;
    ASSERT_EQ(S_OK, m_table->Search(Window(4, 4, 6, 6, m_wgs84.Get()).Get(), VARIANT_TRUE, square.Put()));
    EXPECT_EQ(1, nextOid(square.Get()));
    ASSERT_EQ(S_OK, m_table->Search(Window(21, 1, 22, 2, m_wgs84.Get()).Get(), VARIANT_TRUE, triangle.Put()));
    // Given up with row 3 still to come, while the second cursor is open and has not been stepped
    // yet.
    square.Reset();
    EXPECT_EQ((std::vector<LONG>{1, 2, 3}),
              SearchOids(m_table.Get(), Window(-100, -100, 100, 100, m_wgs84.Get()).Get()));
    // Opened before the wide search ran, this cursor still has its own window: the triangle and
    // then the end.
    EXPECT_EQ(2, nextOid(triangle.Get()));
    EXPECT_EQ(-1, nextOid(triangle.Get()));
    EXPECT_EQ((std::vector<LONG>{1, 3}), SearchOids(m_table.Get(), Window(4, 4, 6, 6, m_wgs84.Get()).Get()));
}

// Crossed rings: near the largest doubles they are refused before the geometry engine, which
// would leak (the leak check of the sanitizer builds) or run on without end over them; of a size
// it works in, they are stored.
TEST_F(SpatialFilterStoreTest, CrossedRingsOfHugeCoordinatesAreRefusedBeforeTheGeometryEngine)
{
    struct Case {
        std::vector<WKSPoint> ring;
        HRESULT stored;
    };
    const double far = 1e300;
    // Rings one, three and four are the same figure at different sizes, with two sides that cross
    // at the origin. The largest size taken lies somewhere from 1e90 up to 1e150; the test does
    // not fix it further.
    const Case cases[] = {
        {{{-far, -far}, {far, far}, {far, -far}, {-far, far}}, E_INVALIDARG},
        {{{far, 0}, {-far, -1}, {1, 5e299}, {5e299, -1}, {-1.7e308, -far}, {-far, 1}}, E_INVALIDARG},
        {{{-1e150, -1e150}, {1e150, 1e150}, {1e150, -1e150}, {-1e150, 1e150}}, E_INVALIDARG},
        {{{-1e90, -1e90}, {1e90, 1e90}, {1e90, -1e90}, {-1e90, 1e90}}, S_OK},
    };
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, m_table->Insert(VARIANT_TRUE, cursor.Put()));
    for (const Case& c : cases) {
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(S_OK, m_table->CreateRowBuffer(buffer.Put()));
        // The buffer takes the ring as it is; the refusal comes when the row is inserted. The
        // cursor stays usable after it, as the last case is stored through the same one.
        ASSERT_EQ(S_OK, buffer->put_Value(1, PolygonOf(c.ring)));
        Variant oid;
        EXPECT_EQ(c.stored, cursor->InsertRow(buffer.Get(), &oid)) << c.ring[0].X;
    }
}

// Windows in LAEA Europe, whose plane holds the globe in a disk: one reaching past the disk finds
// the shapes under the part the projection holds, one wholly off it finds none; neither fails.
TEST_F(SpatialFilterStoreTest, WindowsReachingPastTheirHorizonFindWhatItHolds)
{
    struct Case {
        const char* sentence;
        double window[4];
        std::vector<LONG> oids;
    };
    // The disk has its centre near (4.32e6, 3.21e6) and a radius of about twice that of the Earth,
    // 12.74e6 metres. The last window's nearest corner, (15e6, -4.6e6), is about 13.2e6 away from
    // it, so the whole window lies off the disk.
    const Case cases[] = {
        {"a window round the whole disk", {-8e6, -6e6, 17e6, 16e6}, {1, 2, 3}},
        {"a window from off the disk to the point", {-8e6, -6e6, 3.8e6, -1.8e6}, {1, 3}},
        {"a window wholly off the disk", {15e6, -5.6e6, 16e6, -4.6e6}, {}},
    };
    auto europe = ReferenceOf(3035);
    for (const Case& c : cases)
        EXPECT_EQ(c.oids, SearchOids(m_table.Get(), Window(c.window[0], c.window[1], c.window[2], c.window[3],
                                                           europe.Get()).Get()))
            << c.sentence;
}

TEST_F(SpatialFilterStoreTest, MovedAndDeletedShapesLeaveTheirOldPlace)
{
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, m_table->GetRow(3, row.Put()));
    // Moves the point into the triangle, where x + y = 27 is below 30. The old window must lose it
    // and the new one find it next to the triangle.
    row->put_Value(1, PointOf(25, 2));
    ASSERT_EQ(S_OK, row->Store());
    EXPECT_EQ((std::vector<LONG>{1}), SearchOids(m_table.Get(), Window(4, 4, 6, 6, m_wgs84.Get()).Get()));
    EXPECT_EQ((std::vector<LONG>{2, 3}), SearchOids(m_table.Get(), Window(21, 1, 26, 3, m_wgs84.Get()).Get()));
    // With the triangle deleted, the same window finds just the moved point.
    ASSERT_EQ(S_OK, m_table->GetRow(2, row.Put()));
    ASSERT_EQ(S_OK, row->Delete());
    EXPECT_EQ((std::vector<LONG>{3}), SearchOids(m_table.Get(), Window(21, 1, 26, 3, m_wgs84.Get()).Get()));

    // The table is a feature class of polygons; its features carry their vertices, here in
    // web Mercator metres as the filter asks.
    auto features = m_table.As<IFeatureClass>();
    ASSERT_TRUE(features);
    toviGeometryType type = toviGeometryNull;
    features->get_ShapeType(&type);
    EXPECT_EQ(toviGeometryPolygon, type);
    auto filter = Window(24, 1, 26, 3, m_wgs84.Get());
    auto mercator = ReferenceOf(3857);
    // The window is given in degrees while the shapes are to come out in metres, so the two
    // references of one filter have to be kept apart.
    filter->putref_OutputSpatialReference(L"Shape", mercator.Get());
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(S_OK, features->Search(filter.Get(), VARIANT_TRUE, cursor.Put()));
    ComPtr<IFeature> feature;
    ASSERT_EQ(S_OK, cursor->NextFeature(feature.Put()));
    LONG count = 0;
    feature->get_PointCount(&count);
    ASSERT_EQ(1, count);
    WKSPointZ vertex{};
    feature->QueryPointsZ(1, &vertex);
    // One degree along the equator is 111319.49 metres in this projection, so x = 25 becomes about
    // 2,782,987.
    EXPECT_NEAR(25 * 111319.49079, vertex.X, 0.01);
    Variant name;
    feature->get_Value(2, &name);
    EXPECT_STREQ(L"point", name.bstrVal);
    EXPECT_EQ(S_FALSE, cursor->NextFeature(feature.Put()));
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(S_OK, m_table.As<IGeoDataset>()->get_Extent(extent.Put()));
    double bounds[4];
    extent->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);
    // The extent follows the edits: x ends at 25, where the point was moved to, and no longer at
    // the 30 of the deleted triangle. The 10 in y is the square's.
    EXPECT_EQ((std::vector<double>{0, 0, 25, 10}), std::vector<double>(bounds, bounds + 4));
    // A table without shape is no feature class.
    EXPECT_FALSE(CreateTable(InMemoryWorkspace().Get(), L"Plain", c_classFields).As<IFeatureClass>());

    // A record set keeps the index of its copied shapes.
    auto recordSet = Create<IRecordSetInit>(CLSID_RecordSet);
    // Copied after the edits, so the copy must not find the deleted triangle either.
    ASSERT_EQ(S_OK, recordSet->SetSourceTable(m_table.Get(), nullptr));
    ComPtr<ITable> copy;
    recordSet.As<IRecordSet>()->get_Table(copy.Put());
    EXPECT_EQ((std::vector<LONG>{3}), SearchOids(copy.Get(), Window(21, 1, 26, 3, m_wgs84.Get()).Get()));
}

}  // namespace
