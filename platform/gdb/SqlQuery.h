// A parsed where clause, evaluated over the values of the columns it names.
//
// The syntax: comparisons (=, <>, !=, <, <=, >, >=) between column names, numbers and quoted
// texts ('it''s'), [NOT] IN (list), [NOT] LIKE 'pattern' (% any run, _ one character),
// [NOT] BETWEEN a AND b, IS [NOT] NULL, AND, OR, NOT and parentheses. Keywords ignore case;
// column names may be quoted ("name"). A comparison with an empty or NULL value is false.
//
// A clause that parses is not yet valid: it reports c_returnColumnTypesPending until the types of
// its columns are given. Texts compare to texts, numbers to numbers; a text that reads as a
// number compares with a number as that number.
#pragma once

#include "interfaces/gdb.h"

#include <memory>
#include <string>
#include <vector>

class SqlQuery {
public:
    static constexpr LONG c_returnOK = 0;
    static constexpr LONG c_returnSyntaxError = 1;
    static constexpr LONG c_returnColumnTypesPending = 8;

    explicit SqlQuery(const wchar_t* text);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    bool IsValid() const { return m_returnCode == c_returnOK; }
    LONG GetReturnCode() const { return m_returnCode; }
    // The columns the expression names, each once, in the order they first appear.
    void QueryExpressionColumns(std::vector<std::wstring>* columns) const;
    // One type per column, in the order of QueryExpressionColumns; the query becomes valid when
    // the count matches.
    void SetColumnTypes(const std::vector<toviFieldType>& types);
    // The truth of the expression for these column values (in column order); false for an
    // invalid query or too few values.
    bool EvaluateExpression(const std::vector<VARIANT>& values) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
    std::vector<std::wstring> m_columns;
    LONG m_returnCode = c_returnSyntaxError;
};
