/*
 * Turns a where clause into a tree of conditions and tests that tree against one row's column
 * values. The constructor runs Tokenize and then a recursive-descent Parser, which builds the
 * nodes and collects the column names into m_columns. Column nodes keep only an index into that
 * list, so values must later arrive in the same order. A parsed query stays pending until
 * SetColumnTypes receives a matching count, and EvaluateExpression answers false before that.
 * Evaluation is two-valued: a comparison that cannot be made is simply false, so a NOT around it
 * is true.
 */
#include "platform/gdb/SqlQuery.h"

#include "platform/win/Locales.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <unordered_map>

namespace {

enum class TokenKind { End, Name, Text, Number, Symbol };

// For names, texts and symbols only text is filled in, for numbers only number. A default-made
// token is the end marker.
struct Token {
    TokenKind kind = TokenKind::End;
    std::wstring text;  // upper-cased for names used as keywords is done by the parser
    double number = 0;
};

// Thrown by the tokenizer and the parser on the first problem and caught in the SqlQuery
// constructor, so it does not reach callers.
struct SyntaxError {};

// Splits the clause into tokens in one pass and closes the list with an End token. Throws
// SyntaxError on an unclosed quote or a character that starts no token.
std::vector<Token> Tokenize(const wchar_t* text)
{
    std::vector<Token> tokens;
    const wchar_t* p = text;
    while (*p) {
        if (iswspace(*p)) {
            ++p;
            continue;
        }
        Token token;
        if (*p == L'\'' || *p == L'"') {
            const wchar_t quote = *p++;
            token.kind = quote == L'\'' ? TokenKind::Text : TokenKind::Name;
            for (;; ++p) {
                if (!*p)
                    throw SyntaxError{};
                if (*p == quote) {
                    // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
                    // The first of the pair is skipped here and the second is appended below.
                    if (p[1] != quote)
                        break;
                    ++p;
                }
                token.text += *p;
            }
            ++p;
        } else if (iswdigit(*p) || (*p == L'.' && iswdigit(p[1]))) {
            wchar_t* end = nullptr;
            token.kind = TokenKind::Number;
            // The neutral locale keeps the decimal point a point whatever the user's settings. A
            // sign is never part of the number; ParseOperand handles the minus.
            token.number = wcstod_l(p, &end, tovi_locale::Neutral());
            p = end;
        } else if (iswalpha(*p) || *p == L'_') {
            token.kind = TokenKind::Name;
            // Dots are taken into the name, so a qualified name such as roads.id is one token and
            // one column.
            while (iswalnum(*p) || *p == L'_' || *p == L'.')
                token.text += *p++;
        } else {
            token.kind = TokenKind::Symbol;
            static constexpr const wchar_t* twoCharacter[] = {L"<>", L"!=", L"<=", L">="};
            // Two-character operators are tried first, otherwise <= would be read as < followed by
            // a stray =.
            for (const wchar_t* symbol : twoCharacter) {
                if (p[0] == symbol[0] && p[1] == symbol[1])
                    token.text = symbol;
            }
            if (token.text.empty()) {
                if (!wcschr(L"=<>(),-", *p))
                    throw SyntaxError{};
                token.text = *p;
            }
            p += token.text.size();
        }
        tokens.push_back(std::move(token));
    }
    // The parser relies on this end marker: Peek can look at the current position without a bounds
    // check because nothing steps past it.
    tokens.emplace_back();
    return tokens;
}

// Ignores the case of the token only, so keyword must be passed in upper case.
bool IsKeyword(const Token& token, const wchar_t* keyword)
{
    if (token.kind != TokenKind::Name || token.text.size() != wcslen(keyword))
        return false;
    for (size_t i = 0; i < token.text.size(); ++i) {
        if (towupper(token.text[i]) != static_cast<wint_t>(keyword[i]))
            return false;
    }
    return true;
}

// A value met during evaluation: nothing, a number or a text.
struct Value {
    enum class Kind { Null, Number, Text } kind = Kind::Null;
    double number = 0;
    std::wstring text;
};

// Reduces a column value to the three kinds Compare knows. A null BSTR is an empty text, not Null,
// so IS NULL is false for it.
Value FromVariant(const VARIANT& variant)
{
    Value value;
    if (variant.vt == VT_BSTR) {
        value.kind = Value::Kind::Text;
        value.text.assign(variant.bstrVal ? variant.bstrVal : L"", variant.bstrVal ? SysStringLen(variant.bstrVal) : 0);
        return value;
    }
    if (variant.vt == VT_EMPTY || variant.vt == VT_NULL)
        return value;
    VARIANT number;
    VariantInit(&number);
    // Other types go through a conversion to double. One that cannot be converted leaves the value
    // Null, so it matches no comparison.
    if (SUCCEEDED(VariantChangeType(&number, &variant, 0, VT_R8))) {
        value.kind = Value::Kind::Number;
        value.number = number.dblVal;
    }
    VariantClear(&number);
    return value;
}

bool TextAsNumber(const std::wstring& text, double* number)
{
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    *number = wcstod_l(text.c_str(), &end, tovi_locale::Neutral());
    // Trailing white space is accepted, any other rest is not: "12 " reads as 12, while "12a" does
    // not compare with a number.
    while (*end && iswspace(*end))
        ++end;
    return *end == L'\0';
}

// -1, 0 or 1; 2 when the values do not compare.
int Compare(const Value& a, const Value& b)
{
    if (a.kind == Value::Kind::Null || b.kind == Value::Kind::Null)
        return 2;
    // Two texts compare by character code, so case counts and "10" sorts before "9". Neither is
    // read as a number here.
    if (a.kind == Value::Kind::Text && b.kind == Value::Kind::Text)
        return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
    // At least one side is a number from here on, so a text on the other side has to read as one:
    // 10 against "9" gives 1.
    double x = a.number, y = b.number;
    if ((a.kind == Value::Kind::Text && !TextAsNumber(a.text, &x)) ||
        (b.kind == Value::Kind::Text && !TextAsNumber(b.text, &y)))
        return 2;
    return x < y ? -1 : (x == y ? 0 : 1);
}

// Case-sensitive match of the whole text. After a mismatch the last % takes in one more character
// and matching resumes behind it. For "abcbd" and "%bd" the retries start at a, b, c and the
// second b, where bd fits. Earlier % signs need no retry, as the last one can absorb whatever they
// could.
bool Like(const wchar_t* text, const wchar_t* pattern)
{
    // Iterative matching with one backtrack point for the last '%'.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*text) {
        if (*pattern == L'%') {
            star = pattern++;
            resume = text;
        } else if (*pattern == L'_' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'%')
        ++pattern;
    return !*pattern;
}

}  // namespace

