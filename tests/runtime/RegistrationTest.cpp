/*
 * Checks COM class registration by running the registration routines and reading the resulting
 * keys back through the registry API. Table-driven calls such as RegisterComponents, the full
 * server registration and single-class helpers such as SimpleRegister are all compared with the
 * expected key tree, mostly through ExpectText. The registry and the current installation are
 * state shared by the whole process, so the fixture resets the registry around each test and
 * clears the installation afterwards. The last tests cover the rewriting of product paths for an
 * installation and the text form of GUIDs.
 */
#include "runtime/Registration.h"

#include "platform/win/combase.h"
#include "runtime/Unknown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr CATID c_testCategory = GuidFromText("5B1E0C22-7D3A-4F61-8E4B-2C9D1A7F3E01");

// A missing key leaves these defaults. The text is filled for REG_SZ values alone, while bytes is
// the raw size, terminating null included.
struct RegistryValue {
    bool found = false;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    std::wstring text;
};

RegistryValue ReadValue(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    RegistryValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    // A value larger than this buffer makes the query fail and so reads as not found.
    std::vector<BYTE> data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    value.found = RegQueryValueExW(key, name, nullptr, &value.type, data.data(), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    value.bytes = size;
    // The size counts bytes with the terminating null, so 40 bytes at 4 per character give 40 / 4
    // - 1 = 9 characters. The lower bound keeps the subtraction from wrapping around on an empty
    // value.
    if (value.found && value.type == REG_SZ && size >= sizeof(wchar_t))
        value.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t) - 1);
    return value;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A missing key and a key without subkeys both give an empty list; use KeyExists where the
// difference matters.
std::vector<std::wstring> SubKeys(HKEY root, const std::wstring& path)
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // The call reads the buffer's capacity from size and overwrites it with the name's length,
        // so it must be set again for each index.
        DWORD size = 256;
        if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidToText(clsid); }

// The expected server path is taken from the running module, so the checks don't depend on where
// the test binary lies.
std::wstring ModulePath()
{
    wchar_t path[4096];
    GetModuleFileNameW(g_hInstance, path, 4096);
    return path;
}

void ExpectText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    SCOPED_TRACE(testing::Message() << WideToUtf8(path) << " [" << (name ? WideToUtf8(name) : "") << "]");
    const RegistryValue value = ReadValue(root, path, name);
    // A missing value ends this helper but not the calling test, which goes on to its next check.
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, REG_SZ);
    EXPECT_EQ(value.text, text);
    // The stored size includes the terminating null and counts four bytes per character, not the
    // two of Windows.
    EXPECT_EQ(value.bytes, (text.size() + 1) * 4);
}

class RegistrationTest : public testing::Test {
protected:
    void SetUp() override { TOVIRegistryReset(); }
    void TearDown() override
    {
        TOVIRegistryReset();
        // An installation left set would redirect product paths in later tests.
        TOVISxS::SetCurrentInstallation({});
    }
};

}  // namespace

TEST_F(RegistrationTest, RegistersEachClassWithItsProgIDsServerAndCategories)
{
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);

    struct Case {
        const wchar_t* name;
        const CLSID& clsid;
        bool rasterFunction;
    };
    const Case cases[] = {
        {L"RasterInfo", CLSID_RasterInfo, false},
        {L"SlopeFunction", CLSID_SlopeFunction, true},
        {L"ContrastBrightnessFunction", CLSID_ContrastBrightnessFunction, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        // For RasterInfo the two names are toviVelloset.RasterInfo and toviVelloset.RasterInfo.1.
        // The class key's own value and VersionIndependentProgID hold the first, its ProgID subkey
        // the second. Both names lead back to the class through a CLSID subkey, and CurVer leads
        // from the first to the second.
        const std::wstring progID = std::wstring(L"toviVelloset.") + c.name;
        const std::wstring versioned = progID + L".1";
        const std::wstring classKey = ClassKey(c.clsid);
        const std::wstring clsidText = GuidToText(c.clsid);
        ExpectText(HKEY_CLASSES_ROOT, classKey, nullptr, progID);
        ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, ModulePath());
        ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\VersionIndependentProgID", nullptr, progID);
        ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, versioned);
        ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\TypeLib", nullptr, GuidToText(LIBID_toviVelloset));
        ExpectText(HKEY_CLASSES_ROOT, progID, nullptr, progID);
        ExpectText(HKEY_CLASSES_ROOT, progID + L"\\CLSID", nullptr, clsidText);
        ExpectText(HKEY_CLASSES_ROOT, progID + L"\\CurVer", nullptr, versioned);
        ExpectText(HKEY_CLASSES_ROOT, versioned, nullptr, progID);
        ExpectText(HKEY_CLASSES_ROOT, versioned + L"\\CLSID", nullptr, clsidText);

        const std::wstring categories = classKey + L"\\Implemented Categories\\";
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, categories + GuidToText(CATID_Programmable)));
        // Comparing with the flag also proves that RasterInfo, which is no raster function, stays
        // out of that category.
        EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, categories + GuidToText(CATID_RasterFunctions)), c.rasterFunction);
    }
    // The literal size checks the result apart from the formula in ExpectText: "Apartment" has 9
    // characters, and (9 + 1) * 4 = 40.
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo) + L"\\InprocServer32", L"ThreadingModel").bytes,
              40u);
}

