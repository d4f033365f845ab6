/*
 * Runs queries given as a table list, a field list and a where clause. QueryDef keeps the three
 * texts as they are set and checks them only in Evaluate, which builds one SELECT from them,
 * prepares it while the database is confined to the named tables, and hands the statement to a
 * ResultCursor. Each NextRow steps that statement and reads the columns into a ResultRow, whose
 * values do not change when the cursor moves on.
 */
#include "platform/gdb/StoreQuery.h"

#include "platform/framework/ComCall.h"
#include "platform/gdb/StoreGuard.h"
#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/winbase.h"

#include <climits>
#include <string>
#include <vector>

namespace store {

namespace {

// A null BSTR counts as an empty text, as is usual in COM. The text is read up to its first null
// character, so anything after one is dropped.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

HRESULT Assign(BSTR text, std::wstring* field)
{
    // Copying the text can throw for lack of memory, which must not leave a COM method as an
    // exception.
    return GuardedCall([&] {
        *field = Text(text);
        return S_OK;
    });
}

std::wstring Trimmed(const std::wstring& text)
{
    const size_t begin = text.find_first_not_of(L" \t\r\n");
    return begin == std::wstring::npos ? std::wstring() : text.substr(begin, text.find_last_not_of(L" \t\r\n") + 1 - begin);
}

// A name of a table list: as it stands, or in double quotes (a doubled quote for itself).
std::wstring TableNameOf(const std::wstring& item)
{
    const std::wstring name = Trimmed(item);
    // The length is checked because a single quote mark would otherwise be both the first and the
    // last character of a quoted name.
    if (name.size() < 2 || name.front() != L'"' || name.back() != L'"')
        return name;
    std::wstring unquoted;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        unquoted += name[i];
        // The increment inside the condition steps over the second mark of a doubled quote, so
        // "a""b" becomes a"b. A mark followed by another character, as in "a"b", is refused.
        if (name[i] == L'"' && name[++i] != L'"')
            throw E_INVALIDARG;
    }
    return unquoted;
}

// The tables of a comma-separated list, each a table of the database; E_INVALIDARG else.
std::vector<Schema> TablesOf(const Database& database, const std::wstring& list)
{
    std::vector<Schema> tables;
    size_t begin = 0;
    // The comparison includes the end of the list, so that a trailing comma is followed by one
    // more, empty name, which LoadSchema gets like any other. For a,b the loop sees begin at 0 and
    // 2 and stops at 4.
    while (begin <= list.size()) {
        size_t end = begin;
        // A comma inside quotes does not end the item: "a,b",c is two items. A doubled quote
        // switches the state twice and so leaves it as it was.
        for (bool quoted = false; end < list.size() && (quoted || list[end] != L','); ++end)
            quoted = quoted != (list[end] == L'"');
        tables.push_back(LoadSchema(database, TableNameOf(list.substr(begin, end - begin))));
        begin = end + 1;
    }
    return tables;
}

// A result column may be an expression without a declared field type, so the type SQLite reports
// for the value decides, and it may differ from row to row in one column.
void ReadColumn(const Database& database, sqlite3_stmt* statement, int column, VARIANT* value)
{
    VariantInit(value);
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_column_int64(statement, column);
        // VT_I4 holds 32 bits. A larger number, such as 3000000000, goes out as a double, which is
        // exact for whole numbers up to 2 to the power of 53 and rounded beyond.
        if (number >= INT_MIN && number <= INT_MAX) {
            value->vt = VT_I4;
            value->lVal = static_cast<LONG>(number);
        } else {
            value->vt = VT_R8;
            value->dblVal = static_cast<double>(number);
        }
        return;
    }
    case SQLITE_FLOAT:
        value->vt = VT_R8;
        value->dblVal = sqlite3_column_double(statement, column);
        return;
    case SQLITE_TEXT: {
        // A result column has no Field of its own, so one is made up here to tell ReadValue the
        // type.
        Field text{L"", L"", toviFieldTypeString};
        ReadValue(database, statement, column, text, value);
        return;
    }
    case SQLITE_BLOB: {
        Field blob{L"", L"", toviFieldTypeBlob};
        ReadValue(database, statement, column, blob, value);
        return;
    }
    default:
        value->vt = VT_NULL;
    }
}

// A row of a query's result: its columns' values, by position.
class ResultRow final : public PlatformObject<ResultRow, IRow> {
public:
    ResultRow(const Database& database, sqlite3_stmt* statement)
        : m_values(static_cast<size_t>(sqlite3_column_count(statement)))
    {
        // The columns are read now because SQLite's current row is gone with the next step of the
        // statement.
        for (size_t i = 0; i < m_values.size(); ++i)
            ReadColumn(database, statement, static_cast<int>(i), &m_values[i]);
    }
    ~ResultRow() override
    {
        for (VARIANT& value : m_values)
            VariantClear(&value);
    }
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        if (index < 0 || static_cast<size_t>(index) >= m_values.size())
            return E_INVALIDARG;
        // VariantCopy clears its target before it writes, so a caller's variant that was never
        // initialised has to be made empty first.
        VariantInit(value);
        return VariantCopy(value, &m_values[static_cast<size_t>(index)]);
    }
    // A query's result is read only.
    HRESULT put_Value(LONG, VARIANT) override { return E_NOTIMPL; }