struct SqlQuery::Node {
    // The kind decides what children holds: two operands for Compare and Like; the tested value
    // and then the list for In; value, low and high for Between; one child for Not and IsNull; two
    // or more for Or and And. Column, Number and Text are leaves that Operand reads and Evaluate
    // does not.
    enum class Kind { Or, And, Not, Compare, In, Like, Between, IsNull, Column, Number, Text } kind;
    std::wstring op;  // comparison operator
    std::vector<std::unique_ptr<Node>> children;
    size_t column = 0;
    Value literal;

    explicit Node(Kind k) : kind(k) {}

    Value Operand(const std::vector<VARIANT>& values) const
    {
        // The index is not checked here; EvaluateExpression makes sure beforehand that there are
        // enough values.
        if (kind == Kind::Column)
            return FromVariant(values[column]);
        return literal;
    }

    bool Evaluate(const std::vector<VARIANT>& values) const
    {
        switch (kind) {
        case Kind::Or:
            // Stops at the first true child, as And stops at the first false one, so later
            // conditions are not evaluated.
            return std::any_of(children.begin(), children.end(), [&](const auto& c) { return c->Evaluate(values); });
        case Kind::And:
            return std::all_of(children.begin(), children.end(), [&](const auto& c) { return c->Evaluate(values); });
        case Kind::Not:
            return !children[0]->Evaluate(values);
        case Kind::Compare:
            return Compared(children[0]->Operand(values), children[1]->Operand(values));
        case Kind::In: {
            const Value value = children[0]->Operand(values);
            // The search starts behind child 0, which is the tested value itself. A Null value
            // equals no item, as Compare then gives 2.
            return std::any_of(children.begin() + 1, children.end(), [&](const std::unique_ptr<Node>& item) {
                return Compare(value, item->Operand(values)) == 0;
            });
        }
        case Kind::Like: {
            const Value text = children[0]->Operand(values);
            const Value pattern = children[1]->Operand(values);
            return text.kind == Value::Kind::Text && pattern.kind == Value::Kind::Text &&
                   Like(text.text.c_str(), pattern.text.c_str());
        }
        case Kind::Between: {
            const Value value = children[0]->Operand(values);
            const int low = Compare(value, children[1]->Operand(values));
            const int high = Compare(value, children[2]->Operand(values));
            // Compare's 2 for "does not compare" would pass low >= 0, so it is excluded by name;
            // high <= 0 already rules it out.
            return low >= 0 && low != 2 && high <= 0;
        }
        case Kind::IsNull:
            return children[0]->Operand(values).kind == Value::Kind::Null;
        default:
            return false;
        }
    }

