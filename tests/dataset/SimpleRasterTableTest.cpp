// The read-only raster table over a table reader, as a client uses it: made by class identifier,
// initialised with a reader that counts what it is asked, then asked for rows, counts and
// searches by row IDs and where clauses; every edit is refused with its code.
#include "interfaces/gdb.h"
#include "platform/framework/Variant.h"
#include "runtime/Unknown.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/platform/TestSupport.h"

#include <functional>
#include <limits>
#include <set>

namespace {

// Drives the raster table through its COM interfaces against a small fake reader whose values are
// computed from the row number, so expected results can be worked out by hand. The fixture gives
// each test a fresh reader and a table initialised with it. The reader logs each value request,
// which lets tests check which rows the table touched as well as what it answered. Most result
// checks go through Positions, which turns a cursor back into row numbers. The failure codes below
// are compared exactly, so a changed code breaks the tests even if the call still fails.
constexpr HRESULT c_errorWhereClause = static_cast<HRESULT>(0x80040207);
constexpr HRESULT c_errorColumnNotFound = static_cast<HRESULT>(0x80040358);
constexpr HRESULT c_errorReadOnlyCursor = static_cast<HRESULT>(0x80041051);

// The index is the row number. Water (0 and 3) and forest (1 and 5) occur twice, so a text filter
// has more than one row to find and an order to keep.
const wchar_t* const c_classes[] = {L"water", L"forest", L"urban", L"water", L"crop", L"forest"};
constexpr LONG c_tableRows = 6;

// Row p: Value p * 10 (integer), Ratio p + 0.5 (double), Class c_classes[p] (text).
class FakeReader final : public ComClass<FakeReader, IRasterTableReader> {
public:
    // The order of the AddField calls fixes the field indexes GetValue chooses by: Value is 0,
    // Ratio is 1 and Class is 2.
    FakeReader() : ComClass(nullptr)
    {
        m_fields = Create<IFieldsEdit>(CLSID_Fields);
        AddField(L"Value", toviFieldTypeInteger);
        AddField(L"Ratio", toviFieldTypeDouble);
        AddField(L"Class", toviFieldTypeString);
    }

    HRESULT get_Fields(IFields** fields) override { return m_fields->QueryInterface(IID_IFields, reinterpret_cast<void**>(fields)); }
    HRESULT get_HasOID(VARIANT_BOOL* hasOID) override { return GetOut<VARIANT_BOOL>(VARIANT_TRUE, hasOID); }
    HRESULT get_OIDFieldName(BSTR* name) override
    {
        *name = SysAllocString(L"ObjectID");
        return S_OK;
    }
    HRESULT get_RowCount(LONG* count) override { return GetOut(c_tableRows, count); }
    // Row 4 gives 40, 4.5 and "crop" for fields 0, 1 and 2; any other field index is answered like
    // Class.
    HRESULT GetValue(LONG row, LONG field, tagFieldValue* value) override
    {
        // Logged before the range check, so a row outside the table shows up in rowsRead too.
        // Tests use this to see that the table itself stopped such a row.
        ++valuesRead;
        rowsRead.insert(row);
        if (row < 0 || row >= c_tableRows)
            return E_INVALIDARG;
        Variant made = field == 0 ? Variant(row * 10, VT_I4)
                     : field == 1 ? Variant(row + 0.5)
                                  : Variant(c_classes[row]);
        // VariantCopy clears the destination first, so the caller must pass an initialised value;
        // a text value is copied as a string of its own.
        return VariantCopy(&value->value, &made);
    }

    // Counts calls to GetValue, not rows: reading all three fields of one row adds 3.
    LONG valuesRead = 0;
    // Holds each row once and sorted, whatever the order or number of reads, so its last element
    // is the greatest row asked for. It grows over the whole test and is never reset.
    std::set<LONG> rowsRead;

private:
    template <class T>
    static HRESULT GetOut(T value, T* out)
    {
        *out = value;
        return S_OK;
    }
    void AddField(const wchar_t* name, toviFieldType type)
    {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(name));
        field->put_Type(type);
        // The collection takes IField while the setters are on IFieldEdit, hence the step from one
        // interface to the other.
        m_fields->AddField(field.As<IField>().Get());
    }

    ComPtr<IFieldsEdit> m_fields;
};

