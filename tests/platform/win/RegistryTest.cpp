/*
 * Exercises the registry functions on the in-process key tree and on the text file that can back
 * it. The Registry fixture empties the tree around each test and owns the handles its helpers
 * open, while the dump function turns a subtree into text so that whole states can be compared.
 * RegistryFile adds a temporary file for saving, loading and refusing malformed input. The last
 * test covers the file named by the environment, which is read at first use and therefore needs a
 * new process for each step.
 */
#include "platform/win/registry.h"
#include "tests/support/FreshProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The registry is state shared by the whole process, so it is reset both before and after a test.
// Tests that need a handle closed early must open it without the helpers, or TearDown would close
// it a second time.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { TOVIRegistryReset(); }
    void TearDown() override
    {
        // Handles go first, while the tree they refer to still exists. Results are not checked.
        for (HKEY key : m_open)
            RegCloseKey(key);
        TOVIRegistryReset();
    }

    // Creates or opens the key and leaves the handle to m_open; callers must not close it. A
    // failure is reported but does not stop the test, because the fatal assertions only work in
    // functions returning void.
    HKEY Create(HKEY parent, const wchar_t* path, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                                 nullptr, &key, disposition));
        m_open.push_back(key);
        return key;
    }
    LONG Open(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key)
    {
        LONG error = RegOpenKeyExW(parent, path, 0, access, key);
        // Only a successful open yields a handle to close later.
        if (error == ERROR_SUCCESS)
            m_open.push_back(*key);
        return error;
    }
    // Stores the text with its terminator, so the size is (length + 1) * 4 bytes here: "Free"
    // takes 20. It is static so that the writer threads can call it without the fixture.
    static LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // Joins the subkey names in index order, each followed by a semicolon, and stops at the first
    // call that does not succeed.
    static std::wstring EnumNames(HKEY key)
    {
        std::wstring names;
        wchar_t name[256];
        // The size goes in as capacity and comes back as the length of the name, so it is set to
        // 256 again before each call; otherwise a short name would shrink the room for the next.
        DWORD size = 256;
        for (DWORD i = 0; RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++i, size = 256)
            names += std::wstring(name, size) + L";";
        return names;
    }

    // Handles to close in TearDown, including those of keys deleted in the meantime.
    std::vector<HKEY> m_open;
};

TEST_F(Registry, CreatesNestedPathsAndReopensThemCaseInsensitively)
{
    DWORD disposition = 0;
    Create(HKEY_CLASSES_ROOT, L"CLSID\\{ABCD}\\InprocServer32", &disposition);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    // Differs from the first path in case and by a trailing separator, and must still reach the
    // same key.
    Create(HKEY_CLASSES_ROOT, L"clsid\\{abcd}\\INPROCSERVER32\\", &disposition);
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, L"Clsid\\{aBcD}", KEY_READ, &key));
    // Names keep the case they were created with.
    EXPECT_EQ(L"InprocServer32;", EnumNames(key));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{ABCE}", 0, KEY_READ, &key));
    // A failed open clears the result, which held a valid handle from the open above.
    EXPECT_EQ(nullptr, key);
    // Hives are separate trees.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"CLSID", 0, KEY_READ, &key));
}

