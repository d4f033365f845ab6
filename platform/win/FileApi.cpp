#include "platform/win/fileapi.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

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

BOOL Fail(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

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
    if (errno != EXDEV)
        return Fail(ErrorOf(errno));
    // Another file system: copy without replacing, then remove the original.
    if (!CopyFileW(existing, target, TRUE))
        return FALSE;
    if (unlink(from.c_str()) != 0) {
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
        if (std::filesystem::equivalent(from, to, error))
            return Fail(ERROR_SHARING_VIOLATION);
        if (failIfExists)
            return Fail(ERROR_FILE_EXISTS);
    }
    const auto options = failIfExists ? std::filesystem::copy_options::none
                                      : std::filesystem::copy_options::overwrite_existing;
    if (!std::filesystem::copy_file(from, to, options, error))
        return Fail(error ? ErrorOf(error.value()) : ERROR_ACCESS_DENIED);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (!path || !*path)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = Native(path);
    if (!IsRegularFile(native) && access(native.c_str(), F_OK) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    return unlink(native.c_str()) == 0 ? TRUE : Fail(ErrorOf(errno));
}
