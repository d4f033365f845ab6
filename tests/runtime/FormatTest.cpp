/*
 * Checks printf-style SFormat and numbered-insert SFormatM by their resulting text; a null format
 * gives an empty string from both.
 */
#include "runtime/Format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Text(const String& text) { return text.c_str(); }

TEST(Format, SFormatUsesWindowsDirectives)
{
    // Here %s takes wide text, as in the wide Windows functions; standard wprintf would read it as
    // narrow.
    EXPECT_EQ(Text(SFormat(L"%s_%s", L"band", L"one")), L"band_one");
    EXPECT_EQ(Text(SFormat(L"%s[%i]", L"values", 3)), L"values[3]");
    EXPECT_TRUE(SFormat(nullptr).IsEmpty());
}

TEST(Format, SFormatMTakesNumberedInserts)
{
    EXPECT_EQ(Text(SFormatM(L"%2 before %1", L"one", L"two")), L"two before one");
    EXPECT_EQ(Text(SFormatM(L"plain")), L"plain");
    EXPECT_TRUE(SFormatM(nullptr).IsEmpty());
    EXPECT_TRUE(SFormatM(L"").IsEmpty());
}

}  // namespace
