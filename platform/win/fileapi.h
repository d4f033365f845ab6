// Windows file operations on POSIX, with the Windows rules callers rely on: a move never
// replaces an existing file, a copy replaces one only when asked and never truncates its own
// source, and a delete of a missing file fails. Each answers TRUE on success; on failure FALSE
// with the reason for GetLastError.
#pragma once

#include "platform/win/winbase.h"

inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;

// Moves (renames) a file; fails with ERROR_ALREADY_EXISTS when target exists.
TOVI_PLATFORM_API BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
// Copies a file's bytes, whole or not at all (ERROR_DISK_FULL, ERROR_WRITE_FAULT, ... with the
// target as it was); with failIfExists an existing target fails with ERROR_FILE_EXISTS.
// Copying a file onto itself fails (ERROR_SHARING_VIOLATION) and leaves it intact.
TOVI_PLATFORM_API BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
// Deletes a file (not a folder).
TOVI_PLATFORM_API BOOL DeleteFileW(LPCWSTR path);