// The positions of the rows a cursor hands out (Value / 10), in order.
std::vector<LONG> Positions(ICursor* cursor)
{
    std::vector<LONG> positions;
    ComPtr<IRow> row;
    // Stops at the first answer other than S_OK and leaves the cursor at its end, so a second call
    // on the same cursor finds nothing.
    while (cursor->NextRow(row.Put()) == S_OK) {
        Variant value;
        EXPECT_EQ(S_OK, row->get_Value(0, &value));
        // Undoes the reader's rule of Value = row * 10: a Value of 50 is row 5. It works only for
        // rows whose Value is unchanged.
        positions.push_back(static_cast<LONG>(value) / 10);
    }
    return positions;
}

// The caller owns the array in the result and must clear it with VariantClear; a bare VARIANT has
// no destructor to do so.
VARIANT IdArray(std::initializer_list<LONG> ids)
{
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(ids.size()));
    LONG* data = nullptr;
    SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&data));
    std::copy(ids.begin(), ids.end(), data);
    // Takes off the lock set by SafeArrayAccessData; a locked array cannot be destroyed, so a
    // later VariantClear would fail.
    SafeArrayUnaccessData(array.parray);
    return array;
}

// A filter that holds a where clause but no ID set interface.
class PlainFilter final : public ComClass<PlainFilter, IQueryFilter> {
public:
    PlainFilter() : ComClass(nullptr) {}
    // Answers a null clause with S_OK whatever was put before, since put_WhereClause drops its
    // argument.
    HRESULT get_WhereClause(BSTR* clause) override
    {
        *clause = nullptr;
        return S_OK;
    }
    HRESULT put_WhereClause(BSTR) override { return S_OK; }
    HRESULT get_SubFields(BSTR* fields) override
    {
        *fields = nullptr;
        return S_OK;
    }
    HRESULT put_SubFields(BSTR) override { return S_OK; }
    HRESULT AddField(BSTR) override { return S_OK; }
};

// GoogleTest builds a new fixture object for each test, so the reader's log starts empty and no
// table state carries over.
class SimpleRasterTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Adopt takes over the reference the new object starts with. The test keeps this pointer
        // to look into the reader's log while the table uses the same object.
        m_reader = ComPtr<FakeReader>::Adopt(new FakeReader());
        m_table = Create<ITable>(CLSID_SimpleRasterTable);
        ASSERT_EQ(S_OK, m_table.As<ISimpleRasterTable>()->Init(L"vat", m_reader.Get()));
    }

    // A filter with a where clause and, when ids is given, an ID set.
    ComPtr<IQueryFilter> Filter(const wchar_t* clause, std::optional<std::vector<LONG>> ids = std::nullopt)
    {
        auto filter = Create<IQueryFilter>(CLSID_QueryFilter);
        filter->put_WhereClause(BString(clause));
        // No ids and empty ids differ: std::nullopt leaves the filter without an ID set and so
        // unlimited, while an empty vector attaches a set that admits no row.
        if (ids) {
            auto set = Create<IFIDSet>(CLSID_FIDSet);
            for (LONG id : *ids)
                set->Add(id);
            filter.As<IQueryFilterFIDSet>()->putref_FIDSet(set.Get());
        }
        return filter;
    }

    ComPtr<FakeReader> m_reader;
    ComPtr<ITable> m_table;
};

