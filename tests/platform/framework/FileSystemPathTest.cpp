/*
 * Checks how paths are taken apart and rebuilt as plain text, how they are looked up on disk, and
 * how the working and temporary folders are handled. The text tests are tables that touch no
 * files; the fixture supplies a real folder holding sub/f.txt for the others. Two tests change
 * state shared by the whole process, the current directory and TMPDIR, so they also deal with
 * putting it back.
 */
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/ScopedWorkingDirectory.h"
#include "platform/framework/ToviOSDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(FileSystemPath, PartsOfAPath)
{
    // Both slashes count as separators, even mixed in one path. GetDirectory differs from
    // GetPath(true) by dropping the drive: "C:\data\" becomes "\data\". The extension starts at
    // the last dot of the file name, so "a.afr.bak" gives ".bak", the dot in "/data.d/file" does
    // not count, and ".hidden" is all extension with an empty base name.
    const struct {
        const wchar_t* path;
        const wchar_t* folderWithSeparator;
        const wchar_t* folder;
        const wchar_t* file;
        const wchar_t* baseName;
        const wchar_t* extension;
        const wchar_t* directory;
    } cases[] = {
        {L"/data/x/a.tif", L"/data/x/", L"/data/x", L"a.tif", L"a", L".tif", L"/data/x/"},
        {L"C:\\data\\a.afr.bak", L"C:\\data\\", L"C:\\data", L"a.afr.bak", L"a.afr", L".bak", L"\\data\\"},
        {L"/data\\mixed/a.py", L"/data\\mixed/", L"/data\\mixed", L"a.py", L"a", L".py", L"/data\\mixed/"},
        {L"a.tif", L"", L"", L"a.tif", L"a", L".tif", L""},
        {L"/a", L"/", L"/", L"a", L"a", L"", L"/"},
        {L"/data/x/", L"/data/x/", L"/data/x", L"", L"", L"", L"/data/x/"},
        {L"/data.d/file", L"/data.d/", L"/data.d", L"file", L"file", L"", L"/data.d/"},
        {L"/d/.hidden", L"/d/", L"/d", L".hidden", L"", L".hidden", L"/d/"},
        {L"", L"", L"", L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        FileSystemPath path(c.path);
        EXPECT_EQ(path.GetPath(true), c.folderWithSeparator) << c.path;
        // The trailing separator is dropped except for the root: "/a" still answers "/", since an
        // empty folder would mean a relative path.
        EXPECT_EQ(path.GetPath(false), c.folder) << c.path;
        EXPECT_EQ(path.GetFile(), c.file) << c.path;
        EXPECT_EQ(path.GetBaseName(), c.baseName) << c.path;
        EXPECT_EQ(path.GetExtension(), c.extension) << c.path;
        EXPECT_EQ(path.GetDirectory(), c.directory) << c.path;
    }
}

TEST(FileSystemPath, ExtensionsAndFilesAreReplacedAndAppended)
{
    // The dot of the new extension is optional. Empty or null text removes just the last
    // extension, so "x_17.yaml.gz" becomes "x_17.yaml". A name without an extension gets one
    // appended, even when its folder contains a dot.
    const struct {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* expected;
    } extensions[] = {
        {L"/d/a.tif", L"afr", L"/d/a.afr"},       {L"/d/a", L".afr", L"/d/a.afr"},
        {L"/t/x_17.yaml.gz", L"", L"/t/x_17.yaml"}, {L"/d.x/a", L"afr", L"/d.x/a.afr"},
        {L"/d/a.AFR", nullptr, L"/d/a"},
    };
    for (const auto& c : extensions) {
        FileSystemPath path(c.path);
        path.SetExtension(c.extension);
        EXPECT_EQ(path.GetFullPath(), c.expected) << c.path;
    }
    // Exactly one separator ends up between folder and name, whichever side brings it: "C:\d\"
    // with "/a" gives "C:\d\a". An empty folder gives the bare name, not a path from the root, and
    // a null name changes nothing.
    const struct {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* expected;
    } files[] = {
        {L"/data", L"a.afr", L"/data/a.afr"}, {L"/data/", L"a", L"/data/a"}, {L"", L"a", L"a"},
        {L"C:\\d\\", L"/a", L"C:\\d\\a"},     {L"/data", nullptr, L"/data"},
    };
    for (const auto& c : files) {
        FileSystemPath path(c.path);
        path.AppendFile(c.name);
        EXPECT_EQ(path.GetFullPath(), c.expected) << c.path;
    }
}

class FileSystemFolder : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "fspath-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        fs::create_directory(m_folder / "sub");
        std::ofstream(m_folder / "sub" / "f.txt") << "x";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::wstring Wide(const fs::path& path) const { return Utf8ToWide(path.string()); }

    fs::path m_folder;
};

