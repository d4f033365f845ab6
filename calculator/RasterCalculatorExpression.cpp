// The calculator's language: the operator table, the sanitizer and the conversion of a text into
// tokens in reverse Polish order.
#include "calculator/RasterCalculator.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cwctype>
#include <locale>
#include <sstream>
#include <unordered_set>

namespace {

using Token = RasterCalculator::OperatorToken;
using X = RasterCalculator::OperatorXtensions;

// Turns an expression text into tokens in reverse Polish order. Sanitize sets aside the literals
// with an exponent, spaces the text out with regular-expression passes, decides which minuses are
// unary and puts the literals back. Construct then reads the blank-separated pieces with a stack
// of waiting operators, taking precedence and associativity from the table that InitOperators
// builds. Depth and Operations measure the result before it is accepted, and ValueToken::Get later
// resolves an operand token against the variable map.
constexpr LONG c_extension = -9999;

Token Op(const wchar_t* name, LONG code, int operands, int precedence, RasterCalculator::OperatorAssoc assoc)
{
    return Token(name, code, nullptr, operands, true, precedence, assoc);
}

// Precedence -1 and AssocNone keep a function out of the precedence comparison in Construct: its
// closing parenthesis sends it to the output.
Token Fn(const wchar_t* name, LONG code, int operands) { return Token(name, code, nullptr, operands, false, -1, RasterCalculator::AssocNone); }

// The extension entries share one code, so what tells them apart is the generator, not the code.
Token Ext(const wchar_t* name, RasterCalculator::Generator generator, int operands)
{
    return Token(name, c_extension, std::move(generator), operands, false, -1, RasterCalculator::AssocNone);
}

// Whether the whole text reads as a number in the classic notation. Words such as nan and inf do
// not, so inputs may carry those names.
bool ReadNumber(const std::wstring& text, double* value)
{
    // The extraction below skips leading white space, so it has to be refused here for the whole
    // text to count.
    if (text.empty() || std::iswspace(text.front()))
        return false;
    std::wistringstream stream(text);
    stream.imbue(std::locale::classic());
    double number = 0.0;
    stream >> number;
    // Anything left after the number disqualifies the text: "2x" stops at the x and is no number.
    if (stream.fail() || stream.peek() != std::char_traits<wchar_t>::eof())
        return false;
    if (value)
        *value = number;
    return true;
}

// One copy of the text, not a shift of its tail per match: a text of many minuses stays linear.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    std::wstring result;
    result.reserve(text.size());
    size_t last = 0;
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, last)) {
        result.append(text, last, at - last).append(to);
        last = at + from.size();
    }
    // A match moves last past its end, so zero means there was none and the text stays as it is.
    if (last == 0)
        return;
    text = std::move(result.append(text, last, std::wstring::npos));
}

std::wstring JoinedWithBlanks(const std::vector<std::wstring>& pieces)
{
    std::wstring joined;
    for (const std::wstring& piece : pieces)
        (joined.empty() ? joined : joined.append(1, L' ')).append(piece);
    return joined;
}