TEST_F(SimpleRasterTableTest, FixedAnswersAndRefusedEdits)
{
    auto objectClass = m_table.As<IObjectClass>();
    auto rasterTable = m_table.As<IRasterTable>();
    auto dataset = m_table.As<IDataset>();
    ComPtr<IUnknown> object;
    ComPtr<IName> fullName;
    ComPtr<IRow> row;
    ComPtr<IRowBuffer> buffer;
    ComPtr<ICursor> cursor;
    // Starts as true so that the false expected after the loop must have been written by CanRename
    // or CanDelete.
    VARIANT_BOOL flag = VARIANT_TRUE;
    BSTR text = nullptr;
    // The call is kept as a lambda and runs only in the loop below. The lambdas hold references to
    // the locals above, so those must outlive the array.
    struct Case {
        const char* sentence;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"CreateRow is not implemented", [&] { return m_table->CreateRow(row.Put()); }, E_NOTIMPL},
        {"CreateRowBuffer is not implemented", [&] { return m_table->CreateRowBuffer(buffer.Put()); }, E_NOTIMPL},
        {"UpdateSearchedRows is not implemented", [&] { return m_table->UpdateSearchedRows(nullptr, nullptr); }, E_NOTIMPL},
        {"DeleteSearchedRows is not implemented", [&] { return m_table->DeleteSearchedRows(nullptr); }, E_NOTIMPL},
        {"AddIndex is not implemented", [&] { return m_table->AddIndex(nullptr); }, E_NOTIMPL},
        {"Insert with an out pointer is not implemented", [&] { return m_table->Insert(VARIANT_TRUE, cursor.Put()); }, E_NOTIMPL},
        {"Insert without an out pointer", [&] { return m_table->Insert(VARIANT_TRUE, nullptr); }, E_POINTER},
        {"AddField without a field", [&] { return m_table->AddField(nullptr); }, E_POINTER},
        {"get_Indexes without an out pointer", [&] { return m_table->get_Indexes(nullptr); }, E_POINTER},
        {"get_AliasName is not implemented", [&] { return objectClass->get_AliasName(&text); }, E_NOTIMPL},
        {"get_Extension answers nothing", [&] { return m_table->get_Extension(object.Put()); }, S_OK},
        {"get_FullName fails", [&] { return dataset->get_FullName(fullName.Put()); }, E_FAIL},
        {"Rename fails", [&] { return dataset->Rename(nullptr); }, E_FAIL},
        {"Delete fails", [&] { return dataset->Delete(); }, E_FAIL},
        {"CanRename answers S_FALSE", [&] { return dataset->CanRename(&flag); }, S_FALSE},
        {"CanDelete answers S_FALSE", [&] { return dataset->CanDelete(&flag); }, S_FALSE},
        {"put_PrimaryField stores any value", [&] { return rasterTable->put_PrimaryField(-7); }, S_OK},
        {"GetRow without an out pointer", [&] { return m_table->GetRow(0, nullptr); }, E_POINTER},
        {"Search without an out pointer", [&] { return m_table->Search(nullptr, VARIANT_FALSE, nullptr); }, E_POINTER},
        {"Update without an out pointer", [&] { return m_table->Update(nullptr, VARIANT_FALSE, nullptr); }, E_POINTER},
        {"RowCount without an out pointer", [&] { return m_table->RowCount(nullptr, nullptr); }, E_POINTER},
        {"get_Name without an out pointer", [&] { return dataset->get_Name(nullptr); }, E_POINTER},
        {"Search with a filter that holds no ID set interface",
         [&] {
             // This filter answers IQueryFilter alone, and the table refuses it with E_POINTER
             // instead of searching without an ID set.
             auto filter = ComPtr<IQueryFilter>::Adopt(new PlainFilter());
             return m_table->Search(filter.Get(), VARIANT_FALSE, cursor.Put());
         },
         E_POINTER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.call()) << c.sentence;
        // Checked after each case, not once at the end, so the message names the call that left
        // something behind. For get_Extension this shows that S_OK comes with a null object.
        EXPECT_EQ(nullptr, object.Get()) << c.sentence;
        EXPECT_EQ(nullptr, text) << c.sentence;
    }
    EXPECT_EQ(VARIANT_FALSE, flag);
    // The refused Insert and the refused Search both wrote to this pointer, and neither may leave
    // a cursor in it.
    EXPECT_EQ(nullptr, cursor.Get());

    LONG number = 0;
    EXPECT_EQ(S_OK, rasterTable->get_PrimaryField(&number));
    // Reads back what the put_PrimaryField case stored, so the loop must have run first. The
    // number is kept although no field has that index.
    EXPECT_EQ(-7, number);
    EXPECT_EQ(S_OK, objectClass->get_ObjectClassID(&number));
    EXPECT_EQ(-1, number);
    toviRasterTableTypeEnum tableType{};
    EXPECT_EQ(S_OK, rasterTable->get_TableType(&tableType));
    EXPECT_EQ(1, tableType);
    toviDatasetType type{};
    EXPECT_EQ(S_OK, dataset->get_Type(&type));
    EXPECT_EQ(10, type);
    EXPECT_EQ(S_OK, dataset->CanCopy(&flag));
    // The flag was false until here, so true can only come from CanCopy.
    EXPECT_EQ(VARIANT_TRUE, flag);
    BString category;
    EXPECT_EQ(S_OK, dataset->get_Category(&category));
    EXPECT_STREQ(L"Raster Attribute Table", static_cast<BSTR>(category));
}

