/*
 * Makes the existence of a file serve as a lock between processes, with m_held keeping the path
 * this object created, or empty when it holds none.
 */
#include "platform/raster/CacheUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace CacheUtil {

TileTable::TileTable(LONG, LONG, LONG) {}

TileTable::~TileTable()
{
    if (!m_held.empty())
        ReleaseUpdateLock(m_held);
}

bool TileTable::LockExists(const std::wstring& lockPath)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(lockPath), error);
}

LONG TileTable::AcquireUpdateLock(const std::wstring& lockPath)
{
    // An object holds one lock at a time: asking again for the same path succeeds, another path is
    // refused.
    if (!m_held.empty())
        return m_held == lockPath ? 0 : -1;
    // O_EXCL with O_CREAT makes the test and the creation one step, so of two processes racing for
    // the lock only one succeeds.
    const int file = open(std::filesystem::path(lockPath).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (file < 0)
        return errno == EEXIST ? 1 : -1;
    close(file);
    m_held = lockPath;
    return 0;
}

HRESULT TileTable::ReleaseUpdateLock(const std::wstring& lockPath)
{
    if (m_held.empty() || m_held != lockPath)
        return S_FALSE;
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(lockPath), error);
    m_held.clear();
    return S_OK;
}

}  // namespace CacheUtil
