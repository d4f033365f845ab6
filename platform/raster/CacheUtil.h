// The update lock of a cache shared between processes: a lock file created exclusively by the one
// process that builds the cache, and removed by it when the cache is written. A lock still held
// when the object is destroyed is released, so that a failed build leaves no stale lock behind.
#pragma once

#include "platform/win/com.h"
#include "platform/win/winbase.h"

#include <string>

namespace CacheUtil {

class TOVI_PLATFORM_API TileTable {
public:
    // The arguments size a table of tiles; the lock alone needs none of them.
    TileTable(LONG rows, LONG columns, LONG tileSize);
    ~TileTable();
    TileTable(const TileTable&) = delete;
    TileTable& operator=(const TileTable&) = delete;

    static bool LockExists(const std::wstring& lockPath);
    // 0 when this object now holds the lock (the file is created); 1 when another holds it;
    // -1 when the file cannot be created for another reason.
    LONG AcquireUpdateLock(const std::wstring& lockPath);
    // Removes the lock file when this object holds it; S_FALSE, touching nothing, otherwise.
    HRESULT ReleaseUpdateLock(const std::wstring& lockPath);

private:
    std::wstring m_held;
};

}  // namespace CacheUtil