TEST_F(SimpleRasterTableTest, AnswersItsInterfacesButNotTheCapabilities)
{
    ComPtr<IUnknown> found;
    EXPECT_EQ(E_NOINTERFACE, m_table->QueryInterface(IID_ITableCapabilities, found.PutVoid()));
    ComPtr<IUnknown> asClass, asObjectClass;
    EXPECT_EQ(S_OK, m_table->QueryInterface(IID_IClass, asClass.PutVoid()));
    EXPECT_EQ(S_OK, m_table->QueryInterface(IID_IObjectClass, asObjectClass.PutVoid()));
    // Comparing the raw addresses shows that one interface pointer serves both requests.
    EXPECT_EQ(asClass.Get(), asObjectClass.Get());
    for (const IID* iid : {&IID_ISimpleRasterTable, &IID_IRasterTable, &IID_IDataset})
        EXPECT_EQ(S_OK, m_table->QueryInterface(*iid, found.PutVoid()));

    ComPtr<IEnumRelationshipClass> relationships;
    // S_FALSE still comes with an enumerator, an empty one, so a caller may ask it for the next
    // item without a null check.
    EXPECT_EQ(S_FALSE, m_table.As<IObjectClass>()->get_RelationshipClasses(toviRelRoleAny, relationships.Put()));
    ComPtr<IRelationshipClass> relationship;
    EXPECT_EQ(S_FALSE, relationships->Next(relationship.Put()));
    EXPECT_EQ(nullptr, relationship.Get());
}

TEST_F(SimpleRasterTableTest, TakesNamesFieldsAndObjectIDsFromTheReader)
{
    BString name, browseName, oidField;
    auto dataset = m_table.As<IDataset>();
    EXPECT_EQ(S_OK, dataset->get_Name(&name));
    EXPECT_EQ(S_OK, dataset->put_BrowseName(BString(L"attributes")));
    EXPECT_EQ(S_OK, dataset->get_BrowseName(&browseName));
    EXPECT_STREQ(L"vat", static_cast<BSTR>(name));
    EXPECT_STREQ(L"attributes", static_cast<BSTR>(browseName));
    EXPECT_EQ(S_OK, m_table->get_OIDFieldName(&oidField));
    EXPECT_STREQ(L"ObjectID", static_cast<BSTR>(oidField));
    VARIANT_BOOL hasOID = VARIANT_FALSE;
    EXPECT_EQ(S_OK, m_table->get_HasOID(&hasOID));
    EXPECT_EQ(VARIANT_TRUE, hasOID);
    // Checked here, not left to the reader (another maker's may not check).
    EXPECT_EQ(E_POINTER, m_table->get_HasOID(nullptr));
    EXPECT_EQ(E_POINTER, m_table->get_OIDFieldName(nullptr));
    // Neither a field index nor the usual -1 for not found, so a call that wrote nothing would be
    // noticed.
    LONG index = -2;
    // The reader names the field "Class"; the lookup ignores case and finds it at index 2.
    EXPECT_EQ(S_OK, m_table->FindField(BString(L"class"), &index));
    EXPECT_EQ(2, index);

    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, m_table->Search(nullptr, VARIANT_FALSE, cursor.Put()));
    // The cursor looks up names by itself and gives the same indexes as the table, here 1 for
    // Ratio.
    EXPECT_EQ(S_OK, cursor->FindField(BString(L"Ratio"), &index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(E_POINTER, cursor->get_Fields(nullptr));
}

TEST_F(SimpleRasterTableTest, RowsCarryTheReadersValuesAndObjectIDMinusOne)
{
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, m_table->GetRow(4, row.Put()));
    Variant value, ratio, label;
    EXPECT_EQ(S_OK, row->get_Value(0, &value));
    EXPECT_EQ(S_OK, row->get_Value(1, &ratio));
    EXPECT_EQ(S_OK, row->get_Value(2, &label));
    EXPECT_EQ(40, static_cast<LONG>(value));
    EXPECT_EQ(4.5, static_cast<double>(ratio));
    // Stops the test unless the variant holds a string, because bstrVal shares its memory with the
    // other value kinds and is a valid pointer only for VT_BSTR.
    ASSERT_EQ(VT_BSTR, label.vt);
    EXPECT_STREQ(L"crop", label.bstrVal);

    auto identity = row.As<IRowIdentity>();
    LONG oid = 0;
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, identity->get_OID(&oid));
    EXPECT_EQ(S_OK, identity->get_Table(table.Put()));
    // GetRow takes a row position, but the row does not report that position as its object ID: row
    // 4 answers -1.
    EXPECT_EQ(-1, oid);
    EXPECT_EQ(m_table.Get(), table.Get());

    // Just below the first row, just past the last (6), and far outside.
    for (LONG outside : {-1, c_tableRows, 1 << 30})
        EXPECT_EQ(E_INVALIDARG, m_table->GetRow(outside, row.Put())) << outside;
    // The reader logs a row before it checks the range, so a set of only 4 proves that the table
    // refused the three outside rows without asking the reader.
    EXPECT_EQ((std::set<LONG>{4}), m_reader->rowsRead);
}