// Writes all the values first and reads them back afterwards, so that one value overwriting
// another would show. Sizes are taken as given: the 36-byte text is stored without its terminator
// and none is added, and the null name addresses the default value.
TEST_F(Registry, StoresExactlyTheBytesGiven)
{
    const DWORD number = 0x01020304;
    const std::wstring apartment = L"Apartment";
    struct Case {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {L"ThreadingModel", REG_SZ, apartment.c_str(), 40},  // 9 characters and the terminator, 4 bytes each
        {L"Unterminated", REG_SZ, apartment.c_str(), 36},
        {L"Number", REG_DWORD, &number, 4},
        {L"Empty", REG_BINARY, nullptr, 0},
        {nullptr, REG_SZ, L"default", 32},
    };
    HKEY key = Create(HKEY_CLASSES_ROOT, L"Values");
    for (const Case& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(default)");
        DWORD type = REG_NONE;
        DWORD size = 0;
        // Without a data buffer the query only reports type and size.
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.size, size);
        // One byte more than the value needs, filled with a marker that must survive the read.
        std::vector<BYTE> data(size + 1, 0xCC);
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, nullptr, data.data(), &size));
        EXPECT_TRUE(c.size == 0 || std::memcmp(data.data(), c.data, c.size) == 0);
        EXPECT_EQ(0xCC, data[c.size]) << "written past the value";
        if (c.size > 0) {
            // One byte too few must fail and still report the full size, so that a caller can
            // allocate and retry.
            DWORD small = c.size - 1;
            EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, c.name, nullptr, nullptr, data.data(), &small));
            EXPECT_EQ(c.size, small);
        }
    }
    // Value names are case-insensitive too; replacing keeps one value.
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, L"threadingmodel", L"Free"));
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"THREADINGMODEL", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(20u, size);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, L"ThreadingModel"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"ThreadingModel", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, L"ThreadingModel"));
}

TEST_F(Registry, EnumeratesSubkeysInCreationOrder)
{
    HKEY parent = Create(HKEY_CURRENT_USER, L"Order");
    for (const wchar_t* name : {L"Zeta", L"alpha", L"Mid"})
        Create(parent, name);
    // Neither sorted nor folded: sorting would put alpha or Mid ahead of Zeta.
    EXPECT_EQ(L"Zeta;alpha;Mid;", EnumNames(parent));

    wchar_t name[4];
    DWORD size = 4;  // "Zeta" needs 5 with its terminator
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    // "Mid" with its terminator fills the four characters exactly, so it fits where "Zeta" did
    // not.
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyW(parent, 2, name, 4));
    EXPECT_STREQ(L"Mid", name);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyW(parent, 3, name, 4));
}

TEST_F(Registry, DeletesOnlyLeafKeys)
{
    Create(HKEY_CLASSES_ROOT, L"Tree\\Branch\\Leaf");
    // Branch still has a subkey, so it is refused until Leaf is gone; the same call succeeds two
    // lines further down.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree\\Branch"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"tree\\branch\\leaf"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree\\Branch"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree\\Branch"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CLASSES_ROOT, L""));  // a hive stays

    // The way a subtree is removed key by key: always the first remaining subkey.
    HKEY tree = Create(HKEY_CLASSES_ROOT, L"Tree");
    for (const wchar_t* name : {L"a", L"b", L"c"})
        Create(tree, name);
    wchar_t name[16];
    // Index 0 is asked for each time because a deletion moves the remaining subkeys down. Counting
    // up would delete a, then c, and leave b, and the parent could then not be deleted.
    while (RegEnumKeyW(tree, 0, name, 16) == ERROR_SUCCESS)
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(tree, name));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree"));
    // A key that does not exist dumps as empty text, not even a line for itself.
    EXPECT_EQ(L"", TOVIRegistryDump(HKEY_CLASSES_ROOT, L"Tree"));
}

TEST_F(Registry, DeletesTrees)
{
    HKEY root = Create(HKEY_CLASSES_ROOT, L"Root");
    Create(root, L"A\\B\\C");
    ASSERT_EQ(ERROR_SUCCESS, SetText(root, L"name", L"value"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Root\\A"));
    // The value next to the deleted subtree survives. Its size is 24: five characters and a
    // terminator at 4 bytes each.
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\Root\nHKEY_CLASSES_ROOT\\Root\\[name] REG_SZ 24: value\n",
              TOVIRegistryDump(HKEY_CLASSES_ROOT, L"Root"));
    // With a null subkey the values and subkeys go but the key stays, as the dump of a single line
    // shows.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(root, nullptr));  // empties the key itself
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\Root\n", TOVIRegistryDump(HKEY_CLASSES_ROOT, L"Root"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Root\\A"));
}

