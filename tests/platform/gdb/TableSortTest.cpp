// The table sort: field lists, ties, callbacks, and safety under a callback that contradicts
// itself.
#include "interfaces/gdb.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/win/PlatformObject.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sorts small in-memory tables and compares the resulting row IDs with the expected order.
// TableOfRows inserts rows in the order given, so their IDs count up from 1 and an expected result
// can be written as a list of IDs. SortedOids sets the table, the field list and the optional
// callback, runs the sort and then walks its cursor. Callback wraps a plain comparison rule and
// counts how often the sort asks it.
Variant Integer(LONG value) { return Variant(value, VT_I4); }

// Handles just the two column types used here: integers in ZOrder and doubles in LowPS.
double NumberOf(const VARIANT& value) { return value.vt == VT_I4 ? value.lVal : value.dblVal; }

ComPtr<ITable> TableOfRows(const std::vector<std::pair<LONG, double>>& rows)
{
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    // The order of the two fields sets their value indexes, ZOrder at 1 and LowPS at 2, as used
    // for the inserts below.
    for (const auto& definition : {std::pair<const wchar_t*, toviFieldType>{L"ZOrder", toviFieldTypeInteger},
                             std::pair<const wchar_t*, toviFieldType>{L"LowPS", toviFieldTypeDouble}}) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(definition.first));
        field->put_Type(definition.second);
        fields->AddField(field.As<IField>().Get());
    }
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    factory->Create(nullptr, BString(L"Sort"), nullptr, 0, name.Put());
    ComPtr<IUnknown> workspace;
    name.As<IName>()->Open(workspace.Put());
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(BString(L"T"), fields.As<IFields>().Get(), nullptr,
                                                                   nullptr, nullptr, table.Put()));
    ComPtr<ICursor> cursor;
    table->Insert(VARIANT_TRUE, cursor.Put());
    for (const auto& row : rows) {
        ComPtr<IRowBuffer> buffer;
        table->CreateRowBuffer(buffer.Put());
        buffer->put_Value(1, Integer(row.first));
        buffer->put_Value(2, Variant(row.second));
        cursor->InsertRow(buffer.Get(), nullptr);
    }
    return table;
}

// With a null compare the sort uses its own ascending order of the values.
std::vector<LONG> SortedOids(ITable* table, const wchar_t* fields, ITableSortCallBack* compare)
{
    auto sort = Create<ITableSort>(CLSID_TableSort);
    sort->putref_Table(table);
    sort->put_Fields(BString(fields));
    sort->putref_Compare(compare);
    EXPECT_EQ(S_OK, sort->Sort(nullptr));
    ComPtr<ICursor> rows;
    EXPECT_EQ(S_OK, sort->get_Rows(rows.Put()));
    std::vector<LONG> oids;
    ComPtr<IRow> row;
    // The cursor is tested first, so a failed get_Rows gives an empty list and no call through a
    // null pointer. The loop stops at the first answer other than S_OK.
    while (rows && rows->NextRow(row.Put()) == S_OK) {
        LONG oid = -1;
        row->get_OID(&oid);
        oids.push_back(oid);
    }
    return oids;
}

// Answers what its function says, and counts its calls.
class Callback final : public PlatformObject<Callback, ITableSortCallBack> {
public:
    // The rule is a plain function pointer, so only lambdas without captures can be passed.
    explicit Callback(LONG (*rule)(const VARIANT&, const VARIANT&, LONG)) : m_rule(rule) {}
    HRESULT Compare(VARIANT a, VARIANT b, LONG, LONG sortIndex, LONG* result) override
    {
        ++calls;
        *result = m_rule(a, b, sortIndex);
        return S_OK;
    }
    size_t calls = 0;

private:
    LONG (*m_rule)(const VARIANT&, const VARIANT&, LONG);
};

// Returns the concrete class and not the interface, so that a test can read the call count after
// the sort.
ComPtr<Callback> MakeCallback(LONG (*rule)(const VARIANT&, const VARIANT&, LONG))
{
    ComPtr<Callback> callback;
    *callback.Put() = new Callback(rule);
    return callback;
}

