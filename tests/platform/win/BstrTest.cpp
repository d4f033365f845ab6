/*
 * Checks BSTR allocation, length and reallocation where wchar_t has four bytes. A BSTR points at
 * its first character, with its byte length stored just in front, and the tests compare that
 * prefix with what the length functions report. Null counts as an empty string throughout.
 */
#include "platform/win/oleauto.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
ULONG Prefix(BSTR bstr)
{
    ULONG prefix;
    // Copies the prefix out bytewise instead of reading it through a cast pointer.
    std::memcpy(&prefix, reinterpret_cast<char*>(bstr) - sizeof prefix, sizeof prefix);
    return prefix;
}

TEST(Bstr, PrefixHoldsTheByteLengthOfFourByteCharacters)
{
    BSTR text = SysAllocString(L"abc");
    EXPECT_EQ(Prefix(text), 12u);
    EXPECT_EQ(SysStringByteLen(text), 12u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[3], L'\0');
    SysFreeString(text);

    BSTR embedded = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[2], L'b');
    SysFreeString(embedded);

    BSTR zeros = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    // Searches five characters, the four requested and the terminator.
    EXPECT_EQ(std::wmemchr(zeros, L'\0', 5), zeros);
    SysFreeString(zeros);
}

TEST(Bstr, ByteLengthsNeedNotBeWholeCharacters)
{
    BSTR bytes = SysAllocStringByteLen("abcde", 5);
    EXPECT_EQ(SysStringByteLen(bytes), 5u);
    // Whole characters are counted, so 5 / 4 gives 1.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "abcde", 5), 0);
    EXPECT_EQ(std::wcslen(bytes), 2u);  // a terminator follows the partial character
    SysFreeString(bytes);
}

TEST(Bstr, NullIsAnEmptyString)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ReallocationMayReadFromTheOldString)
{
    BSTR text = SysAllocString(L"abcdef");
    // The source lies inside the string being replaced, so it must be copied before the old block
    // is released.
    ASSERT_TRUE(SysReAllocString(&text, text + 2));
    EXPECT_STREQ(text, L"cdef");
    ASSERT_TRUE(SysReAllocStringLen(&text, text, 2));
    EXPECT_STREQ(text, L"cd");
    EXPECT_EQ(SysStringLen(text), 2u);
    ASSERT_TRUE(SysReAllocString(&text, nullptr));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
}
}  // namespace
