// Makes a folder the process's working directory for the life of a scope. The working
// directory belongs to the whole process: code that relies on it must not run in parallel.
#pragma once

#include "platform/win/winbase.h"

#include <string>

namespace RasterUtil {

class ScopedWorkingDirectory {
public:
    // An empty or NULL folder, or one that cannot be entered, changes nothing (Changed() false).
    explicit ScopedWorkingDirectory(const wchar_t* folder);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool Changed() const { return m_changed; }

private:
    std::string m_previous;
    bool m_changed = false;
};

}  // namespace RasterUtil