TEST_F(Registry, RefusesBadHandlesPathsAndAccess)
{
    HKEY readOnly;
    Create(HKEY_CLASSES_ROOT, L"Key");
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CLASSES_ROOT, L"Key", KEY_READ, &readOnly));
    HKEY doomed;
    // Opened directly and not through Open, because it is closed here and TearDown must not see
    // it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Key", 0, KEY_ALL_ACCESS, &doomed));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(doomed));
    HKEY created;
    // 513 levels, one more than the limit. The trailing separator adds no level of its own.
    std::wstring tooDeep;
    for (int i = 0; i < 513; ++i)
        tooDeep += L"k\\";

    // The calls run while the array is being filled, in the order written; the loop below only
    // compares the collected results. None of them should yield a handle, so nothing is left to
    // close.
    struct Case {
        const char* what;
        LONG expected;
        LONG actual;
    } cases[] = {
        {"set value on a read-only handle", ERROR_ACCESS_DENIED, SetText(readOnly, L"v", L"x")},
        {"create under a read-only handle", ERROR_ACCESS_DENIED,
         RegCreateKeyExW(readOnly, L"Sub", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr)},
        {"leading separator", ERROR_BAD_PATHNAME,
         RegCreateKeyExW(HKEY_CLASSES_ROOT, L"\\Key", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr)},
        {"doubled separator", ERROR_BAD_PATHNAME, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"A\\\\B", 0, KEY_READ, &created)},
        {"more than 512 levels", ERROR_INVALID_PARAMETER,
         RegCreateKeyExW(HKEY_CLASSES_ROOT, tooDeep.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr)},
        {"closed handle", ERROR_INVALID_HANDLE, SetText(doomed, L"v", L"x")},
        {"closing twice", ERROR_INVALID_HANDLE, RegCloseKey(doomed)},
        {"no result pointer", ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Key", 0, KEY_READ, nullptr)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.what;
    // The path that was too deep must be refused before its first level is created, not after 512
    // of them.
    EXPECT_EQ(L"", TOVIRegistryDump(HKEY_CLASSES_ROOT, L"k"));
}

