/*
 * Splits a table of texts with varying delimiters and flags and compares both the iterated tokens
 * and the count with the expected list. A second test pins the string hash to fixed values.
 */
#include "platform/framework/DelimitedList.h"
#include "platform/framework/HashProc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::wstring> Tokens(const DelimitedList& list)
{
    std::vector<std::wstring> tokens;
    for (const String& token : list)
        tokens.push_back(token.str());
    return tokens;
}

TEST(DelimitedList, EachDelimiterCharacterSeparatesAndEmptyTokensAreSkipped)
{
    // The delimiters are a set of characters: with L"; " the text "1; 2 3;;  4" splits at
    // semicolons and at spaces alike. Null delimiters leave the text as one token.
    const struct {
        const wchar_t* text;
        const wchar_t* delimiters;
        bool trim;
        bool skipEmpty;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"a, b,,c", L",", true, true, {L"a", L"b", L"c"}},
        {L"1; 2 3;;  4", L"; ", true, true, {L"1", L"2", L"3", L"4"}},
        {L" a ,b", L",", false, true, {L" a ", L"b"}},
        {L"$, $$ ,  ", L",", true, true, {L"$", L"$$"}},
        {L"a,,b", L",", true, false, {L"a", L"", L"b"}},
        {L",,,", L",", true, true, {}},
        {L"", L",", true, true, {}},
        {nullptr, L",", true, true, {}},
        {L"a,b", nullptr, true, true, {L"a,b"}},
    };
    for (const auto& c : cases) {
        DelimitedList list(c.text, c.delimiters, c.trim, c.skipEmpty);
        EXPECT_EQ(Tokens(list), c.expected) << (c.text ? c.text : L"NULL");
        EXPECT_EQ(list.GetCount(), static_cast<LONG>(c.expected.size()));
    }
}

TEST(HashProc, IsFnv1aOverTheUtf32Bytes)
{
    // No byte is mixed in for empty or null text, so the result is the FNV-1a offset basis.
    EXPECT_EQ(HashProc(L""), 2166136261u);
    EXPECT_EQ(HashProc(nullptr), 2166136261u);
    // The character is hashed as the four bytes 61 00 00 00; the three zero bytes still multiply
    // the hash, so this differs from the one-byte FNV-1a of "a".
    EXPECT_EQ(HashProc(L"a"), 4125217764u);
    EXPECT_EQ(HashProc(L"/data/a.tif"), 3149590705u);
}

}  // namespace