    bool Compared(const Value& a, const Value& b) const
    {
        const int order = Compare(a, b);
        // This has to come before the operators: 2 would otherwise count as true for <>, > and >=.
        if (order == 2)
            return false;
        if (op == L"=")
            return order == 0;
        if (op == L"<>" || op == L"!=")
            return order != 0;
        if (op == L"<")
            return order < 0;
        if (op == L"<=")
            return order <= 0;
        if (op == L">")
            return order > 0;
        return order >= 0;
    }
};

namespace {

using NodePtr = std::unique_ptr<SqlQuery::Node>;
using Kind = SqlQuery::Node::Kind;

// Recursive descent with one method per precedence level: OR binds loosest, then AND, then NOT,
// then a single predicate. Each method consumes the tokens it recognises and throws SyntaxError
// where none fits. Columns are appended to the caller's vector, which must outlive the parser.
class Parser {
public:
    Parser(std::vector<Token> tokens, std::vector<std::wstring>* columns) : m_tokens(std::move(tokens)), m_columns(columns) {}

    NodePtr ParseWhole()
    {
        NodePtr root = ParseOr();
        // Anything left after a complete expression is an error, so "a = 1 b" is refused rather
        // than cut short.
        if (Peek().kind != TokenKind::End)
            throw SyntaxError{};
        return root;
    }

private:
    const Token& Peek() const { return m_tokens[m_position]; }
    // The returned reference points into m_tokens, which does not change after construction, so it
    // stays good after the position moves on.
    const Token& Take()
    {
        const Token& token = m_tokens[m_position];
        if (token.kind != TokenKind::End)
            ++m_position;
        return token;
    }
    bool TakeKeyword(const wchar_t* keyword)
    {
        if (!IsKeyword(Peek(), keyword))
            return false;
        ++m_position;
        return true;
    }
    bool TakeSymbol(const wchar_t* symbol)
    {
        if (Peek().kind != TokenKind::Symbol || Peek().text != symbol)
            return false;
        ++m_position;
        return true;
    }
    void ExpectSymbol(const wchar_t* symbol)
    {
        if (!TakeSymbol(symbol))
            throw SyntaxError{};
    }

    static NodePtr Binary(Kind kind, NodePtr left, NodePtr right)
    {
        auto node = std::make_unique<SqlQuery::Node>(kind);
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }
    static NodePtr Negated(NodePtr node, bool negate)
    {
        if (!negate)
            return node;
        auto result = std::make_unique<SqlQuery::Node>(Kind::Not);
        result->children.push_back(std::move(node));
        return result;
    }

