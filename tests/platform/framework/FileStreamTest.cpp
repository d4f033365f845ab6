/*
 * Exercises the file-backed and memory-backed streams through their COM interfaces. The fixture
 * gives each test its own temporary folder, and results are checked both through the streams and
 * by reading the files directly. Files opened for writing must appear under their name only when
 * the stream is closed or released, and a failed open or load must leave the stream's earlier
 * content alone. The last tests cover memory blobs, attached buffers, and seeking, resizing and
 * reading at the edges of a memory stream.
 */
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/win/combase.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/StreamTestObjects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class FileStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable string, and the path is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "filestream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Passes the narrow path with its byte length, which selects the BString constructor that
    // decodes UTF-8.
    BString PathOf(const char* name) const
    {
        std::string path = (m_folder / name).string();
        return BString(path.c_str(), path.size());
    }
    // Reads with the standard library rather than the stream under test, so it shows what is
    // really on disk. A missing file gives an empty vector.
    std::vector<BYTE> FileBytes(const char* name) const
    {
        std::ifstream file(m_folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path m_folder;
};

TEST_F(FileStreamTest, AFileWrittenAppearsWholeAtCloseAndReadsBack)
{
    std::ofstream(m_folder / "a.bin") << "old";
    auto file = Create<IFile>(CLSID_FileStream);
    ASSERT_EQ(file->Open(PathOf("a.bin"), toviFileAccessWrite), S_OK);
    auto stream = file.As<IStream>();
    ASSERT_EQ(AfStreamWrite(stream.Get(), "abcdef", 6), S_OK);
    // Writing "XY" at offset 2 turns "abcdef" into "abXYef", and the cut to four bytes leaves
    // "abXY". This shows that earlier bytes can still be changed before Close.
    LARGE_INTEGER two;
    two.QuadPart = 2;
    ASSERT_EQ(stream->Seek(two, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(AfStreamWrite(stream.Get(), "XY", 2), S_OK);
    ULARGE_INTEGER four;
    four.QuadPart = 4;
    ASSERT_EQ(stream->SetSize(four), S_OK);
    EXPECT_EQ(FileBytes("a.bin"), (std::vector<BYTE>{'o', 'l', 'd'})) << "the old file stays until Close";
    EXPECT_EQ(file->Close(), S_OK);
    // A second Close is harmless and reports with S_FALSE that nothing was open.
    EXPECT_EQ(file->Close(), S_FALSE);
    EXPECT_EQ(FileBytes("a.bin"), (std::vector<BYTE>{'a', 'b', 'X', 'Y'}));

    auto blob = Create<IBlobStream>(CLSID_FileStream);
    ASSERT_EQ(blob->LoadFromFile(PathOf("a.bin")), S_OK);
    EXPECT_EQ(ContentOf(blob.Get()), (std::vector<BYTE>{'a', 'b', 'X', 'Y'}));
}

TEST_F(FileStreamTest, AFileOpenedForReadingRefusesWrites)
{
    std::ofstream(m_folder / "r.bin") << "data";
    auto file = Create<IFile>(CLSID_FileStream);
    ASSERT_EQ(file->Open(PathOf("r.bin"), toviFileAccessRead), S_OK);
    auto stream = file.As<IStream>();
    EXPECT_EQ(ContentOf(stream.Get()), (std::vector<BYTE>{'d', 'a', 't', 'a'}));
    // The refusal comes from the access mode given to Open, not from the permissions of the file,
    // which this test could write.
    EXPECT_EQ(AfStreamWrite(stream.Get(), "x", 1), STG_E_ACCESSDENIED);
    EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{}), STG_E_ACCESSDENIED);
    EXPECT_EQ(FileBytes("r.bin").size(), 4u);
}

TEST_F(FileStreamTest, FailuresAreStorageCodesAndLeaveTheContent)
{
    fs::create_directory(m_folder / "folder");
    const struct {
        const char* sentence;
        const char* name;
        LONG access;  // 0: IBlobStream::LoadFromFile
        HRESULT expected;
    } cases[] = {
        {"reading a missing file", "missing.bin", toviFileAccessRead, STG_E_FILENOTFOUND},
        {"loading a missing file", "missing.bin", 0, STG_E_FILENOTFOUND},
        {"writing into a missing folder", "nowhere/a.bin", toviFileAccessWrite, STG_E_PATHNOTFOUND},
        {"reading from a missing folder", "nowhere/a.bin", toviFileAccessRead, STG_E_PATHNOTFOUND},
        {"reading a folder", "folder", toviFileAccessRead, STG_E_ACCESSDENIED},
        {"writing a folder", "folder", toviFileAccessWrite, STG_E_ACCESSDENIED},
        {"an unknown access", "a.bin", 3, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        auto file = Create<IFile>(CLSID_FileStream);
        // Both pointers refer to the same object. The four bytes written next stand for earlier
        // content, which a failed open or load must not discard.
        auto blob = file.As<IBlobStream>();
        ASSERT_EQ(AfStreamWrite(blob.Get(), "keep", 4), S_OK);
        HRESULT hr = c.access ? file->Open(PathOf(c.name), static_cast<toviFileAccess>(c.access))
                              : blob->LoadFromFile(PathOf(c.name));
        EXPECT_EQ(hr, c.expected) << c.sentence;
        EXPECT_EQ(ContentOf(blob.Get()).size(), 4u) << c.sentence;
    }
    auto file = Create<IFile>(CLSID_FileStream);
    // A null name and an empty one are treated alike, as bad arguments rather than missing files.
    EXPECT_EQ(file->Open(nullptr, toviFileAccessRead), E_INVALIDARG);
    EXPECT_EQ(file->Open(BString(L""), toviFileAccessRead), E_INVALIDARG);
}

// What a dataset file does: an object stream over a file stream written, then loaded.
TEST_F(FileStreamTest, ObjectsSavedThroughAnObjectStreamOverAFileLoadBack)
{
    {
        // Close is not called here. Both streams are released at the end of the block, and the
        // load below depends on that release putting the file in place.
        auto file = Create<IFile>(CLSID_FileStream);
        ASSERT_EQ(file->Open(PathOf("doc.afr"), toviFileAccessWrite), S_OK);
        auto objects = Create<IObjectStream>(CLSID_ObjectStream);
        ASSERT_EQ(objects->putref_Stream(file.As<IStream>().Get()), S_OK);
        ASSERT_EQ(SaveObject(MakeNode(9, L"saved").Get(), objects.Get(), TRUE), S_OK);
    }
    auto blob = Create<IBlobStream>(CLSID_FileStream);
    ASSERT_EQ(blob->LoadFromFile(PathOf("doc.afr")), S_OK);
    auto objects = Create<IObjectStream>(CLSID_ObjectStream);
    ASSERT_EQ(objects->putref_Stream(blob.Get()), S_OK);
    ComPtr<IUnknown> loaded;
    // The request names just IUnknown, so the class to create has to come from the stream itself.
    ASSERT_EQ(LoadObject(loaded.PutVoid(), IID_IUnknown, objects.Get()), S_OK);
    EXPECT_EQ(AsNode(loaded.Get())->name, L"saved");
}

TEST_F(FileStreamTest, AMemoryBlobShowsItsBytesTakesBuffersAndGoesToFiles)
{
    auto blob = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    // Starts from values that are neither null nor zero, to prove that get_Memory writes both
    // outputs for an empty blob.
    BYTE* address = reinterpret_cast<BYTE*>(1);
    ULONG size = 1;
    ASSERT_EQ(blob->get_Memory(&address, &size), S_OK);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(size, 0u);

    // The buffer comes from the COM task allocator and is not freed here, because AttachToMemory
    // hands it over to the blob.
    auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(3));
    buffer[0] = 1, buffer[1] = 2, buffer[2] = 3;
    ASSERT_EQ(blob->AttachToMemory(buffer, 3), S_OK);
    // Attaching puts the position at the start, so the new bytes can be read without a seek.
    EXPECT_EQ(PositionOf(blob.Get()), 0u);
    ASSERT_EQ(blob->get_Memory(&address, &size), S_OK);
    EXPECT_EQ(std::vector<BYTE>(address, address + size), (std::vector<BYTE>{1, 2, 3}));

    ASSERT_EQ(blob->SaveToFile(PathOf("blob.bin")), S_OK);
    EXPECT_EQ(FileBytes("blob.bin"), (std::vector<BYTE>{1, 2, 3}));
    // The other class id is used on purpose: a memory stream offers the same blob interface and
    // can load what the blob saved.
    auto other = Create<IMemoryBlobStream>(CLSID_MemoryStream);
    ASSERT_EQ(other->LoadFromFile(PathOf("blob.bin")), S_OK);
    EXPECT_EQ(ContentOf(other.Get()), (std::vector<BYTE>{1, 2, 3}));
}

TEST(MemoryStream, SeeksPastTheEndFillWithZerosAndStatGivesTheDataSize)
{
    auto stream = StreamOf({7});
    LARGE_INTEGER move;
    // The stream holds one byte, so two past its end is position 3. Writing 9 there fills
    // positions 1 and 2 with zeros.
    move.QuadPart = 2;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(AfStreamWrite(stream.Get(), "\x09", 1), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), (std::vector<BYTE>{7, 0, 0, 9}));

    // From position 4 this would lead to -1. The refused seek must leave the position where it
    // was.
    move.QuadPart = -5;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(PositionOf(stream.Get()), 4u);
    // 7 is not one of the three seek origins.
    EXPECT_EQ(stream->Seek(move, 7, nullptr), STG_E_INVALIDFUNCTION);
    // A target of 1 TiB is refused at the seek, before a later write could try to fill the gap
    // with zeros.
    move.QuadPart = 1LL << 40;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

    // The position was 4 before this cut to two bytes, so the read below finds nothing left to
    // return.
    ULARGE_INTEGER two;
    two.QuadPart = 2;
    ASSERT_EQ(stream->SetSize(two), S_OK);
    STATSTG stat{};
    // STATFLAG_NONAME asks for no name, so there is no string to free afterwards.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 2u);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    BYTE byte;
    // 9 shows that Read writes the count even when it delivers nothing.
    ULONG read = 9;
    EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK) << "reading at the end reads nothing";
    EXPECT_EQ(read, 0u);
}

}  // namespace
