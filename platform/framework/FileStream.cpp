#include "platform/framework/FileStream.h"

#include "platform/framework/FileSystemPath.h"
#include "platform/win/PlatformClass.h"

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOVI_PLATFORM_CLASS(CLSID_FileStream, FileStream)

namespace {
HRESULT FromErrno(int error, HRESULT otherwise)
{
    switch (error) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return otherwise;
    }
}

// A missing file in a missing folder is a missing path.
HRESULT OpenFailure(const wchar_t* path, HRESULT otherwise)
{
    int error = errno;
    if (error == ENOENT) {
        FileSystemPath folder(FileSystemPath(path).GetPath(false));
        struct stat info;
        std::string native = folder.GetFullPath().IsEmpty() ? std::string(".") : folder.GetNativePath();
        if (::stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return STG_E_PATHNOTFOUND;
    }
    return FromErrno(error, otherwise);
}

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
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

HRESULT WriteAll(int fd, ULONGLONG offset, const BYTE* data, size_t count)
{
    while (count) {
        ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno, STG_E_WRITEFAULT);
        }
        data += n;
        offset += static_cast<ULONGLONG>(n);
        count -= static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT OpenForWriting(const wchar_t* path, int* fd)
{
    if (!path || !*path)
        return E_INVALIDARG;
    *fd = ::open(FileSystemPath(path).GetNativePath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return *fd < 0 ? OpenFailure(path, STG_E_WRITEFAULT) : S_OK;
}
}  // namespace

HRESULT ReadWholeFile(const wchar_t* path, std::vector<BYTE>* bytes)
{
    if (!path || !*path)
        return E_INVALIDARG;
    Descriptor fd(::open(FileSystemPath(path).GetNativePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return OpenFailure(path, STG_E_READFAULT);
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0)
        return FromErrno(errno, STG_E_READFAULT);
    if (!S_ISREG(info.st_mode))
        return STG_E_ACCESSDENIED;
    if (static_cast<ULONGLONG>(info.st_size) > BufferStream<FileStream, IBlobStream, IFile>::kMaxSize)
        return E_OUTOFMEMORY;
    std::vector<BYTE> content;
    try {
        content.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::read(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, STG_E_READFAULT);
        if (n == 0)  // the file shrank while it was read
            break;
        done += static_cast<size_t>(n);
    }
    content.resize(done);
    *bytes = std::move(content);
    return S_OK;
}

HRESULT WriteWholeFile(const wchar_t* path, const std::vector<BYTE>& bytes)
{
    int raw;
    if (HRESULT hr = OpenForWriting(path, &raw); FAILED(hr))
        return hr;
    Descriptor fd(raw);
    if (HRESULT hr = WriteAll(fd.Get(), 0, bytes.data(), bytes.size()); FAILED(hr))
        return hr;
    return ::close(fd.Release()) == 0 ? S_OK : FromErrno(errno, STG_E_WRITEFAULT);
}

FileStream::~FileStream() { Close(); }

HRESULT FileStream::LoadFromFile(BSTR path)
{
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(path, &bytes);
    if (FAILED(hr))
        return hr;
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
    Close();
    if (access == toviFileAccessRead) {
        std::vector<BYTE> bytes;
        if (HRESULT hr = ReadWholeFile(path, &bytes); FAILED(hr))
            return hr;
        ReplaceContent(std::move(bytes));
        m_readOnly = true;
    } else {
        if (HRESULT hr = OpenForWriting(path, &m_descriptor); FAILED(hr))
            return hr;
    }
    m_open = true;
    return S_OK;
}

HRESULT FileStream::Close()
{
    if (!m_open)
        return S_FALSE;
    HRESULT hr = S_OK;
    if (m_descriptor >= 0 && ::close(m_descriptor) != 0)
        hr = FromErrno(errno, STG_E_WRITEFAULT);
    m_descriptor = -1;
    m_open = false;
    m_readOnly = false;
    ReplaceContent({});
    return hr;
}

HRESULT FileStream::CheckWritable() { return m_readOnly ? STG_E_ACCESSDENIED : S_OK; }

HRESULT FileStream::StoreThrough(ULONGLONG offset, const BYTE* data, ULONG count)
{
    return m_descriptor < 0 ? S_OK : WriteAll(m_descriptor, offset, data, count);
}

HRESULT FileStream::ResizeThrough(ULONGLONG size)
{
    if (m_descriptor < 0 || ::ftruncate(m_descriptor, static_cast<off_t>(size)) == 0)
        return S_OK;
    return FromErrno(errno, STG_E_WRITEFAULT);
}
