/*
 * Checks the String class through its public calls, mostly as tables of inputs with the exact
 * result expected for each. The searches share one convention: a position counted from 0, or -1
 * when nothing is found or the start is out of range. Null text runs through most of the tests and
 * has to behave like empty text, not fail. Each test builds its own strings; only the resource
 * test touches state outside them, a string table registered for a module, which it removes again
 * before it ends.
 */
#include "platform/framework/String.h"

#include <gtest/gtest.h>

namespace {
TEST(String, FormatReplacesTheContentWithWindowsRules)
{
    // Format replaces "old" and does not append to it. In a wide format string, %S takes a narrow
    // string under the Windows rules, so "n" is passed without the L prefix.
    String text = L"old";
    text.Format(L"%s_%s[%i] %S %lX", L"a", L"b", 3, "n", E_FAIL);
    EXPECT_EQ(text, L"a_b[3] n 80004005");
    text.Format(L"%d%%", 50);
    EXPECT_EQ(text.str(), L"50%");
}

TEST(String, FindAnswersThePositionOrMinusOne)
{
    // The underscores sit at 0 and 5 and the length is 7. Starting at 1 therefore finds the second
    // underscore, while starts of 7, 8 and -1 find nothing. Empty text matches at the start
    // position itself.
    const String text = L"_band_1";
    const struct {
        const wchar_t* what;
        int start;
        int expected;
    } cases[] = {{L"_", 0, 0}, {L"_", 1, 5}, {L"band", 0, 1}, {L"x", 0, -1}, {L"", 3, 3},
                 {L"1", 7, -1}, {L"_", 8, -1}, {L"_", -1, -1}, {nullptr, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(text.Find(c.what, c.start), c.expected) << (c.what ? c.what : L"NULL") << " from " << c.start;
}

TEST(String, CaseOperations)
{
    String text = L"Mercator \u00C9";
    EXPECT_EQ(text.CompareNoCase(L"MERCATOR \u00E9"), 0);
    // The space after "mercator" sorts before "z", so the longer string still compares as less.
    EXPECT_LT(text.CompareNoCase(L"mercatorz"), 0);
    EXPECT_GT(text.CompareNoCase(nullptr), 0);
    text.MakeLower();
    EXPECT_EQ(text, L"mercator \u00E9");
    text.MakeUpper();
    EXPECT_EQ(text, L"MERCATOR \u00C9");
}

TEST(String, ConstructionAndAppending)
{
    EXPECT_TRUE(String(nullptr).IsEmpty());
    EXPECT_EQ(String(L"abcdef", 3), L"abc");
    EXPECT_EQ(String(nullptr, 3), L"");
    String text(std::wstring(L"a"));
    text += L"b";
    text += nullptr;
    EXPECT_EQ(text.GetLength(), 2u);
    EXPECT_STREQ(static_cast<const wchar_t*>(text), L"ab");
    text = nullptr;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(text == nullptr);
}

TEST(String, LoadStringWReadsTheModuleTableAndKeepsTheContentWhenMissing)
{
    static const ResourceString table[] = {{2605, L"Slope"}};
    static char moduleToken;
    // The module handle is just the address of a static variable, a unique key for the table; no
    // real module is loaded.
    HMODULE module = reinterpret_cast<HMODULE>(&moduleToken);
    TOVIRegisterStringTable(module, table, 1);
    String text = L"unchanged";
    EXPECT_FALSE(text.LoadStringW(module, 9999));
    EXPECT_EQ(text, L"unchanged");
    EXPECT_TRUE(text.LoadStringW(module, 2605));
    EXPECT_EQ(text, L"Slope");
    TOVIUnregisterStringTable(module);
    // The ID that loaded a moment ago fails once the table is unregistered, so lookups depend on
    // the registration.
    EXPECT_FALSE(text.LoadStringW(module, 2605));
}
TEST(String, SearchesIgnoringCaseAndForWholeWords)
{
    // SIGMA0 occurs at 3 and at 13; starting the search at 10 skips the first one.
    const String text = L"S1_SIGMA0_VV SIGMA0 Mercator";
    EXPECT_EQ(text.FindNoCase(L"mercator"), 20);
    EXPECT_EQ(text.FindNoCase(L"sigma0", 10), 13);
    EXPECT_EQ(text.FindNoCase(L"x"), -1);
    EXPECT_EQ(text.FindNoCase(nullptr), -1);
    // An underscore counts as part of a word, so the SIGMA0 inside S1_SIGMA0_VV is passed over for
    // the one at 13. Parentheses end a word, which is why BETA0 is found at 1.
    const struct {
        const wchar_t* text;
        const wchar_t* word;
        int expected;
    } words[] = {{L"S1_SIGMA0_VV SIGMA0", L"SIGMA0", 13}, {L"SIGMA0X", L"SIGMA0", -1},
                 {L"SIGMA0", L"SIGMA0", 0},               {L"(BETA0)", L"BETA0", 1},
                 {L"GAMMA", L"", -1},                     {L"GAMMA", nullptr, -1}};
    for (const auto& c : words)
        EXPECT_EQ(String(c.text).FindWholeWord(c.word), c.expected) << c.text;
}

TEST(String, TailAndNumber)
{
    EXPECT_EQ(String(L"_band").GetTail(1), L"band");
    EXPECT_EQ(String(L"ab").GetTail(0), L"ab");
    EXPECT_EQ(String(L"ab").GetTail(5), L"");
    EXPECT_EQ(String(L"ab").GetTail(-1), L"ab");
    EXPECT_EQ(String(L" 2.5e1 m").AsDouble(), 25.0);
    EXPECT_EQ(String(L"x").AsDouble(), 0.0);
}

TEST(String, AsDoubleReadsOnlyDecimalNumbers)
{
    // The C library's strtod would accept nan, inf and hexadecimal, but here "0x10" stops after
    // its first 0. An exponent without digits is dropped, so "2e" is 2, and trailing text is
    // ignored, so "3.e-1x" is 0.3.
    const struct {
        const wchar_t* text;
        double expected;
    } cases[] = {
        {L"nan", 0.0},  {L"inf", 0.0},    {L"-infinity", 0.0}, {L"0x10", 0.0}, {L"0x1p3", 0.0},
        {L"1e3", 1000}, {L"-.5e+1", -5}, {L"2e", 2.0},        {L"3.e-1x", 0.3}, {L"+", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).AsDouble(), c.expected) << c.text;
}
}  // namespace