TEST_F(RegistrationTest, AProgIDSpeltUnlikeItsClassNameResolvesUnderBothSpellings)
{
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);
    for (const wchar_t* progID :
         {L"toviVelloset.PythonAdaptorFunctionArguments", L"toviVelloset.PythonAdaptorFunctionArguments.1",
          L"toviVelloset.PythonAdapterFunctionArguments", L"toviVelloset.PythonAdapterFunctionArguments.1"}) {
        // Cleared for each spelling so that the class found for the previous one can't make a
        // failed lookup look right.
        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(CLSIDFromProgID(progID, &clsid), S_OK) << WideToUtf8(progID);
        EXPECT_EQ(clsid, CLSID_PythonAdapterFunctionArguments) << WideToUtf8(progID);
    }
    // All four names lead to the class, but the class key itself records just the Adapter
    // spelling.
    const std::wstring classKey = ClassKey(CLSID_PythonAdapterFunctionArguments);
    ExpectText(HKEY_CLASSES_ROOT, classKey, nullptr, L"toviVelloset.PythonAdapterFunctionArguments");
    ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\VersionIndependentProgID", nullptr,
               L"toviVelloset.PythonAdapterFunctionArguments");
    ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, L"toviVelloset.PythonAdapterFunctionArguments.1");

    ASSERT_EQ(AfUnregisterServer(), S_OK);
    // One key of each spelling is looked up, so unregistering has to remove both sets of names.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"toviVelloset.PythonAdaptorFunctionArguments"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"toviVelloset.PythonAdapterFunctionArguments.1"));
}

TEST_F(RegistrationTest, AClassWhoseModulePathIsUnknownIsNotRegisteredButItsClassKeyIsWritten)
{
    const HINSTANCE module = g_hInstance;
    g_hInstance = reinterpret_cast<HINSTANCE>(0x1000);  // a handle of no loaded module
    const BOOL registered =
        SimpleRegister(L"toviVelloset.RasterInfo", CLSID_RasterInfo, ThreadingModelApartment, CLSCTX_INPROC_SERVER);
    // Restored before the checks because the handle is a global that other code and later tests
    // read.
    g_hInstance = module;
    EXPECT_EQ(registered, FALSE);
    // The failure comes after the class key was written and doesn't undo it; the server subkey is
    // what stays missing.
    ExpectText(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo), nullptr, L"toviVelloset.RasterInfo");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo) + L"\\InprocServer32"));
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesTheSameTree)
{
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);
    // Comparing dumps taken from the root also catches a stray key that no check by name would
    // look for.
    const std::wstring first = TOVIRegistryDump(HKEY_CLASSES_ROOT, L"");
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);
    EXPECT_EQ(TOVIRegistryDump(HKEY_CLASSES_ROOT, L""), first);
}

TEST_F(RegistrationTest, UnregisteringRemovesEveryKeyOfEveryClass)
{
    ASSERT_EQ(AfRegisterServer(LIBID_toviVelloset, L"toviVelloset"), S_OK);
    ASSERT_EQ(AfUnregisterServer(), S_OK);
    // The shared CLSID container stays behind, empty. As nothing else is left at the root, the
    // ProgID keys are gone as well.
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, L""), std::vector<std::wstring>{L"CLSID"});
    EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT, L"CLSID").empty());

    // A class that is not registered counts as removed.
    EXPECT_EQ(UnregisterUnknown(L"RasterInfo", CLSID_RasterInfo), TRUE);
    EXPECT_EQ(AfUnregisterServer(), S_OK);
}

TEST_F(RegistrationTest, RemovingAClassWhoseProgIDKeyIsGoneFails)
{
    // The empty entry closes the table, which is passed without a count.
    const ComponentEntry table[] = {
        {&CLSID_RasterInfo, L"RasterInfo", nullptr, {}, 0, nullptr, ThreadingModelApartment, 0},
        {},
    };
    ASSERT_EQ(RegisterComponents(table, LIBID_toviVelloset, L"toviVelloset"), S_OK);
    // The first call removes the ProgID key and the second fails because it is gone. The class key
    // still exists, so unregistering the class meets the same failure and reports SELFREG_E_CLASS,
    // unlike a class that isn't registered at all, which counts as removed.
    EXPECT_EQ(DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT, L"toviVelloset.RasterInfo"), TRUE);
    EXPECT_EQ(DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT, L"toviVelloset.RasterInfo"), FALSE);
    EXPECT_EQ(UnregisterComponents(table), SELFREG_E_CLASS);
}

