// Text utilities of the expression readers: infix arithmetic to postfix form, the operator test,
// and a whole token read as a number.
//
// The infix grammar: operands are numbers (digits with an optional fraction and exponent, as
// "2", "0.5", "1e-3") and names (a letter, then letters, digits and "_", as "B4"); the binary
// operators "+", "-" (lowest), "*" and "/" associate to the left; a "-" where an operand is due is
// the unary minus, written "_" in the postfix form and binding tighter than every binary
// operator ("-B1 * 2" is (-B1) * 2, "B1 * -2" is B1 * (-2)); a "+" there is dropped; parentheses
// group. Blanks separate nothing but are allowed anywhere between tokens.
#pragma once

#include "platform/win/oleauto.h"

// *postfix: a new BSTR holding infix in postfix form, its tokens separated by single blanks,
// operands in the order of the infix text and names unchanged. E_INVALIDARG, with *postfix NULL,
// for a text that is empty or not of the grammar (a character outside it, two operands or two
// binary operators in a row, an operator without its operand, parentheses that do not pair);
// E_POINTER for NULL pointers.
TOVI_PLATFORM_API HRESULT ConvertToPostfix(LPCWSTR infix, BSTR* postfix);

// *isOperator non-zero when c is one of the operator characters of the postfix form: "+", "-",
// "*", "/" and "_".
TOVI_PLATFORM_API HRESULT IsOperator(char c, short* isOperator);

// The number a whole text spells (blanks around it allowed, the neutral locale's "." as the
// decimal point); false, with *value unchanged, when the text is NULL, empty or holds anything
// else.
TOVI_PLATFORM_API bool StringToValue(LPCWSTR text, double* value);
