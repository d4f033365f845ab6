/*
 * Checks the owning wrapper around BSTR: construction from wide and UTF-8 text, copies that hold
 * their own allocation, and ownership passing through operator& and Detach. The tests read the
 * wrapper back through its conversions to BSTR and to wide text.
 */
#include "platform/framework/BString.h"

#include <gtest/gtest.h>

namespace {
TEST(BString, ConstructsFromWideAndUtf8Text)
{
    BString wide(L"wide");
    EXPECT_STREQ(wide, L"wide");
    EXPECT_EQ(wide.Length(), 4u);
    // In UTF-8 the é takes two bytes, so these five bytes decode to four characters.
    BString narrow("caf\xC3\xA9 extra", 5);  // only the first five bytes
    EXPECT_STREQ(narrow, L"caf\u00E9");
    EXPECT_EQ(static_cast<BSTR>(BString(nullptr)), nullptr);
    EXPECT_EQ(static_cast<BSTR>(BString(static_cast<const char*>(nullptr), 3)), nullptr);
}

TEST(BString, CopiesAreIndependent)
{
    BString original(L"text");
    BString copy(original);
    EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(original));
    EXPECT_STREQ(copy, L"text");
    copy = String(L"from String");
    EXPECT_STREQ(copy, L"from String");
    copy = original;
    EXPECT_STREQ(copy, L"text");
    // Self-assignment has to keep the text; freeing the old string before copying would read freed
    // memory.
    copy = copy;
    EXPECT_STREQ(copy, L"text");
    copy = static_cast<const wchar_t*>(copy) + 1;  // from its own text
    EXPECT_STREQ(copy, L"ext");
}

TEST(BString, AddressFreesFirstAndDetachHandsOver)
{
    BString text(L"first");
    BSTR* slot = &text;  // the sanitizer build reports a leak if "first" is not freed
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(L"second");
    EXPECT_STREQ(text, L"second");
    // After Detach the caller owns the string, hence the SysFreeString below.
    BSTR detached = text.Detach();
    EXPECT_EQ(static_cast<BSTR>(text), nullptr);
    EXPECT_STREQ(detached, L"second");
    SysFreeString(detached);
}
}  // namespace
