/*
 * Checks the text layer under the Windows API names: UTF-8 to wide conversion and back, the code
 * page functions with their length and error rules, case folding, and lenient number parsing. The
 * expectations rely on a wchar_t that holds a whole code point, so U+1F600 is one character and
 * not a surrogate pair.
 */
#include "platform/win/winbase.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {
TEST(Utf8, DecodesValidTextAndReplacesEachBadSequence)
{
    // std::string and not a char pointer, so that the last row can carry an embedded zero.
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"plain", L"plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xC3", L"a\uFFFD"},                     // truncated
        {"\xC0\xAF", L"\uFFFD\uFFFD"},             // overlong
        {"\xED\xA0\x80z", L"\uFFFDz"},             // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},           // beyond U+10FFFF
        {"\xE2\x82x", L"\uFFFDx"},                 // a missing continuation byte
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
}

TEST(Utf8, EncodesScalarValuesAndReplacesOthers)
{
    EXPECT_EQ(WideToUtf8(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), -1};
    EXPECT_EQ(WideToUtf8(invalid, 4), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // A null pointer gives empty text even though the length says 3.
    EXPECT_EQ(WideToUtf8(nullptr, 3), "");
}

TEST(CodePages, MeasureConvertAndReportShortBuffers)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);  // the terminator counts
    wchar_t wide[3];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, wide, 3), 3);
    EXPECT_STREQ(wide, L"h\u00E9");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 4, wide, 3), 0);
    EXPECT_EQ(GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    char narrow[8];
    // Starts as TRUE so that the call must really write FALSE.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", 1, narrow, 8, nullptr, &usedDefault), 2);
    EXPECT_FALSE(usedDefault);
    const wchar_t lone[] = {static_cast<wchar_t>(0xDC00), 0};
    // The lone surrogate becomes U+FFFD, three bytes in UTF-8, and the terminator makes four.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, nullptr, &usedDefault), 4);
    EXPECT_TRUE(usedDefault);
}

TEST(WideCase, FoldsAllOfUnicodeWhateverTheProcessLocale)
{
    EXPECT_EQ(_wcsicmp(L"\u00C9COLE", L"\u00E9cole"), 0);
    EXPECT_LT(_wcsicmp(L"apple", L"Banana"), 0);
    EXPECT_GT(_wcsicmp(L"abc", L"AB"), 0);
    // The first six letters match apart from case; the seventh, X against y, decides the next
    // line.
    EXPECT_EQ(_wcsnicmp(L"RasterX", L"rastery", 6), 0);
    EXPECT_NE(_wcsnicmp(L"RasterX", L"rastery", 7), 0);
    EXPECT_EQ(_stricmp("Slope", "SLOPE"), 0);
    // The sharp s stays as it is, because its capital form would need two letters and the
    // conversion works in place.
    wchar_t text[] = L"Stra\u00DFe \u0391\u03b2";
    EXPECT_STREQ(_wcsupr(text), L"STRA\u00DFE \u0391\u0392");
    EXPECT_STREQ(_wcslwr(text), L"stra\u00DFe \u03b1\u03b2");
}

TEST(WideNumbers, ParseNeutrallyAndSaturate)
{
    EXPECT_DOUBLE_EQ(_wtof(L" 2.5e1xyz"), 25.0);
    EXPECT_EQ(_wtof(nullptr), 0.0);
    EXPECT_EQ(_wtoi(L"-42abc"), -42);
    EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
    EXPECT_EQ(_wtoi(L"-99999999999"), INT_MIN);
}
}  // namespace
