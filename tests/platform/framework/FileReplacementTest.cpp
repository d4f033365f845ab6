// Every writer of whole files in the platform puts its file in place whole or not at all: a full
// disk or a file-size limit leaves the old file as it was, and a link at the name is replaced,
// never written through.
#include "interfaces/values.h"
#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/win/combase.h"
#include "platform/win/fileapi.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/StreamTestObjects.h"
#include "tests/support/FileFaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// 256 KiB, four times the 64 KiB file-size limit used below, so a writer cannot finish before it
// meets the fault.
constexpr size_t c_newSize = 256 * 1024;  // more than the limits and the free space below

// Widens byte by byte, which is right for ASCII paths only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A writer puts at least c_newSize bytes at path.
struct Writer {
    const char* name;
    std::function<HRESULT(const std::string& path)> write;
};

// The bytes are first gathered in memory, so SaveToFile is the one step here that touches the
// target.
HRESULT SaveBlob(const std::string& path)
{
    auto blob = Create<IBlobStream>(CLSID_MemoryBlobStream);
    const std::vector<BYTE> bytes(c_newSize, 'n');
    if (HRESULT hr = AfStreamWrite(blob.Get(), bytes.data(), static_cast<ULONG>(bytes.size())); FAILED(hr))
        return hr;
    return blob->SaveToFile(BString(Wide(path).c_str()));
}

HRESULT WriteThroughFile(const std::string& path)
{
    auto file = Create<IFile>(CLSID_FileStream);
    if (HRESULT hr = file->Open(BString(Wide(path).c_str()), toviFileAccessWrite); FAILED(hr))
        return hr;
    const std::vector<BYTE> bytes(4096, 'n');
    // Makes 64 writes of 4096 bytes. A fault may show up in one of them or only at Close, and both
    // ways must end in a failed result.
    for (size_t done = 0; done < c_newSize; done += bytes.size())
        if (FAILED(AfStreamWrite(file.As<IStream>().Get(), bytes.data(), static_cast<ULONG>(bytes.size()))))
            break;  // the failure is answered again by Close
    return file->Close();
}

// The source of the copies lies outside the full file system, and is made before any limit.
const std::string& CopySource()
{
    // The lambda runs once, at the first call, and later calls return the same path. The process
    // id in the name keeps test processes running at the same time from sharing the file.
    static const std::string source = [] {
        const std::string path = (fs::temp_directory_path() / ("copy-source-" + std::to_string(getpid()))).string();
        WriteFile(path, std::string(c_newSize, 'n'));
        return path;
    }();
    return source;
}

HRESULT Copy(const std::string& path)
{
    // FALSE allows an existing target to be overwritten; with TRUE the copy would fail for the
    // wrong reason, because the target is already there.
    return CopyFileW(Wide(CopySource()).c_str(), Wide(path).c_str(), FALSE) ? S_OK : E_FAIL;
}

HRESULT SaveXml(const std::string& path)
{
    auto properties = Create<IPropertySet>(CLSID_PropertySet);
    // The text alone has c_newSize characters of at least one byte each, so the document is larger
    // than that once its markup is added.
    properties->SetProperty(BString(L"Text"), Variant(std::wstring(c_newSize, L'n').c_str()));
    return SaveAsXmlFile(properties.Get(), L"PropertySet", Wide(path).c_str());
}

const Writer c_writers[] = {
    {"a memory blob saved to a file", SaveBlob},
    {"a file stream opened for writing", WriteThroughFile},
    {"a file copied over another", Copy},
    {"an XML document saved to a file", SaveXml},
};

TEST(FileReplacement, AFailedWriteLeavesTheOldFileAsItWas)
{
    const std::string old = "the old content, whole";
    // Called for its side effect: the source has to exist before a disk is filled or a limit set,
    // or creating it could fail instead of the copy.
    CopySource();
    for (const Writer& writer : c_writers) {
        {
            FullDiskFolder disk;
            WriteFile(disk.File("target"), old);
            // The old file is written before the disk is filled, since afterwards there would be
            // no room for it.
            disk.Fill();
            // The message tells whether the fault came from a mounted file system that is really
            // full or was injected.
            EXPECT_TRUE(FAILED(writer.write(disk.File("target"))))
                << writer.name << " on a full disk" << (disk.Mounted() ? "" : " (injected)");
            EXPECT_EQ(FileBytes(disk.File("target")), std::vector<char>(old.begin(), old.end())) << writer.name;
            // A writer that goes through a temporary file has to remove it on failure too.
            EXPECT_TRUE(LeftoverTemporaryFiles(disk.Path()).empty()) << writer.name;
        }
        {
            // 64 MiB leaves ample room for the 256 KiB, so the size limit is what makes the write
            // fail here, not the disk.
            FullDiskFolder folder(64 << 20);
            WriteFile(folder.File("target"), old);
            HRESULT hr;
            {
                // The limit has a block of its own so that it ends before the checks; hr is
                // declared outside to carry the result over.
                FileSizeLimit limit(64 * 1024);
                hr = writer.write(folder.File("target"));
            }
            EXPECT_TRUE(FAILED(hr)) << writer.name << " past a file-size limit";
            EXPECT_EQ(FileBytes(folder.File("target")), std::vector<char>(old.begin(), old.end())) << writer.name;
            EXPECT_TRUE(LeftoverTemporaryFiles(folder.Path()).empty()) << writer.name;
        }
    }
}

TEST(FileReplacement, AWriteReplacesALinkAndLeavesItsTargetAlone)
{
    for (const Writer& writer : c_writers) {
        FullDiskFolder folder(64 << 20);
        WriteFile(folder.File("victim"), "not to be touched");
        // Opening the link for writing would follow it and overwrite the victim. A writer has to
        // put a new file under the link's name instead.
        fs::create_symlink(folder.File("victim"), folder.File("link"));
        ASSERT_EQ(writer.write(folder.File("link")), S_OK) << writer.name;
        EXPECT_FALSE(fs::is_symlink(folder.File("link"))) << writer.name;
        EXPECT_GE(fs::file_size(folder.File("link")), c_newSize) << writer.name;
        // 17 is the length of "not to be touched".
        EXPECT_EQ(FileBytes(folder.File("victim")).size(), 17u) << writer.name;
    }
    // CopySource will not create the file again in this process, so nothing may call Copy after
    // this point.
    fs::remove(CopySource());
}

TEST(FileReplacement, AReplacedFileKeepsItsPermissions)
{
    FullDiskFolder folder(64 << 20);
    WriteFile(folder.File("private"), "old");
    // Owner-only access is narrower than a newly created file usually gets, so the check fails if
    // the replacement does not take over the old file's mode.
    fs::permissions(folder.File("private"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(SaveBlob(folder.File("private")), S_OK);
    EXPECT_EQ(fs::status(folder.File("private")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
