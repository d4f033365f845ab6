// Where clauses parsed and evaluated over column values, and the record-number sets that
// cursors walk.
#include "platform/gdb/RecNumSet.h"
#include "platform/gdb/SqlQuery.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The columns every clause below may name: Value 30 (integer), Ratio 2.5, Class "water", Empty.
std::vector<VARIANT> ColumnValues(const std::vector<std::wstring>& columns)
{
    // Zeroed VARIANTs have the type VT_EMPTY. A column that is not named below, such as Empty,
    // keeps that state and serves as the empty value in the clauses.
    std::vector<VARIANT> values(columns.size(), VARIANT{});
    // Values are matched to columns by position, so values[i] belongs to columns[i] in whatever
    // order the query listed them.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == L"Value") {
            values[i].vt = VT_I4;
            values[i].lVal = 30;
        } else if (columns[i] == L"Ratio") {
            values[i].vt = VT_R8;
            values[i].dblVal = 2.5;
        } else if (columns[i] == L"Class") {
            values[i].vt = VT_BSTR;
            // This allocates a string that the returned vector does not free by itself; callers
            // run VariantClear on each value.
            values[i].bstrVal = SysAllocString(L"water");
        }
    }
    return values;
}

struct ClauseCase {
    const char* sentence;
    const wchar_t* clause;
    bool expected;
};

class WhereClauseTest : public testing::TestWithParam<ClauseCase> {};

// Follows the call order a query needs: parse in the constructor, list the columns, give one type
// for each, then evaluate. A clause that parses reports pending column types and is valid once the
// types are set.
TEST_P(WhereClauseTest, EvaluatesOverTheColumnValues)
{
    SqlQuery query(GetParam().clause);
    ASSERT_EQ(SqlQuery::c_returnColumnTypesPending, query.GetReturnCode());
    std::vector<std::wstring> columns;
    query.QueryExpressionColumns(&columns);
    // Integer is given for all columns, including the text one. The cases still expect text and
    // fractions to compare correctly, so the evaluation has to go by the values' own types.
    query.SetColumnTypes(std::vector<toviFieldType>(columns.size(), toviFieldTypeInteger));
    ASSERT_TRUE(query.IsValid());
    std::vector<VARIANT> values = ColumnValues(columns);
    EXPECT_EQ(GetParam().expected, query.EvaluateExpression(values));
    for (VARIANT& value : values)
        VariantClear(&value);
}

// The binding cases differ only in parentheses. Value = 1 is false, so "false AND true OR true"
// gives true, while "false AND (true OR true)" gives false.
const ClauseCase c_clauses[] = {
    {"an equal number holds", L"Value = 30", true},
    {"a greater-or-equal bound holds at the value", L"Value >= 30", true},
    {"an unequal number fails", L"Value <> 30", false},
    {"a negative literal compares as a number", L"Ratio > -1", true},
    {"texts compare with case", L"Class = 'Water'", false},
    {"a quoted column name reads the column", L"\"Class\" = 'water'", true},
    {"keywords ignore case", L"Value = 30 and Class like 'wat%' or not Value in (1)", true},
    {"OR binds weaker than AND", L"Value = 1 AND Ratio = 2.5 OR Class = 'water'", true},
    {"parentheses override binding", L"Value = 1 AND (Ratio = 2.5 OR Class = 'water')", false},
    {"NOT negates", L"NOT Value = 30", false},
    {"IN finds a listed value", L"Value IN (10, 20, 30)", true},
    {"NOT IN refuses a listed value", L"Class NOT IN ('water', 'urban')", false},
    {"LIKE with _ matches one character", L"Class LIKE 'w_ter'", true},
    {"LIKE without wildcard needs the whole text", L"Class LIKE 'wat'", false},
    {"BETWEEN includes its bounds", L"Ratio BETWEEN 2.5 AND 3", true},
    {"an empty value IS NULL", L"Empty IS NULL", true},
    {"a comparison with an empty value is false", L"Empty = 0", false},
    {"a numeric text compares with a number", L"'30' = Value", true},
    {"a doubled quote stands for one", L"'it''s' = 'it''s'", true},
};

// The sentences become the test names, so each must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Clauses, WhereClauseTest, testing::ValuesIn(c_clauses),
                         [](const auto& info) { return ParamName(info.param.sentence); });

TEST(SqlQueryTest, RefusesWhatDoesNotParse)
{
    // Covers missing operands, unclosed quotes and parentheses, an unknown operator, an empty
    // list, a half BETWEEN and a keyword in place of a column. The error is known right after
    // construction, before any types are given.
    for (const wchar_t* clause : {L"Value =", L"= 3", L"Value = 'open", L"(Value = 1", L"Value = 1)", L"Value ~ 1",
                                  L"Value IN ()", L"Value BETWEEN 1", L"Value 3", L"AND = 1"}) {
        SqlQuery query(clause);
        EXPECT_EQ(SqlQuery::c_returnSyntaxError, query.GetReturnCode()) << clause;
        EXPECT_FALSE(query.IsValid());
    }
    // Five thousand opening parentheses must end in a syntax error and not in a stack overflow.
    std::wstring deep(5000, L'(');
    EXPECT_EQ(SqlQuery::c_returnSyntaxError, SqlQuery((deep + L"Value = 1").c_str()).GetReturnCode());
}

