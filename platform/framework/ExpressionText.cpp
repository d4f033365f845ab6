/*
 * Turns infix arithmetic into postfix text in one pass from left to right, tells whether a
 * character is a postfix operator, and parses a token as a number. Convert copies operands to the
 * output as it meets them and holds operators and open parentheses on a stack until their place is
 * known. One flag, operandDue, carries most of the grammar: it tells a sign from a binary operator
 * and catches tokens that stand in the wrong place. For example "-B1 * 2" becomes "B1 _ 2 *".
 */
#include "platform/framework/ExpressionText.h"

#include "platform/win/Locales.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Cannot clash with the input: a name has to start with a letter, so a "_" standing alone in the
// infix text is rejected by Convert.
constexpr wchar_t c_unaryMinus = L'_';

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// ASCII ranges instead of iswalpha keep the grammar the same under every locale.
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsBinary(wchar_t c) { return c == L'+' || c == L'-' || c == L'*' || c == L'/'; }

int Precedence(wchar_t op)
{
    switch (op) {
    case L'+':
    case L'-': return 1;
    case L'*':
    case L'/': return 2;
    default: return 3;  // the unary minus
    }
}

// The end of the number that starts at begin: digits with an optional fraction, then an optional
// exponent; begin itself when no digit is there.
size_t NumberEnd(const std::wstring& text, size_t begin)
{
    size_t i = begin, digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == L'.')
        for (++i; i < text.size() && IsDigit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return begin;
    // The exponent is taken only when a digit follows it. In "2e" the number ends after "2", and
    // Convert then rejects the "e" as a second operand; "1e-3" is taken whole.
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-'))
            ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

size_t NameEnd(const std::wstring& text, size_t begin)
{
    size_t i = begin + 1;
    while (i < text.size() && (IsLetter(text[i]) || IsDigit(text[i]) || text[i] == L'_'))
        ++i;
    return i;
}

// The shunting-yard conversion; false for a text outside the grammar. The operator stack is an
// explicit list, so deep nesting costs memory, not the call stack.
bool Convert(const std::wstring& text, std::wstring* out)
{
    std::vector<wchar_t> operators;
    // True at the start, after "(" and after an operator; false after an operand or ")".
    bool operandDue = true;
    auto emit = [&](const std::wstring& token) {
        if (!out->empty())
            out->push_back(L' ');
        out->append(token);
    };
    for (size_t i = 0; i < text.size();) {
        const wchar_t c = text[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (IsDigit(c) || c == L'.' || IsLetter(c)) {
            const size_t end = IsLetter(c) ? NameEnd(text, i) : NumberEnd(text, i);
            // NumberEnd gives back its start for a lone ".", which is how end == i arises.
            if (!operandDue || end == i)
                return false;
            emit(text.substr(i, end - i));
            operandDue = false;
            i = end;
            continue;
        }
        ++i;
        if (c == L'(') {
            if (!operandDue)
                return false;
            operators.push_back(c);
        } else if (c == L')') {
            // Rejects "()" as well as "(2 +)", since both still wait for an operand.
            if (operandDue)
                return false;
            while (!operators.empty() && operators.back() != L'(') {
                emit(std::wstring(1, operators.back()));
                operators.pop_back();
            }
            if (operators.empty())
                return false;
            operators.pop_back();
        } else if (IsBinary(c) && operandDue) {
            // A sign where an operand is due: the unary minus (right-associative), or nothing.
            if (c == L'-')
                operators.push_back(c_unaryMinus);
            else if (c != L'+')
                return false;
        } else if (IsBinary(c)) {
            // The test for "(" has to come first, because Precedence would give it 3 and pop it.
            // The >= makes equal operators group to the left: "8 - 3 - 2" gives "8 3 - 2 -".
            while (!operators.empty() && operators.back() != L'(' && Precedence(operators.back()) >= Precedence(c)) {
                emit(std::wstring(1, operators.back()));
                operators.pop_back();
            }
            operators.push_back(c);
            operandDue = true;
        } else {
            return false;
        }
    }
    if (operandDue)
        return false;
    // What is left goes out from the top down; a "(" found here was never closed.
    for (; !operators.empty(); operators.pop_back()) {
        if (operators.back() == L'(')
            return false;
        emit(std::wstring(1, operators.back()));
    }
    return true;
}

}  // namespace

HRESULT ConvertToPostfix(LPCWSTR infix, BSTR* postfix)
{
    if (!infix || !postfix)
        return E_POINTER;
    *postfix = nullptr;
    try {
        // A local text, so what Convert wrote before it failed is dropped and *postfix stays NULL.
        std::wstring converted;
        if (!Convert(infix, &converted))
            return E_INVALIDARG;
        *postfix = SysAllocString(converted.c_str());
        return *postfix ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT IsOperator(char c, short* isOperator)
{
    if (!isOperator)
        return E_POINTER;
    *isOperator = c == '+' || c == '-' || c == '*' || c == '/' || c == '_';
    return S_OK;
}

bool StringToValue(LPCWSTR text, double* value)
{
    if (!text || !value)
        return false;
    while (IsBlank(*text))
        ++text;
    if (!*text)
        return false;
    wchar_t* end = nullptr;
    const double parsed = wcstod_l(text, &end, tovi_locale::Neutral());
    if (end == text)
        return false;
    // Anything but blanks behind the number fails the whole text, so "12 x" is no value.
    while (IsBlank(*end))
        ++end;
    if (*end)
        return false;
    *value = parsed;
    return true;
}