// A handle stays tied to the key it was opened on, not to the path. After the deletion it reports
// ERROR_KEY_DELETED, even once a new key has taken the same name, so writes through an old handle
// cannot land in the new key.
TEST_F(Registry, HandleOfADeletedKeyFails)
{
    HKEY key = Create(HKEY_CLASSES_ROOT, L"Gone");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Gone"));
    EXPECT_EQ(ERROR_KEY_DELETED, SetText(key, L"v", L"x"));
    HKEY sub;
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExW(key, L"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr));
    // A new key of the same name is another key.
    HKEY again = Create(HKEY_CLASSES_ROOT, L"Gone");
    EXPECT_EQ(ERROR_SUCCESS, SetText(again, L"v", L"x"));
    EXPECT_EQ(ERROR_KEY_DELETED, SetText(key, L"v", L"x"));
}

// Fixes the dump format that other tests compare against: a key's own line, its values, then its
// subkeys, both in creation order. A value line gives the name in brackets, the type, the size in
// bytes and the data, as text for REG_SZ, as a number for REG_DWORD and as lowercase hex for
// REG_BINARY. The default value has empty brackets. Both texts have 9 characters, hence 40 bytes.
TEST_F(Registry, DumpListsKeysAndValuesParentsFirst)
{
    HKEY server = Create(HKEY_CLASSES_ROOT, L"CLSID\\{C}\\InprocServer32");
    ASSERT_EQ(ERROR_SUCCESS, SetText(server, nullptr, L"/lib/x.so"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(server, L"ThreadingModel", L"Apartment"));
    const DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(server, L"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    const BYTE bytes[] = {0xAB, 0x01};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(server, L"Raw", 0, REG_BINARY, bytes, 2));
    Create(HKEY_CLASSES_ROOT, L"CLSID\\{C}\\ProgID");
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\CLSID\\{C}\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\InprocServer32\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\InprocServer32\\[] REG_SZ 40: /lib/x.so\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\InprocServer32\\[ThreadingModel] REG_SZ 40: Apartment\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\InprocServer32\\[Flags] REG_DWORD 4: 1\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\InprocServer32\\[Raw] REG_BINARY 2: ab01\n"
              L"HKEY_CLASSES_ROOT\\CLSID\\{C}\\ProgID\n",
              TOVIRegistryDump(HKEY_CLASSES_ROOT, L"clsid\\{c}"));
}

// Four threads create keys below one shared parent, which they also race to create. The threads
// make no assertions themselves; a failed or lost write shows up as a missing line in the dump.
TEST_F(Registry, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k) {
                HKEY key;
                const std::wstring path = L"Shared\\T" + std::to_wstring(t) + L"\\K" + std::to_wstring(k);
                if (RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key) == ERROR_SUCCESS) {
                    SetText(key, L"v", path);
                    RegCloseKey(key);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::wstring dump = TOVIRegistryDump(HKEY_CURRENT_USER, L"Shared");
    // One line for Shared, one for each of the 4 thread keys, and a key line and a value line for
    // each of the 400 leaves: 1 + 4 + 800 = 805.
    EXPECT_EQ(1 + kThreads + 2 * kThreads * kKeys, std::count(dump.begin(), dump.end(), L'\n'));
}

// ---- File backing ---------------------------------------------------------------------------

class RegistryFile : public Registry {
protected:
    // Gives each test a directory of its own, so that tests running at the same time do not share
    // a file. The base SetUp runs first to empty the registry.
    void SetUp() override
    {
        Registry::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char directory[] = "/tmp/tovi-registry-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(directory));
        m_directory = directory;
        m_path = m_directory + "/registry";
    }
    void TearDown() override
    {
        // The file goes before the directory, since rmdir only removes an empty one. Some tests
        // have removed the file already, so the result is ignored.
        std::remove(m_path.c_str());
        rmdir(m_directory.c_str());
        Registry::TearDown();
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is complete on disk before a load reads it. Binary mode keeps line endings as written.
    void WriteFile(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }

    std::string m_directory;
    std::string m_path;
};

// Uses names and data that would break a line-based file if written raw: a percent sign, tabs, a
// line break, non-ASCII letters and separators inside a value name, which are allowed there but
// not in key names.
TEST_F(RegistryFile, SavedRegistryLoadsBackIdentically)
{
    HKEY key = Create(HKEY_CLASSES_ROOT, L"Odd names\\100% \u00e9t\u00e9\\tab\there");
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, L"", L"default"));
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, L"name\\with\\separators", L"line\nbreak"));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"empty", 0, REG_BINARY, nullptr, 0));
    // Three bytes under a type number that is none of the named ones used here: both must come
    // back unchanged.
    const BYTE odd[] = {1, 2, 3};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"odd", 0, 0x12345678, odd, 3));
    Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TOVI");
    Create(HKEY_USERS, L"S-1");

    const std::wstring before = TOVIRegistryDump(HKEY_CLASSES_ROOT, nullptr) + TOVIRegistryDump(HKEY_LOCAL_MACHINE, nullptr) +
                                TOVIRegistryDump(HKEY_USERS, nullptr);
    ASSERT_EQ(S_OK, TOVIRegistrySaveFile(m_path.c_str()));
    // Emptying the registry first makes sure that what is compared afterwards came from the file.
    TOVIRegistryReset();
    ASSERT_EQ(S_OK, TOVIRegistryLoadFile(m_path.c_str()));
    EXPECT_EQ(before, TOVIRegistryDump(HKEY_CLASSES_ROOT, nullptr) + TOVIRegistryDump(HKEY_LOCAL_MACHINE, nullptr) +
                          TOVIRegistryDump(HKEY_USERS, nullptr));
    // Keys from before the load are other keys now.
    EXPECT_EQ(ERROR_KEY_DELETED, SetText(key, L"v", L"x"));
}

