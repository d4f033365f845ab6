/*
 * Checks how paths are cut into parents, how the hash table behind the managers stores them, and
 * how the two managers rewrite a path from what was registered. The static helpers and the table
 * are tested alone first. The manager tests then take the thread's shared instance through a
 * common fixture, register folders with Add, inspect the tables through the concrete class and ask
 * for results through the interface. Because that instance is shared within a thread, a test that
 * leaves entries behind would change the counts of the next one.
 */
#include "model/CopyToPathManager.h"
#include "model/RelativePathManager.h"

#include "platform/framework/BString.h"
#include "platform/framework/HashProc.h"
#include "platform/framework/afcore.h"
#include "runtime/ServerEntryPoints.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Found {
    HRESULT hr;
    std::wstring path;
};

template <class Finder>
Found FindWith(Finder&& find)
{
    BString out;
    const HRESULT hr = find(&out);
    // An output left null is reported as an empty path, so the tables of cases can write a miss as
    // L"" beside its S_FALSE.
    return {hr, out ? std::wstring(out) : std::wstring()};
}

TEST(PathTableTest, UpDropsTheLastPartBackslashFirst)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
        bool noFurtherParent;
    } const cases[] = {
        {L"c:\\data\\images", L"c:\\data", false},
        {L"c:\\data", L"c:", true},
        {L"c:/a\\b/c", L"c:/a", false},  // the backslash is looked for before the slash
        {L"a/b", L"a", true},
        {L"\\x", L"\\x", true},  // a separator at index 0 is no parent
        {L"plain", L"plain", true},
        {L"", L"", true},
    };
    for (const Case& c : cases) {
        String path(c.path);
        // Up shortens the path in place, and its result says whether the walk ends there. From
        // c:\data\images it leaves c:\data and returns false; from c:\data it leaves c: and
        // returns true. A path without a usable separator stays as it was and also returns true.
        EXPECT_EQ(RelativePathManager::Up(path), c.noFurtherParent) << c.path;
        EXPECT_EQ(path.str(), c.parent) << c.path;
    }
}

TEST(PathTableTest, TrimDropsOneClosingSeparator)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* trimmed;
    } const cases[] = {
        {L"c:\\a\\", L"c:\\a"},
        {L"c:\\a\\\\", L"c:\\a\\"},
        {L"a/b/", L"a/b"},
        {L"c:\\a/b/", L"c:\\a/b/"},  // the last backslash decides and it is not the final character
        {L"c:\\a", L"c:\\a"},
        {L"\\", L"\\"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        String path(c.path);
        RelativePathManager::Trim(path);
        EXPECT_EQ(path.str(), c.trimmed) << c.path;
    }
}

TEST(PathTableTest, EighteenKeysInSeventeenBucketsStayReachable)
{
    PathTable table;
    std::set<ULONG> hashes;
    // With 18 keys and 17 buckets at least two keys must share a bucket, so the lookups below
    // cover chained entries whatever the hash function does.
    for (int i = 0; i < 18; ++i) {
        const std::wstring key = L"c:\\folder" + std::to_wstring(i);
        hashes.insert(HashProc(key.c_str()));
        table.Insert(key.c_str(), (L"V" + std::to_wstring(i)).c_str());
    }
    // Distinct hashes mean that a shared bucket comes from reducing the hash to a bucket number
    // and not from two equal hashes.
    ASSERT_EQ(hashes.size(), 18u);
    EXPECT_EQ(table.Count(), 18);
    for (int i = 0; i < 18; ++i) {
        const String* value = table.Find((L"c:\\folder" + std::to_wstring(i)).c_str());
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value->str(), L"V" + std::to_wstring(i));
    }
    // Taking one key out must leave the rest of the table linked, including entries that share its
    // bucket.
    table.Remove(L"c:\\folder7");
    EXPECT_EQ(table.Find(L"c:\\folder7"), nullptr);
    EXPECT_NE(table.Find(L"c:\\folder8"), nullptr);
    EXPECT_EQ(table.Count(), 17);
}

// The managers are per-thread singletons: each test empties the thread's instance and lets it go.
template <class I>
class PathManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(AfCreateInstance(Clsid(), nullptr, CLSCTX_ALL, IidOf<I>::value, m_manager.PutVoid()), S_OK);
    }
    void TearDown() override
    {
        // The entries are cleared while the pointer is still held, so nothing carries over even if
        // the instance lives on. The fixture's own reference has to go before DllCanUnloadNow is
        // called.
        m_manager->Empty();
        m_manager = nullptr;
        DllCanUnloadNow();
    }
    // Only declared here: each manager interface needs its own specialisation, placed before the
    // first test that uses the fixture with it. A missing one shows up as a link error.
    static const CLSID& Clsid();

    ComPtr<I> m_manager;
};