TEST(TableSortTest, OrdersByTheFieldListAndKeepsTiesInTableOrder)
{
    // IDs 2 and 4 have ZOrder 1, and IDs 1, 3 and 5 have ZOrder 2. Sorting by ZOrder alone keeps
    // each group in table order; adding LowPS moves ID 3 with 0.5 ahead of 1 and 5, which tie at
    // 1.0. The space after the comma in the field list is accepted.
    auto table = TableOfRows({{2, 1.0}, {1, 5.0}, {2, 0.5}, {1, 5.0}, {2, 1.0}});
    EXPECT_EQ((std::vector<LONG>{2, 4, 1, 3, 5}), SortedOids(table.Get(), L"ZOrder", nullptr));
    EXPECT_EQ((std::vector<LONG>{2, 4, 3, 1, 5}), SortedOids(table.Get(), L"ZOrder, LowPS", nullptr));
    // A callback decides each field; the second field is asked only on a tie of the first.
    auto descending = MakeCallback([](const VARIANT& a, const VARIANT& b, LONG) -> LONG {
        const double x = NumberOf(a), y = NumberOf(b);
        // A negative answer puts a first, so -1 for the larger number sorts downwards. Tied rows
        // such as 1 and 5 still keep their table order and are not reversed.
        return x > y ? -1 : (x < y ? 1 : 0);
    });
    EXPECT_EQ((std::vector<LONG>{1, 5, 3, 2, 4}), SortedOids(table.Get(), L"ZOrder,LowPS", descending.Get()));

    auto sort = Create<ITableSort>(CLSID_TableSort);
    ComPtr<ICursor> rows;
    // Sorting without a table fails, and so does asking for rows before a sort has succeeded.
    EXPECT_EQ(E_FAIL, sort->Sort(nullptr));
    EXPECT_EQ(E_FAIL, sort->get_Rows(rows.Put()));
    sort->putref_Table(table.Get());
    // One unknown field makes the whole list invalid, even though the first field exists.
    sort->put_Fields(BString(L"ZOrder,Missing"));
    EXPECT_EQ(E_INVALIDARG, sort->Sort(nullptr));
}

// No order satisfies this callback, so the test checks only what must hold regardless: no row is
// lost or repeated, equal keys stay in table order, and the number of calls is bounded. For 1000
// rows log2 is about 9.97, which rounds up to the factor 10.
TEST(TableSortTest, AThousandRowsUnderAContradictoryCallbackStayWholeAndStable)
{
    std::vector<std::pair<LONG, double>> rows;
    for (LONG i = 0; i < 1000; ++i)
        rows.emplace_back(i % 7, 0.0);
    auto table = TableOfRows(rows);
    // Every pair of different keys answers -1 whichever way it is asked; equal keys tie.
    auto contradictory = MakeCallback([](const VARIANT& a, const VARIANT& b, LONG) -> LONG {
        // Reading lVal directly is enough because only the integer field ZOrder is sorted.
        return a.lVal == b.lVal ? 0 : -1;
    });
    const std::vector<LONG> oids = SortedOids(table.Get(), L"ZOrder", contradictory.Get());
    ASSERT_EQ(1000u, oids.size());
    // One element more than there are rows, so that IDs 1 to 1000 can index it directly.
    std::vector<bool> seen(1001, false);
    for (LONG oid : oids) {
        // Has to stop the test before the ID is used as an index. With 1000 results, all in range
        // and none seen twice, each row appears exactly once.
        ASSERT_TRUE(oid >= 1 && oid <= 1000);
        EXPECT_FALSE(seen[oid]);
        seen[oid] = true;
    }
    // Rows of one key keep their table order, whatever order the keys end up in.
    std::vector<LONG> last(7, 0);
    for (LONG oid : oids) {
        // Row i was given the key i % 7 and the ID i + 1, so the key follows from the ID: ID 9
        // gives 8 % 7 = 1.
        const LONG key = (oid - 1) % 7;
        // The entries start at 0, below any ID, so the first row of each key passes.
        EXPECT_LT(last[key], oid);
        last[key] = oid;
    }
    // A merge sort asks at most n log2 n questions.
    EXPECT_LE(contradictory->calls, 1000u * 10u);
}

}  // namespace
