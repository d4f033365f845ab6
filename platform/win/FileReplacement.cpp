/*
 * Writes a file under a temporary name and gives it its final name in a last step. A
 * FileReplacement goes through Create, then WriteAt and Resize as needed, then Commit; Discard
 * undoes an unfinished one and also runs from the destructor. Commit hands over to
 * CommitWrittenFile, which works on paths alone and so also serves files written by other means.
 * System failures are turned into storage HRESULTs by HResultFromErrno.
 */
#include "platform/win/FileReplacement.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Per thread, so a test that makes its commits fail does not disturb other threads.
thread_local HRESULT t_commitFailure = S_OK;

// The folder part of a path: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".", the current
// folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

HRESULT Flush(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return HResultFromErrno(errno, STG_E_WRITEFAULT);
    const bool flushed = ::fsync(fd) == 0;
    // Kept because close may overwrite errno; the result below reports the flush's error before
    // that of the close.
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    return flushed && closed ? S_OK : HResultFromErrno(flushed ? errno : error, STG_E_WRITEFAULT);
}

// The replacement keeps who may read the file it replaces (a private file stays private).
HRESULT KeepPermissions(const std::string& temporary, const std::string& target)
{
    struct stat existing;
    // lstat looks at the name itself: for a link standing there, the permissions of the file it
    // points to are not taken over.
    if (::lstat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return S_OK;
    return ::chmod(temporary.c_str(), existing.st_mode & 07777) == 0 ? S_OK
                                                                      : HResultFromErrno(errno, STG_E_WRITEFAULT);
}

// The rename is made lasting too; a failure here no longer undoes it, so it is not reported.
void FlushFolder(const std::string& target)
{
    const int fd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

HRESULT HResultFromErrno(int error, HRESULT otherwise)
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
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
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

// Appends to the whole path, so the name stays in the target's folder: in process 4711 the first
// call for "/a/x" gives "/a/x.4711-0.partial". The atomic counter gives threads different numbers.
std::string TemporaryNameBeside(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".partial";
}

HRESULT CheckReplaceable(const std::string& target)
{
    struct stat existing;
    // Any failure to look counts as nothing there; a missing folder shows up when Create opens the
    // temporary file.
    if (::lstat(target.c_str(), &existing) != 0)
        return S_OK;
    if (S_ISDIR(existing.st_mode))
        return STG_E_ACCESSDENIED;
    // A read-only file is not replaced behind its owner's back (a link is replaced, not written).
    if (S_ISREG(existing.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return STG_E_ACCESSDENIED;
    return S_OK;
}

// The order matters. The content reaches the disk before the rename, so that a crash does not
// leave the name on unwritten data, and the permissions are set before it, so that the file does
// not appear at its name with wider ones.
HRESULT CommitWrittenFile(const std::string& temporary, const std::string& target, ExistingTarget existing)
{
    if (HRESULT hr = Flush(temporary); FAILED(hr))
        return hr;
    if (FAILED(t_commitFailure))
        return t_commitFailure;
    if (existing == ExistingTarget::Replace) {
        if (HRESULT hr = KeepPermissions(temporary, target); FAILED(hr))
            return hr;
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            return HResultFromErrno(errno, STG_E_WRITEFAULT);
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // RENAME_NOREPLACE tests and renames in one step; a name already taken gives EEXIST and so
        // STG_E_FILEALREADYEXISTS.
        return HResultFromErrno(errno, STG_E_WRITEFAULT);
    }
    FlushFolder(target);
    return S_OK;
}

void SetCommitFailureForTesting(HRESULT failure) { t_commitFailure = failure; }

FileReplacement::FileReplacement(std::string target)
    : m_target(std::move(target)), m_temporary(TemporaryNameBeside(m_target))
{
}

FileReplacement::~FileReplacement() { Discard(); }

HRESULT FileReplacement::Create()
{
    // A second temporary file is refused while one is pending.
    if (m_pending || m_target.empty())
        return E_UNEXPECTED;
    if (HRESULT hr = CheckReplaceable(m_target); FAILED(hr))
        return hr;
    // O_EXCL makes the open fail when something, even a link, already has the temporary name.
    // m_pending is then still false, so Discard does not delete what is not ours.
    m_descriptor = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // With O_CREAT a missing file is no error, so ENOENT points to the folder and is reported as a
    // path not found.
    if (m_descriptor < 0)
        return errno == ENOENT ? STG_E_PATHNOTFOUND : HResultFromErrno(errno, STG_E_WRITEFAULT);
    m_pending = true;
    return S_OK;
}

HRESULT FileReplacement::WriteAt(unsigned long long offset, const void* data, size_t count)
{
    if (m_descriptor < 0)
        return E_UNEXPECTED;
    auto* bytes = static_cast<const char*>(data);
    // pwrite may take only part of the data: if 60 of 100 bytes at offset 0 are written, the next
    // round writes 40 at offset 60. A count of 0 writes nothing and succeeds.
    while (count) {
        const ssize_t n = ::pwrite(m_descriptor, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromErrno(errno, STG_E_WRITEFAULT);
        bytes += n;
        offset += static_cast<unsigned long long>(n);
        count -= static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT FileReplacement::Resize(unsigned long long size)
{
    if (m_descriptor < 0)
        return E_UNEXPECTED;
    return ::ftruncate(m_descriptor, static_cast<off_t>(size)) == 0 ? S_OK : HResultFromErrno(errno, STG_E_WRITEFAULT);
}

HRESULT FileReplacement::Commit(ExistingTarget existing)
{
    if (!m_pending)
        return E_UNEXPECTED;
    HRESULT hr = ::fsync(m_descriptor) == 0 ? S_OK : HResultFromErrno(errno, STG_E_WRITEFAULT);
    // The member becomes -1 before the close is judged, so Discard does not close the same number
    // again, which might by then belong to another file.
    if (::close(std::exchange(m_descriptor, -1)) != 0 && SUCCEEDED(hr))
        hr = HResultFromErrno(errno, STG_E_WRITEFAULT);
    if (SUCCEEDED(hr))
        hr = CommitWrittenFile(m_temporary, m_target, existing);
    // After success the temporary name no longer exists and there is nothing to discard. After a
    // failure the written content is gone, and a retry has to start from Create.
    if (SUCCEEDED(hr))
        m_pending = false;
    else
        Discard();
    return hr;
}

// May be called at any time and more than once: each step clears its own mark, so a repeat or a
// call after a successful Commit does nothing.
void FileReplacement::Discard()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
    if (std::exchange(m_pending, false))
        ::unlink(m_temporary.c_str());
}