    // Nesting deeper than this is refused rather than risking the stack on hostile clauses.
    static constexpr int c_maxDepth = 200;
    // Counts open ParseOr and NOT levels in one shared counter. The outermost ParseOr uses one, so
    // 199 nested parentheses pass and the 200th throws. A throwing constructor leaves the counter
    // raised, which does no harm because the whole parse ends there.
    struct DepthGuard {
        explicit DepthGuard(int* depth) : m_depth(depth)
        {
            if (++*m_depth > c_maxDepth)
                throw SyntaxError{};
        }
        ~DepthGuard() { --*m_depth; }
        int* m_depth;
    };

    NodePtr ParseOr()
    {
        DepthGuard guard(&m_depth);
        return ParseChain(Kind::Or, L"OR", &Parser::ParseAnd);
    }
    NodePtr ParseAnd() { return ParseChain(Kind::And, L"AND", &Parser::ParseNot); }

    // Operands joined by keyword as one node of kind (a lone operand as itself), so that a long
    // chain of conditions stays one level deep for evaluation and destruction.
    NodePtr ParseChain(Kind kind, const wchar_t* keyword, NodePtr (Parser::*parseOperand)())
    {
        NodePtr first = (this->*parseOperand)();
        if (!IsKeyword(Peek(), keyword))
            return first;
        auto node = std::make_unique<SqlQuery::Node>(kind);
        node->children.push_back(std::move(first));
        while (TakeKeyword(keyword))
            node->children.push_back((this->*parseOperand)());
        return node;
    }
    NodePtr ParseNot()
    {
        // Recursing into ParseNot allows NOT NOT a = 1; each NOT holds its guard until its operand
        // is parsed.
        if (TakeKeyword(L"NOT")) {
            DepthGuard guard(&m_depth);
            return Negated(ParseNot(), true);
        }
        return ParsePredicate();
    }

    NodePtr ParsePredicate()
    {
        // Parentheses group conditions, not operands: "(a) = 1" fails because a alone is no
        // condition.
        if (TakeSymbol(L"(")) {
            NodePtr inner = ParseOr();
            ExpectSymbol(L")");
            return inner;
        }
        NodePtr left = ParseOperand();
        if (TakeKeyword(L"IS")) {
            const bool negate = TakeKeyword(L"NOT");
            if (!TakeKeyword(L"NULL"))
                throw SyntaxError{};
            auto node = std::make_unique<SqlQuery::Node>(Kind::IsNull);
            node->children.push_back(std::move(left));
            return Negated(std::move(node), negate);
        }
        // A NOT behind the operand belongs to IN, LIKE or BETWEEN and wraps the finished node in a
        // Not node.
        const bool negate = TakeKeyword(L"NOT");
        if (TakeKeyword(L"IN")) {
            auto node = std::make_unique<SqlQuery::Node>(Kind::In);
            node->children.push_back(std::move(left));
            ExpectSymbol(L"(");
            // The list needs at least one item, since ParseOperand throws on an immediate closing
            // parenthesis.
            do
                node->children.push_back(ParseOperand());
            while (TakeSymbol(L","));
            ExpectSymbol(L")");
            return Negated(std::move(node), negate);
        }
        if (TakeKeyword(L"LIKE"))
            return Negated(Binary(Kind::Like, std::move(left), ParseOperand()), negate);
        if (TakeKeyword(L"BETWEEN")) {
            NodePtr node = Binary(Kind::Between, std::move(left), ParseOperand());
            // BETWEEN takes its own AND here, before ParseChain can see it. In "a BETWEEN 1 AND 5
            // AND b = 2" only the second AND joins conditions.
            if (!TakeKeyword(L"AND"))
                throw SyntaxError{};
            node->children.push_back(ParseOperand());
            return Negated(std::move(node), negate);
        }
        // No keyword form matched, so a comparison operator must follow, and "a NOT = 1" is
        // refused.
        if (negate || Peek().kind != TokenKind::Symbol)
            throw SyntaxError{};
        std::wstring op = Take().text;
        if (op == L"(" || op == L")" || op == L"," || op == L"-")
            throw SyntaxError{};
        NodePtr node = Binary(Kind::Compare, std::move(left), ParseOperand());
        node->op = std::move(op);
        return node;
    }

