// The infix-to-postfix converter and the whole-token number reader: one table of texts and what
// they become, one of texts they refuse.
#include "platform/framework/ExpressionText.h"

#include "platform/framework/BString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Conversion {
    const wchar_t* infix;
    const wchar_t* postfix;
};

// Turns each row of the table below into a test of its own, so a failing row does not hide the
// others.
class PostfixOf : public testing::TestWithParam<Conversion> {};

TEST_P(PostfixOf, KeepsOperandOrderAndPrecedence)
{
    BString postfix;
    ASSERT_EQ(S_OK, ConvertToPostfix(GetParam().infix, &postfix));
    EXPECT_EQ(std::wstring(GetParam().postfix), std::wstring(postfix));
}

// The sign minus is written as "_" to keep it apart from subtraction: in "B1 * -2" the minus
// follows an operator, so the result is "B1 2 _ *". A sign plus vanishes. Equal precedence groups
// from the left, so "B1 - B2 - B3" subtracts B2 first. Operands keep their spelling, and 1.5e-1
// stays one token despite its minus.
INSTANTIATE_TEST_SUITE_P(
    Table, PostfixOf,
    testing::Values(Conversion{L"(B4 - B3) / (B4 + B3)", L"B4 B3 - B4 B3 + /"},
                    Conversion{L"B1 * -2", L"B1 2 _ *"}, Conversion{L"-B1", L"B1 _"},
                    Conversion{L"-B1 * 2", L"B1 _ 2 *"}, Conversion{L"--B1", L"B1 _ _"},
                    Conversion{L"+B1", L"B1"}, Conversion{L"B1 - B2 - B3", L"B1 B2 - B3 -"},
                    Conversion{L"B1 + B2 * B3", L"B1 B2 B3 * +"},
                    Conversion{L"((B1))+(((b2*(B3-1.5e-1))))", L"B1 b2 B3 1.5e-1 - * +"},
                    Conversion{L"  .5\t*B10 ", L".5 B10 *"}, Conversion{L"B2/-(B1)", L"B2 B1 _ /"}));

TEST(ConvertToPostfix, RefusesTextsOutsideTheGrammar)
{
    for (const wchar_t* infix : {L"", L"   ", L"B1 B2", L"B1 +", L"* B1", L"B1 + * B2", L"(B1", L"B1)", L"()",
                                 L"B1 % 2", L"B1 ^ 2", L"B1 (B2)", L"2 B1", L".", L"B1 + é", L"B1 * / 2"}) {
        BString postfix;
        EXPECT_EQ(E_INVALIDARG, ConvertToPostfix(infix, &postfix)) << std::wstring(infix);
        // A refused text must leave no partial result behind.
        EXPECT_EQ(nullptr, static_cast<BSTR>(postfix));
    }
    BSTR out = nullptr;
    EXPECT_EQ(E_POINTER, ConvertToPostfix(nullptr, &out));
    EXPECT_EQ(E_POINTER, ConvertToPostfix(L"B1", nullptr));
}

TEST(ConvertToPostfix, DeepNestingCostsNoCallStack)
{
    // One stack frame per parenthesis would be 200000 frames deep here, enough to overflow a usual
    // call stack.
    const std::wstring deep = std::wstring(200000, L'(') + L"B1" + std::wstring(200000, L')');
    BString postfix;
    ASSERT_EQ(S_OK, ConvertToPostfix(deep.c_str(), &postfix));
    EXPECT_EQ(std::wstring(L"B1"), std::wstring(postfix));
}

TEST(StringToValue, ReadsWholeTokensOnly)
{
    double value = 7;
    // Blanks around the number are accepted; the blank inside "4 5" below is not.
    EXPECT_TRUE(StringToValue(L" 4.9 ", &value));
    EXPECT_EQ(4.9, value);
    EXPECT_TRUE(StringToValue(L"-1e3", &value));
    EXPECT_EQ(-1000, value);
    for (const wchar_t* text : {L"", L" ", L"4x", L"x4", L"4 5", L"4,5"}) {
        // 7 is reset before each text to show that a refusal does not write to the output.
        value = 7;
        EXPECT_FALSE(StringToValue(text, &value)) << std::wstring(text);
        EXPECT_EQ(7, value);
    }
    EXPECT_FALSE(StringToValue(nullptr, &value));
    short isOperator = 0;
    for (char c : {'+', '-', '*', '/', '_'}) {
        EXPECT_EQ(S_OK, IsOperator(c, &isOperator));
        EXPECT_NE(0, isOperator) << c;
    }
    // The loop left isOperator nonzero, so the 0 checked next must have been written by this call.
    IsOperator('B', &isOperator);
    EXPECT_EQ(0, isOperator);
}

}  // namespace