// Each key line names its key from the hive down, however the lines before it were spelled:
// spellings that differ only in case name one key, a name that merely begins like the key before
// is a key of its own, and a key may follow one several levels deeper or in another hive.
TEST_F(RegistryFile, EveryKeyLineNamesItsKeyWhateverCameBefore)
{
    // A value line holds the name, the type number and the data in hex, separated by tabs, and
    // belongs to the key line above it. Type 4 is REG_DWORD with the low byte first, so 02000000
    // reads back as 2. CD must not be taken for a child of C, the lowercase path must add to the
    // existing C, and the second visit to D must add d2 beside d.
    WriteFile("TOVI registry 1\n"
              "key\tHKEY_CLASSES_ROOT\\A\\B\\C\\D\n"
              "value\td\t4\t01000000\n"
              "key\tHKEY_CLASSES_ROOT\\A\\B\\CD\n"
              "key\tHKEY_CLASSES_ROOT\\A\\E\n"
              "key\tHKEY_CLASSES_ROOT\\a\\b\\c\n"
              "value\tc\t4\t02000000\n"
              "key\tHKEY_CLASSES_ROOT\\A\n"
              "value\ta\t4\t03000000\n"
              "key\tHKEY_USERS\\A\\B\n"
              "key\tHKEY_CLASSES_ROOT\\A\\B\\C\\D\n"
              "value\td2\t4\t04000000\n"
              "key\tHKEY_CLASSES_ROOT\\A\\B\n");
    ASSERT_EQ(S_OK, TOVIRegistryLoadFile(m_path.c_str()));
    EXPECT_EQ(L"HKEY_CLASSES_ROOT\\A\n"
              L"HKEY_CLASSES_ROOT\\A\\[a] REG_DWORD 4: 3\n"
              L"HKEY_CLASSES_ROOT\\A\\B\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\C\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\C\\[c] REG_DWORD 4: 2\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\C\\D\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\C\\D\\[d] REG_DWORD 4: 1\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\C\\D\\[d2] REG_DWORD 4: 4\n"
              L"HKEY_CLASSES_ROOT\\A\\B\\CD\n"
              L"HKEY_CLASSES_ROOT\\A\\E\n",
              TOVIRegistryDump(HKEY_CLASSES_ROOT, L"A"));
    // Only A\B is named in the file; its parent A is created on the way.
    EXPECT_EQ(L"HKEY_USERS\\A\nHKEY_USERS\\A\\B\n", TOVIRegistryDump(HKEY_USERS, L"A"));
}

// Each text breaks one rule of the format and must give the same error. The load has to be all or
// nothing: several cases start with valid lines, and even those must leave no trace.
TEST_F(RegistryFile, MalformedFilesAreRefusedAndChangeNothing)
{
    const std::string header = "TOVI registry 1\n";
    const HRESULT corrupt = HResultFromWin32(ERROR_BADDB);
    // The text is a std::string because the garbage case contains a zero byte and needs its
    // explicit length of 6. An escape is a percent sign with eight hex digits, so %00 is too
    // short, while %0000005C is well formed but decodes to a separator, which no key name may
    // hold. 4294967296 is 2^32, one more than a 32-bit type can be.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no header", "key\tHKEY_CLASSES_ROOT\n"},
        {"other version", "TOVI registry 2\n"},
        {"unknown line", header + "hello\n"},
        {"value before any key", header + "value\tname\t1\t00\n"},
        {"unknown hive", header + "key\tHKEY_NOWHERE\\A\n"},
        {"empty key name", header + "key\tHKEY_CLASSES_ROOT\\\\A\n"},
        {"separator inside a name", header + "key\tHKEY_CLASSES_ROOT\\a%0000005Cb\n"},
        {"short escape", header + "key\tHKEY_CLASSES_ROOT\\a%00\n"},
        {"non-ASCII byte", header + "key\tHKEY_CLASSES_ROOT\\\xC3\xA9\n"},
        {"odd hex", header + "key\tHKEY_CLASSES_ROOT\nvalue\tv\t1\t0\n"},
        {"bad hex", header + "key\tHKEY_CLASSES_ROOT\nvalue\tv\t1\tzz\n"},
        {"type too large", header + "key\tHKEY_CLASSES_ROOT\nvalue\tv\t4294967296\t00\n"},
        {"missing field", header + "key\tHKEY_CLASSES_ROOT\nvalue\tv\t1\n"},
        {"carriage return", header + "key\tHKEY_CLASSES_ROOT\r\n"},
        {"binary garbage", std::string("\x00\xFF\x7F\n\t\t", 6)},
    };
    // 513 levels below the hive, the same limit as for keys created through the functions.
    std::string tooDeep = header + "key\tHKEY_CLASSES_ROOT";
    for (int i = 0; i < 513; ++i)
        tooDeep += "\\k";

    // Gives the registry some content, so that a load which cleared it before failing would be
    // noticed.
    Create(HKEY_CLASSES_ROOT, L"Survivor");
    const std::wstring before = TOVIRegistryDump(HKEY_CLASSES_ROOT, nullptr);
    for (const Case& c : cases) {
        WriteFile(c.text);
        EXPECT_EQ(corrupt, TOVIRegistryLoadFile(m_path.c_str())) << c.what;
    }
    WriteFile(tooDeep + "\n");
    EXPECT_EQ(corrupt, TOVIRegistryLoadFile(m_path.c_str())) << "more than 512 levels";
    EXPECT_EQ(before, TOVIRegistryDump(HKEY_CLASSES_ROOT, nullptr));

    // A missing file has an error of its own, so callers can tell it from a damaged one.
    std::remove(m_path.c_str());
    EXPECT_EQ(STG_E_FILENOTFOUND, TOVIRegistryLoadFile(m_path.c_str()));
    EXPECT_EQ(E_INVALIDARG, TOVIRegistryLoadFile(nullptr));
}