// Uses TEST and not the fixture, whose SetUp would already have initialised the table. Without a
// reader, reading rows or HasOID fails with E_FAIL, yet counting succeeds with 0.
TEST(SimpleRasterTableLifecycleTest, IsEmptyUntilInitialisedWithAReader)
{
    auto table = Create<ITable>(CLSID_SimpleRasterTable);
    ComPtr<IRow> row;
    VARIANT_BOOL hasOID;
    LONG count = -1;
    EXPECT_EQ(E_FAIL, table->GetRow(0, row.Put()));
    EXPECT_EQ(E_FAIL, table->get_HasOID(&hasOID));
    EXPECT_EQ(S_OK, table->RowCount(nullptr, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(E_INVALIDARG, table.As<ISimpleRasterTable>()->Init(L"vat", nullptr));
}

TEST_F(SimpleRasterTableTest, CountsWithoutAFilterBuildNoRow)
{
    LONG count = 0;
    EXPECT_EQ(S_OK, m_table->RowCount(nullptr, &count));
    EXPECT_EQ(c_tableRows, count);
    // Must come before the count with a where clause below. Zero value reads show that the
    // unfiltered count did not go through the rows.
    EXPECT_EQ(0, m_reader->valuesRead);

    EXPECT_EQ(S_OK, m_table->RowCount(Filter(L"", std::vector<LONG>{}).Get(), &count));
    EXPECT_EQ(0, count);
    // Values run 0, 10, 20, 30, 40, 50, so three of them are above 25.
    EXPECT_EQ(S_OK, m_table->RowCount(Filter(L"Value > 25").Get(), &count));
    EXPECT_EQ(3, count);
}

TEST_F(SimpleRasterTableTest, GetRowsVisitsEachListedRowOnceInRowOrder)
{
    // Unsorted and with 5 twice: the cursor must give 2 and then 5 once, in row order and not in
    // the order of the list.
    VARIANT ids = IdArray({5, 2, 5});
    ComPtr<ICursor> cursor;
    ASSERT_EQ(S_OK, m_table->GetRows(ids, VARIANT_FALSE, cursor.Put()));
    EXPECT_EQ((std::vector<LONG>{2, 5}), Positions(cursor.Get()));
    VariantClear(&ids);

    // Of these only 1 is a row of the table. The others are skipped and do not fail the call,
    // unlike GetRow, which refuses such a row.
    ids = IdArray({-1, 1, c_tableRows, 1 << 30, std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::min()});
    ASSERT_EQ(S_OK, m_table->GetRows(ids, VARIANT_FALSE, cursor.Put()));
    EXPECT_EQ((std::vector<LONG>{1}), Positions(cursor.Get()));
    // The log covers both calls so far: 2 and 5 from the first, 1 from the second, and none of the
    // outside IDs.
    EXPECT_EQ((std::set<LONG>{1, 2, 5}), m_reader->rowsRead);

    // Of an array of more dimensions, the IDs are the elements of its first dimension.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    VARIANT table;
    VariantInit(&table);
    table.vt = VT_ARRAY | VT_I4;
    table.parray = SafeArrayCreate(VT_I4, 2, bounds);
    void* data = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(table.parray, &data));
    // Fills memory with 5, 4, 3, 2, 1, 0. A SAFEARRAY stores its first dimension contiguously, so
    // the three elements of that dimension are 5, 4 and 3, which come out in row order as 3, 4, 5.
    for (LONG i = 0; i < 6; ++i)
        static_cast<LONG*>(data)[i] = 5 - i;
    SafeArrayUnaccessData(table.parray);
    ASSERT_EQ(S_OK, m_table->GetRows(table, VARIANT_FALSE, cursor.Put()));
    EXPECT_EQ((std::vector<LONG>{3, 4, 5}), Positions(cursor.Get()));
    VariantClear(&table);

    // An array of bytes that claims to hold 32-bit IDs is refused, not read past its end.
    VARIANT bytes;
    VariantInit(&bytes);
    bytes.vt = VT_ARRAY | VT_I4;
    // The element type is a byte while vt says 32-bit: two elements are 2 bytes here, but would be
    // 8 if vt were believed.
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
    EXPECT_EQ(E_INVALIDARG, m_table->GetRows(bytes, VARIANT_FALSE, cursor.Put()));
    // The cursor held the result of the call before, so null shows that a refused call leaves no
    // old cursor behind.
    EXPECT_EQ(nullptr, cursor.Get());
    SafeArrayDestroy(bytes.parray);

    ids.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    EXPECT_EQ(E_INVALIDARG, m_table->GetRows(ids, VARIANT_FALSE, cursor.Put()));
    // The flag is taken off again before clearing, because VariantClear does not free what a
    // by-reference variant points to, and the array would leak.
    ids.vt = VT_ARRAY | VT_I4;
    VariantClear(&ids);
    Variant number(3, VT_I4);
    EXPECT_EQ(E_INVALIDARG, m_table->GetRows(number, VARIANT_FALSE, cursor.Put()));
    // The number is no valid ID list either, so E_POINTER shows that the missing out pointer is
    // noticed first.
    EXPECT_EQ(E_POINTER, m_table->GetRows(number, VARIANT_FALSE, nullptr));
}

// One row of the table-driven search test. The sentence also names the test, ids without a value
// means no ID set, and positions must be in row order; it stays empty when expected is a failure.
struct SearchCase {
    const char* sentence;
    const wchar_t* clause;
    std::optional<std::vector<LONG>> ids;
    HRESULT expected;
    std::vector<LONG> positions;
};

class SimpleRasterTableSearchTest : public SimpleRasterTableTest, public testing::WithParamInterface<SearchCase> {};

// Search and RowCount get the same filter and must agree, both in their code and in the number of
// rows.
TEST_P(SimpleRasterTableSearchTest, HandsOutTheRowsTheFilterAdmits)
{
    const SearchCase& c = GetParam();
    auto filter = Filter(c.clause, c.ids);
    ComPtr<ICursor> cursor;
    EXPECT_EQ(c.expected, m_table->Search(filter.Get(), VARIANT_FALSE, cursor.Put()));
    LONG count = -1;
    EXPECT_EQ(c.expected, m_table->RowCount(filter.Get(), &count));
    if (FAILED(c.expected)) {
        EXPECT_EQ(nullptr, cursor.Get());
        // Count began as -1, so a failing RowCount must have written 0.
        EXPECT_EQ(0, count);
        return;
    }
    EXPECT_EQ(c.positions, Positions(cursor.Get()));
    EXPECT_EQ(static_cast<LONG>(c.positions.size()), count);
    // The greatest row asked for must lie inside the table, so IDs such as 77 or 2147483647 from a
    // filter never reach the reader. The set is checked for emptiness first because an empty one
    // has no last element.
    EXPECT_TRUE(m_reader->rowsRead.empty() || *m_reader->rowsRead.rbegin() < c_tableRows);
    ComPtr<IRow> row;
    // Positions has already used up the cursor; asking once more must again answer S_FALSE with a
    // null row.
    EXPECT_EQ(S_FALSE, cursor->NextRow(row.Put()));
    EXPECT_EQ(nullptr, row.Get());
}

// Two cases worked out: "ratio < 1" is true only for row 0 (0.5), and 'f%' adds the forest rows 1
// and 5. In the ID set case, rows 0, 3 and 4 are listed and exist, but row 0 has Value 0 and fails
// "Value > 0", leaving 3 and 4.
const SearchCase c_searches[] = {
    {"no clause and no ID set visit every row", L"", std::nullopt, S_OK, {0, 1, 2, 3, 4, 5}},
    {"a number comparison keeps the rows above", L"Value >= 30", std::nullopt, S_OK, {3, 4, 5}},
    {"a text comparison keeps the rows of that class", L"Class = 'water'", std::nullopt, S_OK, {0, 3}},
    {"a field name in other case is found", L"ratio < 1 OR CLASS LIKE 'f%'", std::nullopt, S_OK, {0, 1, 5}},
    {"an ID set limits the rows a clause admits", L"Value > 0", std::vector<LONG>{4, 0, 3, -1, 77, 2147483647}, S_OK, {3, 4}},
    {"an empty ID set admits nothing", L"", std::vector<LONG>{}, S_OK, {}},
    {"an unknown column fails the search", L"Height > 3", std::nullopt, c_errorColumnNotFound, {}},
    {"a clause that does not parse fails the search", L"Value >", std::nullopt, c_errorWhereClause, {}},
};

// GoogleTest requires each parameter name in a suite to be unique, so a new case needs a sentence
// of its own.
INSTANTIATE_TEST_SUITE_P(Filters, SimpleRasterTableSearchTest, testing::ValuesIn(c_searches),
                         [](const auto& info) { return ParamName(info.param.sentence); });

// A selection holds the positions of the rows its filter selects, and searching it finds those
// rows again, narrowed by the search's own filter.
TEST_F(SimpleRasterTableTest, ASelectionHoldsThePositionsOfTheRowsItsFilterSelects)
{
    struct Case {
        const char* sentence;
        ComPtr<IQueryFilter> filter;
        toviSelectionOption option;
        std::vector<LONG> positions;
    };
    // For "Ratio > 2" the listed rows 5, 0 and 3 have 5.5, 0.5 and 3.5, so 3 and 5 stay. "Only the
    // first" would match rows 0 and 3 and keeps 0, while the empty option holds nothing even
    // though its blank clause admits every row.
    const Case cases[] = {
        {"every row", nullptr, toviSelectionOptionNormal, {0, 1, 2, 3, 4, 5}},
        {"the rows of a where clause", Filter(L"Class = 'forest'"), toviSelectionOptionNormal, {1, 5}},
        {"the listed rows of a where clause", Filter(L"Ratio > 2", {{5, 0, 3}}), toviSelectionOptionNormal, {3, 5}},
        {"only the first", Filter(L"Class = 'water'"), toviSelectionOptionOnlyOne, {0}},
        {"none", Filter(L""), toviSelectionOptionEmpty, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        ComPtr<ISelectionSet> selection;
        ASSERT_EQ(S_OK, m_table->Select(c.filter.Get(), toviSelectionTypeIDSet, c.option, nullptr, selection.Put()));
        LONG count = -1;
        EXPECT_EQ(S_OK, selection->get_Count(&count));
        EXPECT_EQ(static_cast<LONG>(c.positions.size()), count);
        ComPtr<IFIDSet> ids;
        ASSERT_EQ(S_OK, selection->get_IDs(ids.Put()));
        std::vector<LONG> held;
        for (LONG id = -1; ids->Next(&id) == S_OK;)
            held.push_back(id);
        // Comparing vectors checks the order too: the set must hand out its IDs ascending, even
        // where the filter listed them as 5, 0, 3.
        EXPECT_EQ(c.positions, held);
        ComPtr<ICursor> rows;
        // No filter of its own, so the search must return exactly the rows held.
        ASSERT_EQ(S_OK, selection->Search(nullptr, VARIANT_TRUE, rows.Put()));
        EXPECT_EQ(c.positions, Positions(rows.Get()));
        ComPtr<ITable> target;
        ASSERT_EQ(S_OK, selection->get_Target(target.Put()));
        EXPECT_TRUE(IsSameObject(target.Get(), m_table.Get()));
    }

    ComPtr<ISelectionSet> all;
    ASSERT_EQ(S_OK, m_table->Select(nullptr, toviSelectionTypeSnapshot, toviSelectionOptionNormal, nullptr, all.Put()));
    ComPtr<ICursor> narrowed;
    // The clause admits 3, 4 and 5 and the ID set 1 and 4, so only row 4 passes both.
    ASSERT_EQ(S_OK, all->Search(Filter(L"Value >= 30", {{1, 4}}).Get(), VARIANT_FALSE, narrowed.Put()));
    EXPECT_EQ(std::vector<LONG>{4}, Positions(narrowed.Get()));

    ComPtr<ISelectionSet> refused;
    EXPECT_EQ(E_POINTER, m_table->Select(nullptr, toviSelectionTypeIDSet, toviSelectionOptionNormal, nullptr, nullptr));
    // Neither 0 as a selection type nor 9 as an option, in the next check, is accepted; both are
    // refused without a selection being made.
    EXPECT_EQ(E_INVALIDARG, m_table->Select(nullptr, toviSelectionType(0), toviSelectionOptionNormal, nullptr,
                                            refused.Put()));
    EXPECT_EQ(E_INVALIDARG, m_table->Select(nullptr, toviSelectionTypeIDSet, toviSelectionOption(9), nullptr,
                                            refused.Put()));
    EXPECT_EQ(c_errorColumnNotFound, m_table->Select(Filter(L"Missing = 1").Get(), toviSelectionTypeIDSet,
                                                     toviSelectionOptionNormal, nullptr, refused.Put()));
    // The same pointer went through all the refused calls that had one, so this single check
    // covers them.
    EXPECT_FALSE(refused);
}

TEST_F(SimpleRasterTableTest, CursorsRefuseEveryWrite)
{
    ComPtr<ICursor> cursor;
    // Update itself succeeds and hands out rows; the refusal comes only when a write goes through
    // the cursor.
    ASSERT_EQ(S_OK, m_table->Update(nullptr, VARIANT_FALSE, cursor.Put()));
    ComPtr<IRow> row;
    ASSERT_EQ(S_OK, cursor->NextRow(row.Put()));
    Variant changed(99, VT_I4);
    // Changing the row object succeeds, since it touches only the values the client holds and
    // nothing is stored until UpdateRow, which refuses.
    EXPECT_EQ(S_OK, row->put_Value(0, changed));
    EXPECT_EQ(c_errorReadOnlyCursor, cursor->UpdateRow(row.Get()));
    EXPECT_EQ(c_errorReadOnlyCursor, cursor->DeleteRow());
    EXPECT_EQ(c_errorReadOnlyCursor, cursor->InsertRow(row.Get(), nullptr));
    EXPECT_EQ(c_errorReadOnlyCursor, cursor->Flush());
    ComPtr<IRow> again;
    // A newly fetched row 0 still has Value 0, so the 99 put into the other row object did not
    // reach the table.
    ASSERT_EQ(S_OK, m_table->GetRow(0, again.Put()));
    Variant value;
    EXPECT_EQ(S_OK, again->get_Value(0, &value));
    EXPECT_EQ(0, static_cast<LONG>(value));
}

}  // namespace

TEST_F(SimpleRasterTableTest, CopyWritesTheRowsIntoANewTableOfTheWorkspace)
{
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(S_OK, Create<IScratchWorkspaceFactory>(CLSID_ScratchWorkspaceFactory)
                        ->get_DefaultScratchWorkspace(workspace.Put()));
    // Static, so running the test again in the same process asks for a new name; the copy must not
    // meet a table left by an earlier run, as a name in use is refused.
    static int s_copies = 0;
    const BString name((L"vat_copy_" + std::to_wstring(++s_copies)).c_str());
    ComPtr<IDataset> copy;
    ASSERT_EQ(S_OK, m_table.As<IDataset>()->Copy(name, workspace.Get(), copy.Put()));
    auto copied = copy.As<ITable>();
    ASSERT_TRUE(copied);
    // The -1 stays when a field is not found, which the check below turns into a failed test.
    // Fields are looked up by name because the copy need not keep the reader's field indexes.
    LONG value = -1, ratio = -1, kind = -1, count = 0;
    copied->FindField(BString(L"Value"), &value);
    copied->FindField(BString(L"Ratio"), &ratio);
    copied->FindField(BString(L"Class"), &kind);
    ASSERT_TRUE(value >= 0 && ratio >= 0 && kind >= 0);
    ComPtr<ICursor> rows;
    ASSERT_EQ(S_OK, copied->Search(nullptr, VARIANT_FALSE, rows.Put()));
    for (ComPtr<IRow> row; rows->NextRow(row.Put()) == S_OK && row; ++count) {
        Variant number, fraction, text;
        row->get_Value(value, &number);
        row->get_Value(ratio, &fraction);
        row->get_Value(kind, &text);
        // The original row is worked out from the copied Value, not from the order of the cursor,
        // so the check holds in whatever order the new table returns its rows: Value 40 means row
        // 4, with Ratio 4.5 and "crop".
        const LONG position = static_cast<LONG>(number) / 10;
        EXPECT_EQ(position + 0.5, static_cast<double>(fraction));
        EXPECT_EQ(std::wstring(c_classes[position]), std::wstring(text.bstrVal));
    }
    // The loop checks only the rows it meets, so this count is what catches missing or extra ones.
    EXPECT_EQ(c_tableRows, count);

    ComPtr<IDataset> again;
    // Any failure code will do here; what matters is that the first copy is neither replaced nor
    // added to, which the count after it confirms.
    EXPECT_TRUE(FAILED(m_table.As<IDataset>()->Copy(name, workspace.Get(), again.Put()))) << "a name in use";
    LONG kept = 0;
    copied->RowCount(nullptr, &kept);
    EXPECT_EQ(c_tableRows, kept) << "the table of that name stays as it was";
    TestFolder folder;
    // The same name is given, but this workspace is a folder, and the copy is refused with
    // E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, m_table.As<IDataset>()->Copy(name, folder.Workspace().Get(), again.Put()))
        << "a folder of rasters holds no tables";
    EXPECT_EQ(E_POINTER, m_table.As<IDataset>()->Copy(name, workspace.Get(), nullptr));
}