// A clause of many joined conditions is a flat list, not a nesting as deep as the clause is long.
TEST(SqlQueryTest, ALongChainOfConditionsEvaluatesEveryTermWithoutExhaustingTheStack)
{
    // Each chain starts with one condition and gains 50,000 more whose result leaves the outcome
    // open: true under AND, false under OR.
    std::wstring allHold = L"Value = 30", noneHolds = L"Value = 1";
    for (int i = 0; i < 50000; ++i) {
        allHold += L" AND Ratio = 2.5";
        noneHolds += L" OR Ratio = 1";
    }
    // The last term settles the result, so stopping early gives a wrong answer: "AND Value = 1"
    // turns the true chain false, and "OR Class = 'water'" turns the false chain true.
    const std::pair<std::wstring, bool> cases[] = {
        {allHold + L" AND Value = 30", true},
        {allHold + L" AND Value = 1", false},
        {noneHolds + L" OR Class = 'water'", true},
        {noneHolds + L" OR Class = 'land'", false},
    };
    for (const auto& [clause, expected] : cases) {
        SqlQuery query(clause.c_str());
        std::vector<std::wstring> columns;
        query.QueryExpressionColumns(&columns);
        query.SetColumnTypes(std::vector<toviFieldType>(columns.size(), toviFieldTypeDouble));
        std::vector<VARIANT> values = ColumnValues(columns);
        // Only the last 20 characters are printed, which show the deciding term. The clauses are
        // far longer than that, so the subtraction cannot wrap.
        EXPECT_EQ(expected, query.EvaluateExpression(values)) << clause.substr(clause.size() - 20);
        for (VARIANT& value : values)
            VariantClear(&value);
    }
}

TEST(SqlQueryTest, ListsEachColumnOnceAndNeedsTheirTypes)
{
    SqlQuery query(L"b = 1 OR a = 2 OR b = 3");
    std::vector<std::wstring> columns;
    query.QueryExpressionColumns(&columns);
    // Columns come in order of first appearance, not sorted, and the second b adds nothing.
    EXPECT_EQ((std::vector<std::wstring>{L"b", L"a"}), columns);
    // One type for two columns leaves the query invalid, and evaluating it then gives false.
    query.SetColumnTypes({toviFieldTypeInteger});
    EXPECT_FALSE(query.IsValid());
    std::vector<VARIANT> none;
    EXPECT_FALSE(query.EvaluateExpression(none));

    // A clause of a hundred thousand names, each new, still lists them in order (looking each up
    // among those before took half a minute).
    std::wstring many = L"c0 = 1";
    for (int i = 1; i < 100000; ++i)
        many += L" OR c" + std::to_wstring(i) + L" = 1";
    SqlQuery manyNames(many.c_str());
    // The vector still holds b and a from the first query, so the exact size below also shows that
    // the list is replaced and not extended.
    manyNames.QueryExpressionColumns(&columns);
    ASSERT_EQ(100000u, columns.size());
    EXPECT_EQ(L"c99999", columns.back());
}

TEST(RecNumSetTest, HandsOutHeldNumbersUpwardsAndIgnoresOthers)
{
    // A set of size 5 holds the numbers 1 to 5. Of those added below, 0, -3, 6 and 1000 fall
    // outside and are ignored, and the second 4 changes nothing.
    RecNumSet set(5);
    for (LONG number : {4, 2, 4, 0, -3, 6, 1000})
        set.Add(number);
    RecNumSet mask(5);
    mask.SetAll();
    // Intersecting with a full set must leave 2 and 4 in place.
    set.And(mask);
    EXPECT_EQ(2, set.GetNext());
    set.Add(1);  // below the walk: still handed out
    // The walk turns back for the new lower number but does not hand out 2 again; it goes on with
    // 4.
    EXPECT_EQ(1, set.GetNext());
    EXPECT_EQ(4, set.GetNext());
    // Zero marks the end of the walk, which is unambiguous because record numbers start at 1.
    EXPECT_EQ(0, set.GetNext());
    // Refilling after the end starts a new walk that again includes 2 and 4, until the
    // intersection with the odd numbers removes them.
    set.SetAll();
    RecNumSet odd(5);
    for (LONG number : {1, 3, 5})
        odd.Add(number);
    set.And(odd);
    EXPECT_EQ(1, set.GetNext());
    EXPECT_EQ(3, set.GetNext());
    EXPECT_EQ(5, set.GetNext());
    EXPECT_EQ(0, set.GetNext());
}

}  // namespace