template <>
const CLSID& PathManagerTest<IRelativePathManager>::Clsid()
{
    return CLSID_RelativePathManager;
}
template <>
const CLSID& PathManagerTest<ICopyToPathManager>::Clsid()
{
    return CLSID_CopyToPathManager;
}

using RelativePathManagerTest = PathManagerTest<IRelativePathManager>;
using CopyToPathManagerTest = PathManagerTest<ICopyToPathManager>;

TEST_F(RelativePathManagerTest, RewritesByTheLongestRegisteredFolder)
{
    // One level registers the folder and its direct parent: C:\Data\Images maps to D:\Copy\Images
    // and C:\Data to D:\Copy. The closing backslash of the source is trimmed before it becomes a
    // key.
    ASSERT_EQ(m_manager->Add(L"C:\\Data\\Images\\", L"D:\\Copy\\Images", 1), S_OK);
    const PathTable& table = static_cast<RelativePathManager*>(m_manager.Get())->Table();
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Find(L"c:"), nullptr);

    struct Case {
        const wchar_t* path;
        HRESULT hr;
        const wchar_t* rewritten;
    } const cases[] = {
        {L"C:\\DATA\\Images\\Sub\\a.tif", S_OK, L"D:\\Copy\\Images\\Sub\\a.tif"},
        {L"C:\\Data\\Other\\b.tif", S_OK, L"D:\\Copy\\Other\\b.tif"},
        {L"c:\\data\\images", S_OK, L"D:\\Copy\\Images"},
        {L"C:\\Data", S_OK, L"D:\\Copy"},
        {L"E:\\x.tif", S_FALSE, L""},
        {L"C:\\x.tif", S_FALSE, L""},
        {L"", S_FALSE, L""},
    };
    for (const Case& c : cases) {
        // Find walks up from the path until a registered folder matches, then appends the rest
        // unchanged. C:\Data\Other\b.tif matches at C:\Data and becomes D:\Copy plus \Other\b.tif.
        // Nothing was registered for c:, so C:\x.tif finds no match.
        const Found found = FindWith([&](BSTR* out) { return m_manager->Find(c.path, out); });
        EXPECT_EQ(found.hr, c.hr) << c.path;
        EXPECT_EQ(found.path, c.rewritten) << c.path;
    }
    EXPECT_EQ(m_manager->Find(L"C:\\Data\\x", nullptr), E_POINTER);
}

TEST_F(RelativePathManagerTest, LevelsBoundTheParentsRegistered)
{
    struct Case {
        LONG levels;
        LONG entries;
    } const cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {5, 4}};
    const PathTable& table = static_cast<RelativePathManager*>(m_manager.Get())->Table();
    // Level 0 registers the folder alone and each further level one parent; a negative level
    // registers nothing and still succeeds. Five levels give only four entries, since the walk
    // from C:\a\b\c\d stops after C:\a and the bare drive is not registered.
    for (const Case& c : cases) {
        m_manager->Empty();
        EXPECT_EQ(m_manager->Add(L"C:\\a\\b\\c\\d", L"E:\\w\\x\\y\\z", c.levels), S_OK);
        EXPECT_EQ(table.Count(), c.entries) << c.levels;
    }
    // The replacement running out of parents first ends the registration too.
    m_manager->Empty();
    // One step up turns E:\z into E:, which has no further parent, so only the folder itself is
    // entered although the source has parents left.
    m_manager->Add(L"C:\\a\\b\\c\\d", L"E:\\z", 5);
    EXPECT_EQ(table.Count(), 1);
}

TEST_F(RelativePathManagerTest, AddReplacesAndRemoveTakesTheExactKey)
{
    const PathTable& table = static_cast<RelativePathManager*>(m_manager.Get())->Table();
    m_manager->Add(L"C:\\Data", L"D:\\First", 0);
    // Lower case and trimming lead to the key of the first call, so this replaces the entry
    // instead of adding a second.
    m_manager->Add(L"c:\\DATA\\", L"D:\\Second", 0);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(FindWith([&](BSTR* out) { return m_manager->Find(L"C:\\Data\\f", out); }).path, L"D:\\Second\\f");

    // The call succeeds although no key matches, so callers cannot tell from its code whether an
    // entry was removed.
    EXPECT_EQ(m_manager->Remove(L"C:\\Data\\"), S_OK);  // Remove does not trim
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(m_manager->Remove(L"E:\\absent"), S_OK);
    EXPECT_EQ(m_manager->Remove(L"C:\\DATA"), S_OK);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(FindWith([&](BSTR* out) { return m_manager->Find(L"C:\\Data\\f", out); }).hr, S_FALSE);
}

