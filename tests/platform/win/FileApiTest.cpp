/*
 * Checks moving, copying and deleting of files against Windows rules, using real files in a
 * temporary folder. Each test gets a new folder holding "a" with "alpha" and "b" with "beta", and
 * the folder is removed with all its contents afterwards. The tests read the files back as well as
 * checking results, because a call could report failure and still have damaged a file.
 */
#include "platform/win/fileapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class FileApiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovi-fileapi-XXXXXX").string();
        m_folder = mkdtemp(pattern.data());
        Write("a", "alpha");
        Write("b", "beta");
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::wstring Path(const char* name) const { return Utf8ToWide(m_folder + "/" + name); }
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // Write returns.
    void Write(const char* name, const char* text) const { std::ofstream(m_folder + "/" + name) << text; }
    std::string Read(const char* name) const
    {
        std::ifstream file(m_folder + "/" + name);
        // Returns a marker for a file that can't be opened, which keeps it apart from an empty
        // one.
        if (!file)
            return "<missing>";
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string m_folder;
};

}  // namespace

// Windows rules on a file system whose rename replaces and whose naive copy truncates.
TEST_F(FileApiTest, NothingIsReplacedUnlessAskedAndAFileNeverCopiesOntoItself)
{
    EXPECT_FALSE(MoveFileW(Path("a").c_str(), Path("b").c_str()));
    // An existing target gives a different error here than in the copy below. The cast avoids
    // comparing signed with unsigned values.
    EXPECT_EQ(ERROR_ALREADY_EXISTS, static_cast<LONG>(GetLastError()));
    EXPECT_FALSE(CopyFileW(Path("a").c_str(), Path("b").c_str(), TRUE));
    EXPECT_EQ(ERROR_FILE_EXISTS, static_cast<LONG>(GetLastError()));
    // Overwriting is allowed in this call, yet it must fail before the file is opened for writing,
    // or "alpha" would be lost.
    EXPECT_FALSE(CopyFileW(Path("a").c_str(), Path("a").c_str(), FALSE));
    EXPECT_EQ("alpha", Read("a"));
    EXPECT_EQ("beta", Read("b"));

    EXPECT_TRUE(CopyFileW(Path("a").c_str(), Path("b").c_str(), FALSE));
    EXPECT_EQ("alpha", Read("b"));
    EXPECT_TRUE(MoveFileW(Path("a").c_str(), Path("c").c_str()));
    EXPECT_EQ("<missing>", Read("a"));
    EXPECT_EQ("alpha", Read("c"));
}

TEST_F(FileApiTest, MissingFilesAndFoldersFail)
{
    EXPECT_FALSE(MoveFileW(Path("none").c_str(), Path("d").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, static_cast<LONG>(GetLastError()));
    EXPECT_FALSE(CopyFileW(Path("none").c_str(), Path("d").c_str(), FALSE));
    EXPECT_FALSE(DeleteFileW(Path("none").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, static_cast<LONG>(GetLastError()));
    std::filesystem::create_directory(m_folder + "/folder");
    // DeleteFileW is for files and must refuse a folder, even an empty one.
    EXPECT_FALSE(DeleteFileW(Path("folder").c_str()));
    EXPECT_FALSE(MoveFileW(nullptr, Path("d").c_str()));

    EXPECT_TRUE(DeleteFileW(Path("b").c_str()));
    EXPECT_EQ("<missing>", Read("b"));
}
