#include "platform/gdb/StoreGuard.h"

#include "platform/framework/ComCall.h"
#include "platform/win/winbase.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <strings.h>

namespace store {

namespace {

struct Limit {
    int id;
    int value;
};

// Far above what a catalog's values and queries need (an object-ID list of a million IDs, a shape
// of millions of vertices), far below what would exhaust memory.
constexpr Limit c_limits[] = {
    {SQLITE_LIMIT_LENGTH, 128 * 1024 * 1024},
    {SQLITE_LIMIT_SQL_LENGTH, 16 * 1024 * 1024},
    {SQLITE_LIMIT_EXPR_DEPTH, 256},
    {SQLITE_LIMIT_COMPOUND_SELECT, 8},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
};

struct Switch {
    int option;
    int on;
};

constexpr Switch c_switches[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, 1},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
    {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
};

// What expressions over a catalog's fields use; nothing that makes values of a size or a cost of
// its own choosing (randomblob, zeroblob, printf, replace), reads outside its tables or reaches
// the engine's internals.
constexpr const char* c_functions[] = {
    "abs",  "avg",  "coalesce", "count", "glob",  "ifnull", "iif",    "instr",     "length", "like",  "lower",
    "ltrim", "max", "min",      "nullif", "round", "rtrim",  "substr", "substring", "sum",    "total", "trim",
    "typeof", "upper",
};

// Reserved words that, outside parentheses, begin another part of a statement than an
// expression (the words SQLite also takes as names, such as OFFSET or WINDOW, stay names).
constexpr const wchar_t* c_statementWords[] = {
    L"EXCEPT", L"FROM",   L"GROUP",  L"HAVING", L"INTERSECT", L"JOIN", L"LIMIT",
    L"ORDER",  L"SELECT", L"UNION",  L"VALUES", L"WHERE",     L"WITH",
};

// The position after the quoted text (a literal or a name) that starts at begin.
size_t AfterQuoted(const std::wstring& text, size_t begin)
{
    const wchar_t close = text[begin] == L'[' ? L']' : text[begin];
    for (size_t i = begin + 1; i < text.size(); ++i) {
        if (text[i] != close)
            continue;
        // A doubled quote stands for itself, except in brackets.
        if (close != L']' && i + 1 < text.size() && text[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    throw E_INVALIDARG;
}

bool IsWordCharacter(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_' || c == L'$'; }

bool IsStatementWord(const std::wstring& word)
{
    return std::any_of(std::begin(c_statementWords), std::end(c_statementWords),
                       [&](const wchar_t* known) { return _wcsicmp(word.c_str(), known) == 0; });
}

}  // namespace

void Defend(sqlite3* connection)
{
    for (const Switch& setting : c_switches)
        if (sqlite3_db_config(connection, setting.option, setting.on, nullptr) != SQLITE_OK)
            throw E_FAIL;
    for (const Limit& limit : c_limits)
        sqlite3_limit(connection, limit.id, limit.value);
}

void CheckExpressionText(const std::wstring& text)
{
    int depth = 0;
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        const wchar_t next = i + 1 < text.size() ? text[i + 1] : L'\0';
        if (c == L'\'' || c == L'"' || c == L'`' || c == L'[') {
            i = AfterQuoted(text, i);
            continue;
        }
        if (c == L';' || c == L'\0' || (c == L'-' && next == L'-') || (c == L'/' && next == L'*'))
            throw E_INVALIDARG;
        if (IsWordCharacter(c)) {
            const size_t begin = i;
            while (i < text.size() && IsWordCharacter(text[i]))
                ++i;
            if (depth == 0 && IsStatementWord(text.substr(begin, i - begin)))
                throw E_INVALIDARG;
            continue;
        }
        if (c == L'(')
            ++depth;
        if (c == L')' && --depth < 0)
            throw E_INVALIDARG;
        ++i;
    }
    if (depth != 0)
        throw E_INVALIDARG;
}

bool IsExpressionFunction(const char* name)
{
    return name && std::any_of(std::begin(c_functions), std::end(c_functions),
                               [&](const char* listed) { return strcasecmp(name, listed) == 0; });
}

}  // namespace store