// Steps over the registry file the environment names, each the first use of the registry in its
// process.
void SetAValue()
{
    // Runs in its own process: the value reaches the next step only through the file.
    HKEY key;
    const std::wstring text = L"kept";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, L"Persisted", &key));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            (text.size() + 1) * sizeof(wchar_t)));
}

void ExpectTheValueKept()
{
    HKEY key;
    // Zeroed so that the comparison below finds a terminator whatever was read. The size is in
    // bytes, 32 for the buffer, of which the stored text takes 20.
    wchar_t text[8] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Persisted", 0, KEY_READ, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
    EXPECT_EQ(std::wstring(L"kept"), text);
}

// Creating a key must succeed even though the file could not be loaded; the caller checks
// afterwards that the file is untouched.
void CreateAKey()
{
    HKEY key;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, L"InMemoryOnly", &key));
}

using RegistryEnvironmentFile = FreshProcessTest;

// The registry file named by TOVI_REGISTRY_FILE is read when the registry is first used, so each
// step runs in a fresh process; nothing touches the registry before the step itself.
TEST_F(RegistryEnvironmentFile, IsLoadedAtFirstUseAndSavedAfterEachChange)
{
    // A re-executed child takes the parent's file.
    // Set and empty means no file (as the test runner sets it): this test then makes its own.
    const char* original = std::getenv("TOVI_REGISTRY_FILE");
    const char* inherited = original && *original ? original : nullptr;
    // Worked out before setenv is called, because that call may invalidate the string getenv
    // returned.
    const bool setEmpty = original && !*original;
    std::string directory;
    std::string path = inherited ? inherited : "";
    if (!inherited) {
        char pattern[] = "/tmp/tovi-registry-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        directory = pattern;
        path = directory + "/registry";
        // Set before the first step, so that the children inherit it and all work on the same
        // file.
        setenv("TOVI_REGISTRY_FILE", path.c_str(), 1);
    }

    EXPECT_IN_FRESH_PROCESS(SetAValue());
    EXPECT_IN_FRESH_PROCESS(ExpectTheValueKept());

    // A file that cannot be loaded is never overwritten: the registry then lives in memory.
    const std::string garbage = "not a registry\n";
    // Replaces the good file between the steps. A child must skip this and use what the parent
    // wrote.
    if (!inherited)
        std::ofstream(path, std::ios::binary) << garbage;
    EXPECT_IN_FRESH_PROCESS(CreateAKey());
    if (!inherited) {
        // Compares the whole file with what was written, so even an appended line would fail.
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        EXPECT_EQ(garbage, text.str());
        std::remove(path.c_str());
        rmdir(directory.c_str());
        // Puts the variable back as it was, since set but empty and not set at all are different
        // states.
        if (setEmpty)
            setenv("TOVI_REGISTRY_FILE", "", 1);
        else
            unsetenv("TOVI_REGISTRY_FILE");
    }
}

}  // namespace