// Splits at the blank character only, so tabs and line breaks must have become blanks before.
// Empty pieces are dropped, which makes a run of blanks count as one.
std::vector<std::wstring> SplitAtBlanks(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    std::wistringstream stream(text);
    std::wstring piece;
    while (std::getline(stream, piece, L' '))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

// One rewriting step; the steps run in the order of their list, each on the result of the one
// before.
struct Pass {
    boost::wregex pattern;
    std::wstring format;
};

// The passes that put every token between blanks, compiled once.
const std::vector<Pass>& SpacingPasses()
{
    static const std::vector<Pass> passes = [] {
        auto perl = boost::regex_constants::perl;
        std::vector<Pass> made;
        auto add = [&](const wchar_t* pattern, const wchar_t* format) {
            made.push_back({boost::wregex(pattern, perl), format});
        };
        // Operators of two characters come first and become placeholders without any character of
        // the single-symbol pass below. Otherwise "<=" would end up as "<" and "=" in two pieces.
        add(L"==", L" __eQl__ ");
        add(L"!=", L" __!eQl__ ");
        add(L"<>", L" __!eQl__ ");
        add(L"<=", L" __lTeQ__ ");
        add(L">=", L" __gTeQ__ ");
        add(L"&&", L" __aNd__ ");
        add(L"\\|\\|", L" __oR__ ");
        add(L"\\*\\*", L" __pOw__ ");
        add(L"(?<sym>[+\\-*/^()|&=<>~,])", L" $+{sym} ");
        add(L"(?<num>(^|[ \t])([-+]?(\\d+\\.\\d*|\\.\\d+|\\d+\\.\\d+))($|[^+-.]))", L" $+{num} ");
        // Turns tabs and line breaks into blanks too, which SplitAtBlanks relies on.
        add(L"\\s+", L" ");
        return made;
    }();
    return passes;
}

// Number literals with an exponent (1.5e-3, 2E4): set aside before the passes split them at
// their sign or letter, and put back as one token afterwards.
const boost::wregex& ExponentLiteral()
{
    // Atomic: a long run of digits is read once, not split every way before the "e" is missed.
    static const boost::wregex pattern(L"(?<![\\w.])(?>\\d+(?:\\.\\d*)?|\\.\\d+)[eE][-+]?\\d+(?![\\w.])",
                                       boost::regex_constants::perl);
    // The look-behind refuses a start after a letter, digit, underscore or point, so an input
    // named A1e5 stays whole. The look-ahead does the same at the end, so nothing is taken out of
    // 1e5x.
    return pattern;
}

// Literals set aside stand in the text as a prefix and their index. The prefix is one the text
// does not hold, so nothing the user wrote reads as a literal set aside.
class SetAsideLiterals {
public:
    explicit SetAsideLiterals(const std::wstring& text) : m_prefix(L"__nUm")
    {
        // A text that already holds "__nUm" gets the prefix "__nUm_", and so on until the prefix
        // is absent. The object must therefore be made from the same text that Take rewrites.
        while (text.find(m_prefix) != std::wstring::npos)
            m_prefix += L'_';
    }

    std::wstring Take(const std::wstring& text)
    {
        std::wstring result;
        auto last = text.begin();
        for (boost::wsregex_iterator it(text.begin(), text.end(), ExponentLiteral()), end; it != end; ++it) {
            result.append(last, (*it)[0].first);
            // The number in the placeholder is the literal's index in m_literals, so it has to be
            // written before the push: "2*1.5e-3" becomes "2* __nUm0__ " and index 0 holds
            // "1.5e-3".
            result.append(L" ").append(m_prefix).append(std::to_wstring(m_literals.size())).append(L"__ ");
            m_literals.push_back(it->str());
            last = (*it)[0].second;
        }
        return result.append(last, text.end());
    }

    // The literal piece stands for, NULL when it stands for none.
    const std::wstring* Find(const std::wstring& piece) const
    {
        // Counts the characters between the prefix and the closing "__", zero for a piece too
        // short to have any. "__nUm12__" has 9 characters, less 5 and 2, which leaves 2 digits and
        // index 12. The limit of 18 digits keeps the index from overflowing 64 bits.
        const size_t digits = piece.size() - std::min(piece.size(), m_prefix.size() + 2);
        if (digits == 0 || digits > 18 || piece.compare(0, m_prefix.size(), m_prefix) != 0 ||
            piece.compare(piece.size() - 2, 2, L"__") != 0)
            return nullptr;
        size_t index = 0;
        for (wchar_t c : piece.substr(m_prefix.size(), digits)) {
            if (c < L'0' || c > L'9')
                return nullptr;
            index = index * 10 + static_cast<size_t>(c - L'0');
        }
        return index < m_literals.size() ? &m_literals[index] : nullptr;
    }

private:
    std::wstring m_prefix;
    std::vector<std::wstring> m_literals;
};

// A minus is a subtraction after an operand (an input name, a number, a literal set aside or a
// closing parenthesis) and a unary minus everywhere else.
std::wstring MarkMinuses(const std::wstring& text, const std::unordered_set<std::wstring>& names,
                         const SetAsideLiterals& literals)
{
    auto isOperand = [&](const std::wstring& piece) {
        return piece == L")" || ReadNumber(piece, nullptr) || names.count(piece) || literals.Find(piece);
    };
    std::vector<std::wstring> pieces = SplitAtBlanks(text);
    // Runs from left to right, so the piece before has its final form already. In A - - B the
    // first minus follows an operand and becomes "-"; the second follows that "-" and becomes
    // "u-". A minus at the start has no piece before it and is unary.
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i] == L"__mInUs__")
            pieces[i] = i > 0 && isOperand(pieces[i - 1]) ? L"-" : L"u-";
    return JoinedWithBlanks(pieces);
}

}  // namespace