TEST_F(RegistrationTest, TableWalkDefinesCategoriesAndErrorLookupServices)
{
    // The first entry is a class that implements the test category and names CLSID_Scalar as its
    // error lookup service. The second carries the category's own id and a last field of 1, and it
    // defines the category, with its name as the description.
    const ComponentEntry table[] = {
        {&CLSID_RasterInfo, L"RasterInfo", nullptr, {&c_testCategory}, 0, &CLSID_Scalar, ThreadingModelFree, 0},
        {&c_testCategory, L"Test functions", nullptr, {&c_testCategory}, 0, nullptr, ThreadingModelApartment, 1},
        {},
    };
    const std::wstring category = L"Component Categories\\" + GuidToText(c_testCategory);
    const std::wstring classKey = ClassKey(CLSID_RasterInfo);
    ASSERT_EQ(RegisterComponents(table, LIBID_toviVelloset, L"toviVelloset"), S_OK);
    ExpectText(HKEY_CLASSES_ROOT, category, L"409", L"Test functions");
    // CLSID_Scalar isn't registered in this test and the table gives no description, so the
    // default text is written.
    ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\ExtendedErrors\\" + GuidToText(CLSID_Scalar), nullptr,
               L"Error Lookup Service");
    ExpectText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", L"Free");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, classKey + L"\\Implemented Categories\\" + GuidToText(c_testCategory)));

    ASSERT_EQ(UnregisterComponents(table), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, category));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
}

TEST_F(RegistrationTest, ErrorLookupServiceIsDescribedByTextProgIDOrDefault)
{
    const ComponentEntry scalar[] = {
        {&CLSID_Scalar, L"Scalar", nullptr, {}, 0, nullptr, ThreadingModelApartment, 0},
        {},
    };
    // Scalar must be registered first, because the second case below takes its description from
    // Scalar's ProgID.
    ASSERT_EQ(RegisterComponents(scalar, LIBID_toviVelloset, L"toviVelloset"), S_OK);
    struct Case {
        const CLSID& els;
        const wchar_t* description;
        const wchar_t* expected;
    };
    // A given text comes first, then the service's versioned ProgID, then the default, which
    // RasterInfos gets because it isn't registered. The first two cases write the same key, so the
    // second also shows that a new description replaces the old one.
    const Case cases[] = {
        {CLSID_Scalar, L"Checks scalars", L"Checks scalars"},
        {CLSID_Scalar, nullptr, L"toviVelloset.Scalar.1"},
        {CLSID_RasterInfos, nullptr, L"Error Lookup Service"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RegisterELSWithCLSID(CLSID_RasterInfo, c.els, c.description), TRUE);
        ExpectText(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo) + L"\\ExtendedErrors\\" + GuidToText(c.els), nullptr,
                   c.expected);
    }
}

TEST_F(RegistrationTest, SimpleRegisterWritesServerKeyAndThreadingModel)
{
    struct Case {
        ThreadingModel model;
        tagCLSCTX context;
        const wchar_t* serverKey;  // NULL: refused, nothing written
        const wchar_t* modelText;
        DWORD modelBytes;
    };
    // The sizes are (4 + 1) * 4 = 20 for "Free" and "Both" and (9 + 1) * 4 = 40 for "Apartment".
    // The last two rows hold a model outside the three known ones and a context without a server
    // key.
    const Case cases[] = {
        {ThreadingModelFree, CLSCTX_INPROC_SERVER, L"InprocServer32", L"Free", 20},
        {ThreadingModelBoth, CLSCTX_LOCAL_SERVER, L"LocalServer32", L"Both", 20},
        {ThreadingModelApartment, CLSCTX_INPROC_HANDLER, L"InprocHandler32", L"Apartment", 40},
        {static_cast<ThreadingModel>(3), CLSCTX_INPROC_SERVER, nullptr, nullptr, 0},
        {ThreadingModelFree, CLSCTX_REMOTE_SERVER, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Without this reset the class key of an earlier row would still be there when a refused
        // row checks that nothing was written.
        TOVIRegistryReset();
        const BOOL registered = SimpleRegister(L"toviVelloset.RasterInfo", CLSID_RasterInfo, c.model, c.context);
        EXPECT_EQ(registered, c.serverKey ? TRUE : FALSE);
        if (!c.serverKey) {
            // A bad model or context is refused before the first write, whereas an unknown module
            // path is noticed after the class key exists.
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo)));
            continue;
        }
        const std::wstring server = ClassKey(CLSID_RasterInfo) + L"\\" + c.serverKey;
        ExpectText(HKEY_CLASSES_ROOT, ClassKey(CLSID_RasterInfo), nullptr, L"toviVelloset.RasterInfo");
        ExpectText(HKEY_CLASSES_ROOT, server, nullptr, ModulePath());
        ExpectText(HKEY_CLASSES_ROOT, server, L"ThreadingModel", c.modelText);
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, server, L"ThreadingModel").bytes, c.modelBytes);
    }
}

