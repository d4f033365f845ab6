/*
 * Converts GUIDs to text and back, generates new ones, and looks up ProgIDs in the registry. The
 * sample GUID is written in lower case while its expected text is in upper case, so a conversion
 * that merely kept the input's case would fail. Failing calls are given outputs with a non-null
 * value first, which shows that they're cleared. The ProgID tests reset the registry before and
 * after, as they write their own class keys.
 */
#include "platform/win/combase.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

constexpr GUID kSample = GuidFromText("01d1412f-eb0f-4cfb-b9e5-f248be838131");
constexpr wchar_t kSampleText[] = L"{01D1412F-EB0F-4CFB-B9E5-F248BE838131}";

TEST(GuidText, IsBracedUpperCaseAndParsesBackInAnyCase)
{
    // 32 digits, 4 dashes and 2 braces make 38 characters, and the terminator makes 39. The
    // returned count includes it, so a buffer of 38 is one too short and gives 0.
    wchar_t text[39];
    EXPECT_EQ(39, StringFromGUID2(kSample, text, 39));
    EXPECT_STREQ(kSampleText, text);
    EXPECT_EQ(0, StringFromGUID2(kSample, text, 38));
    EXPECT_EQ(kSampleText, GuidToText(kSample));

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(S_OK, StringFromCLSID(kSample, &allocated));
    EXPECT_STREQ(kSampleText, allocated);
    // StringFromCLSID allocates the text, and the caller frees it with CoTaskMemFree.
    CoTaskMemFree(allocated);

    for (const wchar_t* form : {kSampleText, L"{01d1412f-eb0f-4cfb-b9e5-f248be838131}"}) {
        CLSID clsid{};
        EXPECT_EQ(S_OK, CLSIDFromString(form, &clsid));
        EXPECT_EQ(kSample, clsid);
        IID iid{};
        EXPECT_EQ(S_OK, IIDFromString(form, &iid));
        EXPECT_EQ(kSample, iid);
    }
}

TEST(GuidText, MalformedTextsAreRefused)
{
    const wchar_t* malformed[] = {
        L"",
        L"01D1412F-EB0F-4CFB-B9E5-F248BE838131",     // no braces
        L"{01D1412F-EB0F-4CFB-B9E5-F248BE83813}",    // a digit short
        L"{01D1412F-EB0F-4CFB-B9E5-F248BE8381312}",  // a digit long
        L"{01D1412F-EB0F-4CFB-B9E5-F248BE838131}x",  // trailing text
        L" {01D1412F-EB0F-4CFB-B9E5-F248BE838131}",  // leading space
        L"{01D1412F-EB0F-4CFB-B9E5F248BE838131-}",   // dash misplaced
        L"{01D1412G-EB0F-4CFB-B9E5-F248BE838131}",   // not hexadecimal
        L"{+1D1412F-EB0F-4CFB-B9E5-F248BE838131}",
        L"{01D1412F-EB0F-4CFB-B9E5-F248BE838131",    // unclosed
    };
    for (const wchar_t* text : malformed) {
        // Starts as a valid GUID, so a parser that fails halfway must still reset the result to
        // GUID_NULL.
        CLSID clsid = kSample;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(text, &clsid)) << text;
        EXPECT_EQ(GUID_NULL, clsid);
    }
    CLSID clsid;
    EXPECT_EQ(E_INVALIDARG, CLSIDFromString(nullptr, &clsid));
    EXPECT_EQ(E_POINTER, CLSIDFromString(kSampleText, nullptr));
}

TEST(GuidText, NewGuidsAreRandomVersion4)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 100; ++i) {
        GUID guid;
        ASSERT_EQ(S_OK, CoCreateGuid(&guid));
        // The top four bits of Data3 hold the version, 4 for random GUIDs. The top two bits of
        // Data4[0] hold the variant, binary 10, so the masked byte is 0x80.
        EXPECT_EQ(0x4000, guid.Data3 & 0xF000);
        EXPECT_EQ(0x80, guid.Data4[0] & 0xC0);
        seen.insert(GuidToText(guid));
    }
    // A set drops duplicates, so a size of 100 means that no GUID came up twice.
    EXPECT_EQ(100u, seen.size());
    EXPECT_EQ(E_INVALIDARG, CoCreateGuid(nullptr));
}

class ProgIDs : public ::testing::Test {
protected:
    void SetUp() override { TOVIRegistryReset(); }
    void TearDown() override { TOVIRegistryReset(); }
    // Creates the key, with its parents, and writes its unnamed default value. The size is in
    // bytes and counts the terminator.
    static void SetDefault(const std::wstring& path, const std::wstring& text)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, path.c_str(), &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
        RegCloseKey(key);
    }
};

TEST_F(ProgIDs, AreReadFromTheClassKeysBothWays)
{
    // The two directions are separate entries, and neither is derived from the other: the class
    // key names the ProgID, and the ProgID's key names the class.
    SetDefault(L"CLSID\\" + GuidToText(kSample) + L"\\ProgID", L"lib.Thing.1");
    SetDefault(L"lib.Thing.1\\CLSID", kSampleText);

    LPOLESTR progID = nullptr;
    ASSERT_EQ(S_OK, ProgIDFromCLSID(kSample, &progID));
    EXPECT_STREQ(L"lib.Thing.1", progID);
    CoTaskMemFree(progID);
    CLSID clsid{};
    // Registry key names ignore case, so a ProgID in different case finds the same key.
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"LIB.thing.1", &clsid));
    EXPECT_EQ(kSample, clsid);
}

TEST_F(ProgIDs, MissingEntriesAreReported)
{
    SetDefault(L"lib.Broken\\CLSID", L"{not a guid}");
    SetDefault(L"lib\\Nested\\CLSID", kSampleText);  // a path, not a ProgID
    SetDefault(L"CLSID\\" + GuidToText(kSample) + L"\\ProgID", L"");

    // A non-null starting value that is never dereferenced; the failing call has to replace it
    // with null.
    LPOLESTR progID = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(kSample, &progID));  // empty text
    EXPECT_EQ(nullptr, progID);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(GUID_NULL, &progID));
    EXPECT_EQ(E_POINTER, ProgIDFromCLSID(kSample, nullptr));

    // Covers a missing key, a key whose text is no GUID, an empty name, and a name with a
    // backslash. The last one would find a valid entry if it were simply joined into a key path,
    // so it has to be refused beforehand.
    for (const wchar_t* name : {L"lib.Missing", L"lib.Broken", L"", L"lib\\Nested"}) {
        CLSID clsid = kSample;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(name, &clsid)) << name;
        EXPECT_EQ(GUID_NULL, clsid);
    }
}

}  // namespace