bool RasterCalculator::WStringLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // Compares lowered characters, so Con and CON are the same key of the table.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::towlower(x) < std::towlower(y);
    });
}

// NULL means that the name is neither an operator nor a function; Construct uses this as its test
// for both, and for a parenthesis on its stack.
const RasterCalculator::OperatorToken* RasterCalculator::Operators::Find(const std::wstring& name) const
{
    auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

RasterCalculator::Operators RasterCalculator::InitOperators()
{
    Operators table;
    // A higher precedence binds tighter: A + B * C multiplies first because 12 is above 11, and A
    // & B == C compares first because 8 is above 7. Spellings with the same code, such as "!=" and
    // "<>" or "**" and pow, stand for the same operation. The operand count steers Depth, so it
    // must match what the operation takes.
    const Token entries[] = {
        Op(L"u-", 45, 1, 14, AssocRight), Op(L"%", 44, 2, 12, AssocLeft), Op(L"**", 5, 2, 13, AssocRight),
        Op(L"*", 3, 2, 12, AssocLeft), Op(L"/", 23, 2, 12, AssocLeft), Op(L"+", 1, 2, 11, AssocLeft),
        Op(L"-", 2, 2, 11, AssocLeft), Op(L"&", 17, 2, 7, AssocLeft), Op(L"^", 20, 2, 6, AssocLeft),
        Op(L"|", 19, 2, 5, AssocLeft), Op(L"==", 24, 2, 8, AssocLeft), Op(L"<", 33, 2, 9, AssocLeft),
        Op(L">", 28, 2, 9, AssocLeft), Op(L"<=", 34, 2, 9, AssocLeft), Op(L">=", 29, 2, 9, AssocLeft),
        Op(L"!=", 46, 2, 8, AssocLeft), Op(L"<>", 46, 2, 8, AssocLeft), Op(L"&&", 17, 2, 4, AssocLeft),
        Op(L"||", 19, 2, 3, AssocLeft), Op(L"!", 18, 1, 14, AssocRight), Op(L"~", 18, 1, 14, AssocRight),
        Fn(L"abs", 10, 1), Fn(L"exp", 25, 1), Fn(L"exp10", 26, 1), Fn(L"exp2", 27, 1), Fn(L"float", 32, 1),
        Fn(L"int", 30, 1), Fn(L"ln", 35, 1), Fn(L"log10", 36, 1), Fn(L"log2", 37, 1), Fn(L"pow", 5, 2),
        Fn(L"rounddown", 48, 1), Fn(L"roundup", 49, 1), Fn(L"sqr", 53, 1), Fn(L"square", 53, 1),
        Fn(L"sqrt", 4, 1), Fn(L"squareroot", 4, 1), Fn(L"acos", 6, 1),
        // acosh and atanh have codes of their own: computing cosh and tanh for them would give
        // plainly wrong values.
        Fn(L"acosh", 62, 1), Fn(L"asin", 7, 1), Fn(L"asinh", 60, 1), Fn(L"atan", 8, 1), Fn(L"atan2", 61, 2),
        Fn(L"atanh", 63, 1), Fn(L"cos", 21, 1), Fn(L"cosh", 22, 1), Fn(L"sin", 51, 1), Fn(L"sinh", 52, 1),
        Fn(L"tan", 56, 1), Fn(L"tanh", 57, 1), Fn(L"isnull", 31, 1), Fn(L"setnull", 50, 2), Fn(L"con", 78, 3),
        Fn(L"min", 70, 2), Fn(L"max", 67, 2),
        Ext(L"aspect", X::AspectFxGenImpl, 1), Ext(L"slope", X::SlopeFxGenImpl, 2),
        Ext(L"curv_std", X::CurvatureStdFxGenImpl, 2), Ext(L"curv_prof", X::CurvatureProfileFxGenImpl, 2),
        Ext(L"curv_plan", X::CurvaturePlanarFxGenImpl, 2), Ext(L"focal_min", X::FocalStatsMinFxGenImpl, 3),
        Ext(L"focal_max", X::FocalStatsMaxFxGenImpl, 3), Ext(L"focal_mean", X::FocalStatsMeanFxGenImpl, 3),
        Ext(L"focal_std", X::FocalStatsStdDevFxGenImpl, 3),
    };
    for (const Token& entry : entries)
        table.Add(entry);
    return table;
}

// Filled during static initialization, whose order across source files the language leaves open,
// so no static initializer elsewhere may parse an expression.
const RasterCalculator::Operators RasterCalculator::s_OPERATORS = RasterCalculator::InitOperators();

int RasterCalculator::RPNExpression::Sanitize(std::wstring& text, const std::vector<std::wstring>& names)
{
    // Must come before the passes and the minus step: the minus inside 1.5e-3 would otherwise be
    // taken for an operator.
    SetAsideLiterals literals(text);
    text = literals.Take(text);
    for (const Pass& pass : SpacingPasses())
        text = boost::regex_replace(text, pass.pattern, pass.format, boost::format_perl);
    TrimWhiteSpace(text);
    // The temporary word marks a minus not yet decided. MarkMinuses turns each one into "-" or
    // "u-", which is why the list of restored placeholders below has no entry for it.
    ReplaceAll(text, L"-", L"__mInUs__");
    text = MarkMinuses(text, std::unordered_set<std::wstring>(names.begin(), names.end()), literals);
    const std::pair<const wchar_t*, const wchar_t*> restored[] = {
        {L"__eQl__", L"=="}, {L"__!eQl__", L"!="}, {L"__lTeQ__", L"<="}, {L"__gTeQ__", L">="},
        {L"__aNd__", L"&&"}, {L"__oR__", L"||"},   {L"__pOw__", L"**"},
    };
    for (const auto& [placeholder, text2] : restored)
        ReplaceAll(text, placeholder, text2);
    // The literals go back last, when no step looks for minuses any more. "A*-1.5e-3" thus ends as
    // "A * u- 1.5e-3".
    std::vector<std::wstring> pieces = SplitAtBlanks(text);
    for (std::wstring& piece : pieces)
        if (const std::wstring* literal = literals.Find(piece))
            piece = *literal;
    text = JoinedWithBlanks(pieces);
    return 0;
}

HRESULT RasterCalculator::RPNExpression::Construct(std::wstring& expression, const std::vector<std::wstring>& names)
{
    // Lets the object be used again. A failed call can leave some tokens behind, so they count
    // only after S_OK.
    m_tokens.clear();
    try {
        Sanitize(expression, names);
    } catch (const boost::regex_error&) {
        return E_INVALIDARG;
    } catch (const std::runtime_error&) {
        // The regular-expression engine gives up on texts too complex for it.
        return E_INVALIDARG;
    }
    const std::unordered_set<std::wstring> inputs(names.begin(), names.end());
    std::vector<std::wstring> stack;
    // Appends a copy of the table's entry, so the token has the table's spelling whatever letter
    // case was written. It answers false for a parenthesis, which has no entry, and leaves the
    // stack to the caller.
    auto popInto = [&](const std::wstring& text) {
        const OperatorToken* entry = s_OPERATORS.Find(text);
        if (!entry)
            return false;
        m_tokens.push_back(entry->Clone());
        return true;
    };
    for (const std::wstring& piece : SplitAtBlanks(expression)) {
        // The table is asked before the inputs, so an input that shares a name with an entry, in
        // any letter case, would never be reached.
        if (const OperatorToken* entry = s_OPERATORS.Find(piece)) {
            // A function pops nothing and waits on the stack for its parenthesis.
            while (!stack.empty() && entry->Assoc() != AssocNone) {
                const OperatorToken* top = s_OPERATORS.Find(stack.back());
                // An opening parenthesis has no entry and shields the operators below it.
                if (!top)
                    break;
                // Equal precedence pops for left association only: A - B - C gives A B - C -,
                // while A ** B ** C gives A B C ** **. The unary operators have the highest
                // precedence and associate to the right, so they never pop anything.
                const bool pops = entry->Assoc() == AssocLeft ? entry->Precedence() <= top->Precedence()
                                                              : entry->Precedence() < top->Precedence();
                if (!pops)
                    break;
                popInto(stack.back());
                stack.pop_back();
            }
            stack.push_back(piece);
        } else if (piece == L"(") {
            stack.push_back(piece);
        } else if (piece == L")" || piece == L",") {
            // Both end an operand, so the operators waiting since the opening parenthesis go out.
            // A comma leaves that parenthesis in place for the next operand.
            while (!stack.empty() && stack.back() != L"(") {
                popInto(stack.back());
                stack.pop_back();
            }
            if (piece == L",")
                continue;
            // A closing parenthesis without its opening one.
            if (stack.empty())
                return E_INVALIDARG;
            stack.pop_back();
            // A function name right below the parenthesis goes out now, after its operands: Con(A
            // > 0, A, -B) gives A 0 > A B u- con.
            const OperatorToken* function = stack.empty() ? nullptr : s_OPERATORS.Find(stack.back());
            if (function && !function->IsOperator()) {
                popInto(stack.back());
                stack.pop_back();
            }
        } else {
            std::wstring text = piece;
            if (ReadNumber(piece, nullptr)) {
                // A unary minus waiting on top is folded into the literal, so -2 becomes one
                // operand and costs no operation. This agrees with the precedences, since u- binds
                // tighter than **: -2 ** 2 is the square of -2 either way. In -(2) the parenthesis
                // is on top, and the minus stays an operation.
                if (!stack.empty() && stack.back() == L"u-") {
                    text = L"-" + piece;
                    stack.pop_back();
                }
            } else if (!inputs.count(piece)) {
                return E_INVALIDARG;
            }
            m_tokens.push_back(std::make_unique<ValueToken>(text));
        }
    }
    // An opening parenthesis still on the stack was never closed, and popInto refuses it.
    for (; !stack.empty(); stack.pop_back())
        if (!popInto(stack.back()))
            return E_INVALIDARG;
    // The limits are checked here, on the tokens alone, before Evaluate builds any node.
    return Depth() <= c_maximumDepth && Operations() <= c_maximumOperations ? S_OK : E_INVALIDARG;
}

size_t RasterCalculator::RPNExpression::Operations() const
{
    return static_cast<size_t>(std::count_if(m_tokens.begin(), m_tokens.end(), [](const auto& token) {
        return dynamic_cast<const IOperation*>(token.get()) != nullptr;
    }));
}

// Plays the evaluation through with depths in place of values: an operand pushes 0, and an
// operation replaces its operands by one more than the deepest of them. In Con(A > 0, A, -B) * 2
// the comparison and the minus have depth 1, con has 2 and the product 3.
size_t RasterCalculator::RPNExpression::Depth() const
{
    std::vector<size_t> depths;
    size_t deepest = 0;
    for (const auto& token : m_tokens) {
        auto* operation = dynamic_cast<const IOperation*>(token.get());
        const auto count = operation ? static_cast<size_t>(operation->NumberOfOperands()) : 0;
        // Missing operands are the evaluation's to report.
        if (depths.size() < count)
            break;
        size_t depth = 0;
        for (size_t i = 0; i < count; ++i, depths.pop_back())
            depth = std::max(depth, depths.back() + 1);
        depths.push_back(depth);
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

std::vector<std::wstring> RasterCalculator::RPNExpression::Texts() const
{
    std::vector<std::wstring> texts;
    for (const auto& token : m_tokens)
        texts.push_back(token->ToString());
    return texts;
}

void RasterCalculator::TrimWhiteSpace(std::wstring& text)
{
    auto blank = [](wchar_t c) { return std::iswspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    // base() of the reverse search points just past the last character that is not white space. In
    // a blank text the first erase has removed everything and this one removes nothing.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
}

bool RasterCalculator::IsEngineName(const std::wstring& name)
{
    // ReadNumber accepts a sign, so "-2" is refused as well; Construct makes just such a text when
    // it folds a minus into a literal.
    return (name.size() > 1 && name.front() == L'{' && name.back() == L'}') || ReadNumber(name, nullptr);
}

HRESULT RasterCalculator::ValueToken::Get(VariableMap& variables, std::wstring* name) const
{
    // The key is the text as written, so every use of 2 shares one Scalar, while 2 and 2.0 get one
    // each. An input's name is found here and needs no number.
    if (!variables.count(m_text)) {
        double number = 0.0;
        if (!ReadNumber(m_text, &number))
            return E_FAIL;
        ComPtr<IUnknown> scalar;
        const HRESULT hr = GetValueAsObject(Variant(number), &scalar);
        if (FAILED(hr))
            return hr;
        variables.emplace(m_text, Variant(scalar.Get()));
    }
    *name = m_text;
    return S_OK;
}