private:
    std::vector<VARIANT> m_values;
};

class ResultCursor final : public PlatformObject<ResultCursor, ICursor> {
public:
    ResultCursor(std::shared_ptr<Database> database, std::unique_ptr<Statement> statement)
        : m_database(std::move(database)), m_statement(std::move(statement))
    {
    }
    // The position of a result column by name (ignoring case), -1 when there is none.
    HRESULT FindField(BSTR name, LONG* index) override
    {
        if (!index)
            return E_POINTER;
        *index = -1;
        // A null name finds nothing. When two tables of the query both have a column of that name,
        // the first in the result wins. Not finding one is no failure: the call still returns
        // S_OK.
        for (int i = 0; name && i < sqlite3_column_count(m_statement->Handle()); ++i)
            if (_wcsicmp(Utf8ToWide(sqlite3_column_name(m_statement->Handle(), i)).c_str(), name) == 0) {
                *index = i;
                break;
            }
        return S_OK;
    }
    HRESULT NextRow(IRow** row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        return GuardedCall([&] {
            if (!m_statement->Step())
                return S_FALSE;
            *row = ComPtr<IRow>::Adopt(new ResultRow(*m_database, m_statement->Handle())).Detach();
            return S_OK;
        });
    }
    HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }

private:
    // Declared before the statement, so that it is destroyed after it: the statement needs its
    // database for as long as it exists.
    std::shared_ptr<Database> m_database;
    std::unique_ptr<Statement> m_statement;
};

class QueryDef final : public PlatformObject<QueryDef, IQueryDef> {
public:
    explicit QueryDef(std::shared_ptr<Database> database) : m_database(std::move(database)) {}

    HRESULT get_Tables(BSTR* tables) override { return GetOutText(m_tables, tables); }
    HRESULT put_Tables(BSTR tables) override { return Assign(tables, &m_tables); }
    HRESULT get_SubFields(BSTR* fields) override { return GetOutText(m_subFields, fields); }
    HRESULT put_SubFields(BSTR fields) override { return Assign(fields, &m_subFields); }
    HRESULT get_WhereClause(BSTR* clause) override { return GetOutText(m_where, clause); }
    HRESULT put_WhereClause(BSTR clause) override { return Assign(clause, &m_where); }
    HRESULT Evaluate(ICursor** cursor) override
    {
        if (!cursor)
            return E_POINTER;
        *cursor = nullptr;
        if (m_tables.empty())
            return E_INVALIDARG;
        return GuardedCall([&] {
            // Each call prepares a statement of its own, so cursors from one definition advance
            // independently, and setting its properties later does not touch a cursor already
            // handed out.
            auto statement = Prepared();
            *cursor = ComPtr<ICursor>::Adopt(new ResultCursor(m_database, std::move(statement))).Detach();
            return S_OK;
        });
    }

private:
    // The query, which may read only the tables it names and call only expression functions.
    std::unique_ptr<Statement> Prepared() const
    {
        // Sub-fields set to an empty text select all columns, like the initial star; the member
        // itself stays empty.
        const std::wstring fields = m_subFields.empty() ? std::wstring(L"*") : m_subFields;
        // Both texts go into the SQL unquoted, so they are checked before it is built: sub-fields
        // such as a FROM b are refused for the FROM outside parentheses.
        CheckExpressionText(fields);
        CheckExpressionText(m_where);
        std::vector<std::wstring> names;
        std::string sql = "SELECT " + WideToUtf8(fields) + " FROM ";
        for (const Schema& table : TablesOf(*m_database, m_tables)) {
            // The name comes from the loaded schema, not from the caller's list, and goes into
            // both the SQL and the confinement, so that the two agree on the table.
            sql += (names.empty() ? "" : ", ") + QuoteName(table.table);
            names.push_back(table.table);
        }
        // The parentheses hold the clause together as one expression. They work because
        // CheckExpressionText has refused a text that closes a parenthesis it did not open.
        if (!m_where.empty())
            sql += " WHERE (" + WideToUtf8(m_where) + ")";
        // SQLite asks the authorizer while it prepares a statement, so the confinement must stand
        // until the Statement is constructed. As a local it goes only after the return expression
        // has been evaluated.
        const Database::Confined confined(*m_database, names);
        return std::make_unique<Statement>(*m_database, sql);
    }

    std::shared_ptr<Database> m_database;
    std::wstring m_tables;
    std::wstring m_subFields = L"*";
    std::wstring m_where;
};

}  // namespace

ComPtr<IQueryDef> CreateQueryDef(std::shared_ptr<Database> database)
{
    return ComPtr<IQueryDef>::Adopt(new QueryDef(std::move(database)));
}

}  // namespace store