TEST_F(FileSystemFolder, KindsOfEntriesAcceptEitherSeparator)
{
    // The second row joins a real folder with backslashes, so on a POSIX system the lookup
    // succeeds only if they are turned into slashes first.
    const struct {
        std::wstring path;
        bool isFile, isDirectory;
    } cases[] = {
        {Wide(m_folder / "sub" / "f.txt"), true, false},
        {Wide(m_folder) + L"\\sub\\f.txt", true, false},
        {Wide(m_folder / "sub"), false, true},
        {Wide(m_folder / "missing"), false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        FileSystemPath path(c.path.c_str());
        EXPECT_EQ(path.IsFile(), c.isFile) << c.path;
        EXPECT_EQ(path.IsDirectory(), c.isDirectory) << c.path;
        EXPECT_EQ(path.Exists(), c.isFile || c.isDirectory) << c.path;
    }
}

TEST_F(FileSystemFolder, AScopedWorkingDirectoryIsLeftAtTheEndOfItsScope)
{
    const fs::path before = fs::current_path();
    {
        // The relative name "f.txt" below exists only in "sub", so finding it proves that the
        // process really moved there.
        RasterUtil::ScopedWorkingDirectory scope(Wide(m_folder / "sub").c_str());
        EXPECT_TRUE(scope.Changed());
        EXPECT_TRUE(fs::exists("f.txt"));
    }
    // The working directory belongs to the whole process; if it were not restored, later relative
    // paths would resolve in a folder that TearDown deletes.
    EXPECT_EQ(fs::current_path(), before);
    // A missing folder and an empty name both leave the directory as it is, and the end of the
    // scope then has nothing to undo.
    for (const std::wstring& folder : {Wide(m_folder / "missing"), std::wstring()}) {
        RasterUtil::ScopedWorkingDirectory scope(folder.c_str());
        EXPECT_FALSE(scope.Changed());
        EXPECT_EQ(fs::current_path(), before);
    }
}

TEST(ToviOSDir, TheTemporaryFolderEndsWithASeparator)
{
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the text getenv returned. Afterwards the old pointer
    // serves just to tell whether the variable was set.
    std::string keep = saved ? saved : "";
    const struct {
        const char* variable;  // NULL: unset
        const wchar_t* expected;
    } cases[] = {{"/scratch/x", L"/scratch/x/"}, {"/scratch/y/", L"/scratch/y/"}, {"", L"/tmp/"}, {nullptr, L"/tmp/"}};
    for (const auto& c : cases) {
        if (c.variable)
            ::setenv("TMPDIR", c.variable, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(ToviOSDir::GetTempPathW(), c.expected);
        wchar_t buffer[16];
        // The result follows the Windows convention: on success the length without the terminator,
        // for a short buffer the size needed with it. "/scratch/x/" gives 11 with room for 16
        // characters and 12 with room for 2.
        EXPECT_EQ(ToviOSDir::GetTempPathW(16, buffer), std::wcslen(c.expected));
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(ToviOSDir::GetTempPathW(2, buffer), std::wcslen(c.expected) + 1) << "too small: the size needed";
    }
    // If TMPDIR was unset at the start, the last row has already unset it again and nothing is
    // left to restore.
    if (saved)
        ::setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
