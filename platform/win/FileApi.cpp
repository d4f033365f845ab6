/*
 * Moves, copies and deletes files by wide-character path on top of POSIX calls. Each function
 * rejects null and empty paths, converts the rest to UTF-8, and reports failure as FALSE with the
 * reason in the last error. Two tables supply that reason: ErrorOf for errno, and ErrorOfResult
 * for the HRESULTs of FileReplacement, through which a copy is written. MoveFileW falls back on
 * CopyFileW when a rename cannot cross file systems.
 */
#include "platform/win/fileapi.h"

#include "platform/win/FileKind.h"
#include "platform/win/FileReplacement.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Native(LPCWSTR path)
{
    return WideToUtf8(std::wstring(path));
}

LONG ErrorOf(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Gives FALSE back so that a caller can set the error and return in one statement. Success leaves
// the last error as it was.
BOOL Fail(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

LONG ErrorOfResult(HRESULT hr)
{
    switch (hr) {
    case STG_E_FILEALREADYEXISTS:
        return ERROR_FILE_EXISTS;
    case STG_E_MEDIUMFULL:
        return ERROR_DISK_FULL;
    case STG_E_ACCESSDENIED:
        return ERROR_ACCESS_DENIED;
    case STG_E_PATHNOTFOUND:
        return ERROR_PATH_NOT_FOUND;
    default:
        return ERROR_WRITE_FAULT;
    }
}

// Copies from the descriptor's current position to the end. A read may return less than the buffer
// holds, so offset advances by what came: 100000 bytes can arrive as 65536 at offset 0 and 34464
// at offset 65536, and the next read returns 0 and ends the loop.
HRESULT CopyBytes(int source, FileReplacement& copy)
{
    std::vector<char> buffer(1 << 16);
    unsigned long long offset = 0;
    for (;;) {
        const ssize_t n = read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return HResultFromErrno(errno, STG_E_READFAULT);
        if (n == 0)
            return S_OK;
        if (HRESULT hr = copy.WriteAt(offset, buffer.data(), static_cast<size_t>(n)); FAILED(hr))
            return hr;
        offset += static_cast<unsigned long long>(n);
    }
}

// Follows links, so a link to a regular file counts as one; a missing file or a dangling link does
// not.
bool IsRegularFile(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target)
{
    if (!existing || !target || !*existing || !*target)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string from = Native(existing), to = Native(target);
    // renameat2 with RENAME_NOREPLACE refuses an existing target in the same step as the move.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return TRUE;
    // EXDEV alone leads to the copy. Other failures, an existing target among them, end the move
    // here.
    if (errno != EXDEV)
        return Fail(ErrorOf(errno));
    // Another file system: copy without replacing, then remove the original.
    if (!CopyFileW(existing, target, TRUE))
        return FALSE;
    if (unlink(from.c_str()) != 0) {
        // Saved first, because removing the copy may overwrite errno. The copy goes so that a
        // failed move does not leave the file under both names.
        const int error = errno;
        unlink(to.c_str());
        return Fail(ErrorOf(error));
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists)
{
    if (!existing || !target || !*existing || !*target)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::filesystem::path from(Native(existing)), to(Native(target));
    std::error_code error;
    if (!std::filesystem::is_regular_file(from, error))
        return Fail(ERROR_FILE_NOT_FOUND);
    if (std::filesystem::exists(to, error)) {
        // Comes before the failIfExists test, so copying a file onto itself, even by another
        // spelling or through a link, is a sharing violation either way.
        if (std::filesystem::equivalent(from, to, error))
            return Fail(ERROR_SHARING_VIOLATION);
        if (failIfExists)
            return Fail(ERROR_FILE_EXISTS);
    }
    // The source may have been swapped for a FIFO since it was looked at.
    const int source = OpenRegularFileForReading(from.string());
    if (source < 0)
        return Fail(ErrorOf(errno));
    // The copy reaches its name whole or not at all, and replaces a link there instead of
    // writing through it.
    FileReplacement copy(to.string());
    HRESULT hr = copy.Create();
    if (SUCCEEDED(hr))
        hr = CopyBytes(source, copy);
    close(source);
    // Keep tests for the target once more as part of the rename, which catches a file that
    // appeared during the copying. After a failure, the destructor of copy removes the temporary
    // file.
    if (SUCCEEDED(hr))
        hr = copy.Commit(failIfExists ? ExistingTarget::Keep : ExistingTarget::Replace);
    return SUCCEEDED(hr) ? TRUE : Fail(ErrorOfResult(hr));
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (!path || !*path)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = Native(path);
    // Refuses folders, devices and the like, also behind a link. A missing name passes on to
    // unlink, which supplies the error; for a link to a regular file, unlink removes the link and
    // not the file.
    if (!IsRegularFile(native) && access(native.c_str(), F_OK) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    return unlink(native.c_str()) == 0 ? TRUE : Fail(ErrorOf(errno));
}