    NodePtr ParseOperand()
    {
        // The minus sign is a separate token and is allowed before a number only, so -5 works
        // while -a and -'5' throw.
        const bool minus = TakeSymbol(L"-");
        const Token& token = Take();
        if (token.kind == TokenKind::Number) {
            auto node = std::make_unique<SqlQuery::Node>(Kind::Number);
            node->literal.kind = Value::Kind::Number;
            node->literal.number = minus ? -token.number : token.number;
            return node;
        }
        if (minus)
            throw SyntaxError{};
        if (token.kind == TokenKind::Text) {
            auto node = std::make_unique<SqlQuery::Node>(Kind::Text);
            node->literal.kind = Value::Kind::Text;
            node->literal.text = token.text;
            return node;
        }
        // Reserved words cannot be columns. NULL is among them, so "a = NULL" is a syntax error
        // and IS NULL is the form to use.
        if (token.kind != TokenKind::Name || IsReserved(token))
            throw SyntaxError{};
        auto node = std::make_unique<SqlQuery::Node>(Kind::Column);
        node->column = ColumnIndex(token.text);
        return node;
    }

    static bool IsReserved(const Token& token)
    {
        static constexpr const wchar_t* reserved[] = {L"AND", L"OR", L"NOT", L"IN", L"LIKE", L"BETWEEN", L"IS", L"NULL"};
        return std::any_of(std::begin(reserved), std::end(reserved), [&](const wchar_t* k) { return IsKeyword(token, k); });
    }

    // A text may name many columns: they are looked up by hash, not by a walk of those before.
    size_t ColumnIndex(const std::wstring& name)
    {
        // The proposed index is the next free position, and it is kept only when the name is new.
        // Names match exactly here, so ID and id become two columns.
        const auto [found, added] = m_columnIndices.try_emplace(name, m_columns->size());
        if (added)
            m_columns->push_back(name);
        return found->second;
    }

    std::vector<Token> m_tokens;
    size_t m_position = 0;
    int m_depth = 0;
    std::vector<std::wstring>* m_columns;
    std::unordered_map<std::wstring, size_t> m_columnIndices;
};

}  // namespace

// Either a tree with its columns and the pending code results, or no tree, no columns and the
// syntax error code. A text without tokens is a syntax error, since a condition needs an operand.
SqlQuery::SqlQuery(const wchar_t* text)
{
    try {
        Parser parser(Tokenize(text ? text : L""), &m_columns);
        m_root = parser.ParseWhole();
        m_returnCode = c_returnColumnTypesPending;
    } catch (const SyntaxError&) {
        m_columns.clear();
        m_returnCode = c_returnSyntaxError;
    }
}

// Defined here because the header only declares Node, and unique_ptr needs the complete type to
// delete the tree.
SqlQuery::~SqlQuery() = default;

void SqlQuery::QueryExpressionColumns(std::vector<std::wstring>* columns) const
{
    *columns = m_columns;
}

void SqlQuery::SetColumnTypes(const std::vector<toviFieldType>& types)
{
    // Only the number of types counts; the types themselves are not looked at. A query without
    // columns, such as 1 = 1, still needs this call, with an empty list. A query that failed to
    // parse keeps its error code.
    if (m_root)
        m_returnCode = types.size() == m_columns.size() ? c_returnOK : c_returnColumnTypesPending;
}

bool SqlQuery::EvaluateExpression(const std::vector<VARIANT>& values) const
{
    // The size check protects the unchecked indexing in Operand. Surplus values are ignored.
    return IsValid() && values.size() >= m_columns.size() && m_root->Evaluate(values);
}
