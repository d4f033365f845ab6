/*
 * Reads and writes whole files, and builds on that a stream whose content lives in memory. When a
 * file is open for writing, StoreThrough and ResizeThrough pass changes on to a FileReplacement,
 * and Remember keeps the first failure. Close then decides between Commit and that failure, and
 * resets the state for the next use.
 */
#include "platform/framework/FileStream.h"

#include "platform/framework/FileSystemPath.h"
#include "platform/win/FileKind.h"
#include "platform/win/FileReplacement.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOVI_PLATFORM_CLASS(CLSID_FileStream, FileStream)

namespace {

// A missing file in a missing folder is a missing path.
HRESULT OpenFailure(const wchar_t* path, HRESULT otherwise)
{
    // Saved first, because the stat below may overwrite errno.
    int error = errno;
    if (error == ENOENT) {
        FileSystemPath folder(FileSystemPath(path).GetPath(false));
        struct stat info;
        // A bare file name has no folder part, so the current folder is the one to test.
        std::string native = folder.GetFullPath().IsEmpty() ? std::string(".") : folder.GetNativePath();
        if (::stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return STG_E_PATHNOTFOUND;
    }
    return HResultFromErrno(error, otherwise);
}

// Owns one file descriptor and closes it on every way out of a function. A negative value stands
// for a failed open and is not closed; copying is barred because two owners would close the same
// descriptor twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

HRESULT ReadWholeFile(const wchar_t* path, std::vector<BYTE>* bytes, ULONGLONG maxSize)
{
    if (!path || !*path)
        return E_INVALIDARG;
    Descriptor fd(OpenRegularFileForReading(FileSystemPath(path).GetNativePath()));
    if (fd.Get() < 0)
        return OpenFailure(path, STG_E_READFAULT);
    // Asks the open descriptor, not the path, so the size belongs to the very file that is read.
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0)
        return HResultFromErrno(errno, STG_E_READFAULT);
    const ULONGLONG limit = std::min(maxSize, BufferStream<FileStream, IBlobStream, IFile>::kMaxSize);
    if (static_cast<ULONGLONG>(info.st_size) > limit)
        return E_OUTOFMEMORY;
    // Filled locally and moved out at the end, so *bytes is unchanged on failure.
    std::vector<BYTE> content;
    try {
        content.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t done = 0;
    // read may deliver less than asked for, so it is repeated from where the last one stopped.
    // Bytes added to the file after fstat are not picked up.
    while (done < content.size()) {
        ssize_t n = ::read(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromErrno(errno, STG_E_READFAULT);
        if (n == 0)  // the file shrank while it was read
            break;
        done += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes that remain when the file shrank.
    content.resize(done);
    *bytes = std::move(content);
    return S_OK;
}

HRESULT ReadWholeFile(const wchar_t* path, std::string* text, ULONGLONG maxSize)
{
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(path, &bytes, maxSize);
    if (SUCCEEDED(hr))
        text->assign(bytes.begin(), bytes.end());
    return hr;
}

HRESULT WriteWholeFile(const wchar_t* path, const std::vector<BYTE>& bytes)
{
    if (!path || !*path)
        return E_INVALIDARG;
    FileReplacement file(FileSystemPath(path).GetNativePath());
    HRESULT hr = file.Create();
    if (SUCCEEDED(hr))
        hr = file.WriteAt(0, bytes.data(), bytes.size());
    // Commit is reached only when both Create and WriteAt succeeded.
    return FAILED(hr) ? hr : file.Commit();
}

// The result of Close is lost here; a caller that must know whether the file was put in place has
// to call Close itself.
FileStream::~FileStream() { Close(); }

HRESULT FileStream::LoadFromFile(BSTR path)
{
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(path, &bytes);
    if (FAILED(hr))
        return hr;
    // Comes after the read, so a failed load leaves the stream as it was. It comes before
    // ReplaceContent, so the loaded bytes cannot reach a file still open for writing.
    Close();
    ReplaceContent(std::move(bytes));
    return S_OK;
}

HRESULT FileStream::SaveToFile(BSTR path) { return WriteWholeFile(path, m_bytes); }

HRESULT FileStream::Open(BSTR path, toviFileAccess access)
{
    if (access != toviFileAccessRead && access != toviFileAccessWrite)
        return E_INVALIDARG;
    if (!path || !*path)
        return E_INVALIDARG;
    // Bad arguments are refused before this point and leave an open file open; a failure after it
    // leaves the stream closed.
    Close();
    if (access == toviFileAccessRead) {
        std::vector<BYTE> bytes;
        if (HRESULT hr = ReadWholeFile(path, &bytes); FAILED(hr))
            return hr;
        ReplaceContent(std::move(bytes));
        m_readOnly = true;
    } else {
        auto file = std::make_unique<FileReplacement>(FileSystemPath(path).GetNativePath());
        if (HRESULT hr = file->Create(); FAILED(hr))
            return hr;
        m_file = std::move(file);
    }
    m_open = true;
    return S_OK;
}

HRESULT FileStream::Close()
{
    // LoadFromFile does not set m_open, so bytes loaded that way survive a Close.
    if (!m_open)
        return S_FALSE;
    HRESULT hr = S_OK;
    // A file whose writing failed somewhere is never put in place of the old one.
    if (m_file)
        hr = FAILED(m_writeFailure) ? m_writeFailure : m_file->Commit();
    m_file.reset();
    m_writeFailure = S_OK;
    m_open = false;
    m_readOnly = false;
    ReplaceContent({});
    return hr;
}

HRESULT FileStream::CheckWritable() { return m_readOnly ? STG_E_ACCESSDENIED : S_OK; }

HRESULT FileStream::StoreThrough(ULONGLONG offset, const BYTE* data, ULONG count)
{
    return m_file ? Remember(m_file->WriteAt(offset, data, count)) : S_OK;
}

HRESULT FileStream::ResizeThrough(ULONGLONG size)
{
    return m_file ? Remember(m_file->Resize(size)) : S_OK;
}

HRESULT FileStream::Remember(HRESULT hr)
{
    // A later success does not clear the failure: after one failed write, Close answers that code
    // even if all the writes after it went through.
    if (FAILED(hr) && SUCCEEDED(m_writeFailure))
        m_writeFailure = hr;
    return hr;
}
