/*
 * Switches the process's directory in the constructor and back in the destructor, through the
 * POSIX calls getcwd and chdir.
 */
#include "platform/framework/ScopedWorkingDirectory.h"

#include "platform/framework/FileSystemPath.h"

#include <climits>
#include <unistd.h>

namespace RasterUtil {

ScopedWorkingDirectory::ScopedWorkingDirectory(const wchar_t* folder)
{
    if (!folder || !*folder)
        return;
    char current[PATH_MAX];
    if (!::getcwd(current, sizeof current))
        return;
    if (::chdir(FileSystemPath(folder).GetNativePath().c_str()) != 0)
        return;
    // Recorded only after chdir succeeded, so the destructor does not move a process that was
    // never moved.
    m_previous = current;
    m_changed = true;
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    if (m_changed && ::chdir(m_previous.c_str()) != 0)
        OutputDebugStringA("ScopedWorkingDirectory: the previous working directory is gone\n");
}

}  // namespace RasterUtil