TEST_F(RegistrationTest, CategoryDescriptionIsCutTo127Characters)
{
    // An overlong description is shortened and still succeeds; 127 characters and the terminating
    // null fill the 128 that CATEGORYINFO has for it.
    const std::wstring description(200, L'd');
    ASSERT_EQ(CreateComponentCategory(c_testCategory, description.c_str()), S_OK);
    ExpectText(HKEY_CLASSES_ROOT, L"Component Categories\\" + GuidToText(c_testCategory), L"409",
               description.substr(0, 127));
    const CATID* categories[] = {&c_testCategory};
    EXPECT_EQ(DeleteComponentCategories(1, categories), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Component Categories\\" + GuidToText(c_testCategory)));
}

TEST_F(RegistrationTest, VersionedPathsGoUnderTheCurrentInstallation)
{
    struct Case {
        const wchar_t* product;
        const wchar_t* path;
        const wchar_t* expected;
        bool rewritten;
    };
    // The installation name goes in right after the TOVI part, which is matched without regard to
    // case. A path that already has it, or that lies outside TOVI, is copied unchanged and gives
    // false. With an empty name nothing is inserted, yet the result is true.
    const Case cases[] = {
        {L"In", L"SOFTWARE\\TOVI\\Foo", L"SOFTWARE\\TOVI\\Inst\\Foo", true},
        {L"In", L"\\Software\\Tovi\\Foo", L"\\Software\\Tovi\\Inst\\Foo", true},
        {L"In", L"SOFTWARE\\TOVI\\Inst\\Foo", L"SOFTWARE\\TOVI\\Inst\\Foo", false},
        {L"In", L"CLSID\\{C012229B-6FD7-4610-9130-002A588BF177}", L"CLSID\\{C012229B-6FD7-4610-9130-002A588BF177}",
         false},
        {L"", L"SOFTWARE\\TOVI\\Foo", L"SOFTWARE\\TOVI\\Foo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        // The name is made by joining both parts: "In" and "st" give "Inst".
        TOVISxS::SetCurrentInstallation({c.product, *c.product ? L"st" : L""});
        wchar_t out[256];
        EXPECT_EQ(GetVersionedRegKeyW(c.path, out, 256), c.rewritten);
        EXPECT_STREQ(out, c.expected);
    }

    // A short buffer gets a cut, terminated path and the result stays true: ten characters hold
    // the nine of "SOFTWARE\" and the null.
    wchar_t small[10];
    EXPECT_TRUE(GetVersionedRegKeyW(L"SOFTWARE\\TOVI\\Foo", small, 10));
    EXPECT_STREQ(small, L"SOFTWARE\\");
    // A null path gives false and empties the buffer, which still held the previous result.
    EXPECT_FALSE(GetVersionedRegKeyW(nullptr, small, 10));
    EXPECT_STREQ(small, L"");
}

TEST_F(RegistrationTest, VersionedKeysFallBackFromTheMachineToTheUserHive)
{
    TOVISxS::SetCurrentInstallation({L"Inst", L""});
    HKEY key = nullptr;
    // The key is created under the user hive alone, with the installation name already in its
    // path. The open below asks for the machine hive without that name, so it succeeds through
    // both the rewriting and the fallback.
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\TOVI\\Inst\\Foo", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(TOVI_RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOVI\\Foo", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(TOVI_RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Deleting follows the same rewriting and fallback: the call names the machine hive, but the
    // key under the user hive disappears.
    EXPECT_EQ(DeleteKeyAndSubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOVI\\Foo"), TRUE);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\TOVI\\Inst\\Foo"));
}

TEST_F(RegistrationTest, GuidTextIsBracedUpperCase)
{
    char text[39];
    // The text has 32 digits, 4 hyphens and 2 braces, 38 characters in all. The returned count
    // leaves out the null, so a buffer of 39 is the smallest that works and 38 gives 0.
    EXPECT_EQ(StringFromGuidA(CLSID_RelativePathManager, text, 39), 38);
    EXPECT_STREQ(text, "{C012229B-6FD7-4610-9130-002A588BF177}");
    EXPECT_EQ(StringFromGuidA(CLSID_RelativePathManager, text, 38), 0);
}