TEST_F(CopyToPathManagerTest, RecordsTheDestinationAndTheFolderOfTheSourceParents)
{
    ASSERT_EQ(m_manager->Add(L"C:\\Src\\Data\\a.tif", L"D:\\Dst\\Data\\a.tif", L"D:\\Dst"), S_OK);
    auto* manager = static_cast<CopyToPathManager*>(m_manager.Get());
    EXPECT_EQ(manager->ExactTable().Count(), 1);
    // The destination file lies two steps below D:\Dst, which gives two folder entries, while the
    // exact table holds the single file.
    EXPECT_EQ(manager->FolderTable().Count(), 2);
    ASSERT_NE(manager->FolderTable().Find(L"c:\\src\\data"), nullptr);

    struct Case {
        bool exact;
        const wchar_t* path;
        HRESULT hr;
        const wchar_t* found;
    } const cases[] = {
        {true, L"C:\\SRC\\Data\\a.tif", S_OK, L"D:\\Dst\\Data\\a.tif"},
        {true, L"C:\\Src\\Data\\a.tif\\", S_FALSE, L""},  // a find does not trim
        {true, L"C:\\Src\\Data\\b.tif", S_FALSE, L""},
        {false, L"C:\\Src\\Data\\b.tif", S_OK, L"D:\\Dst"},
        {false, L"C:\\Src\\Data\\a.tif", S_OK, L"D:\\Dst"},  // through its parent
        {false, L"C:\\Src\\Data\\x\\y\\z\\b.tif", S_FALSE, L""},  // three parents up is the limit
        {false, L"C:\\Src\\Data\\x\\y\\b.tif", S_OK, L"D:\\Dst"},
        {false, L"C:\\Src\\Data", S_FALSE, L""},  // the path itself is never looked up
    };
    for (const Case& c : cases) {
        const Found found = FindWith([&](BSTR* out) {
            // FindHashMatch tries the parents of the path, nearest first. For
            // C:\Src\Data\x\y\b.tif the third parent is C:\Src\Data, which is registered; one
            // folder deeper, the third parent is only C:\Src\Data\x and the search gives up.
            return c.exact ? m_manager->FindExactMatch(c.path, out) : m_manager->FindHashMatch(c.path, out);
        });
        EXPECT_EQ(found.hr, c.hr) << c.path;
        EXPECT_EQ(found.path, c.found) << c.path;
    }
    EXPECT_EQ(m_manager->FindExactMatch(L"C:\\Src\\Data\\a.tif", nullptr), E_POINTER);
    EXPECT_EQ(m_manager->FindHashMatch(L"C:\\Src\\Data\\a.tif", nullptr), E_POINTER);

    // Emptying has to clear both tables, so one lookup of each kind follows.
    EXPECT_EQ(m_manager->Empty(), S_OK);
    EXPECT_EQ(FindWith([&](BSTR* out) { return m_manager->FindExactMatch(L"C:\\Src\\Data\\a.tif", out); }).hr,
              S_FALSE);
    EXPECT_EQ(FindWith([&](BSTR* out) { return m_manager->FindHashMatch(L"C:\\Src\\Data\\b.tif", out); }).hr,
              S_FALSE);
}

TEST_F(CopyToPathManagerTest, FolderEntriesFollowTheDestinationDepth)
{
    struct Case {
        const wchar_t* source;
        const wchar_t* destination;
        const wchar_t* folder;
        LONG entries;
    } const cases[] = {
        {L"C:\\Src\\Data\\a.tif", L"D:\\Dst\\Data\\a.tif", L"D:\\Dst", 2},
        {L"C:\\Src\\Data\\a.tif", L"D:\\Dst\\a.tif", L"d:\\dst\\", 1},  // folder compared without case
        {L"C:\\a\\b\\c\\x.tif", L"D:\\d\\e\\f\\g\\x.tif", L"D:\\d", 3},
        {L"C:\\s\\x.tif", L"D:\\d\\e\\f\\x.tif", L"D:\\d", 2},  // the source runs out of parents
    };
    auto* manager = static_cast<CopyToPathManager*>(m_manager.Get());
    for (const Case& c : cases) {
        m_manager->Empty();
        m_manager->Add(c.source, c.destination, c.folder);
        // The count follows the steps from the destination file up to the given folder:
        // D:\Dst\Data\a.tif is two steps below D:\Dst, D:\Dst\a.tif only one. The closing
        // backslash in the second row's folder does not prevent the match.
        EXPECT_EQ(manager->FolderTable().Count(), c.entries) << c.source << L" -> " << c.destination;
        EXPECT_EQ(manager->ExactTable().Count(), 1);
    }
}

}  // namespace
