// Critical sections, thread and process identity, time, system information, last error.
#include "platform/win/winbase.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The section must have been through InitializeCriticalSection, since impl is dereferenced
// unchecked. The mutex is recursive, so a thread may enter again and must leave once per entry.
std::recursive_mutex& MutexOf(CRITICAL_SECTION* section) { return *static_cast<std::recursive_mutex*>(section->impl); }

// One value per thread, so a failure on one thread cannot overwrite the error another is about to
// read.
thread_local DWORD t_lastError = 0;
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) { section->impl = new std::recursive_mutex; }

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* section) { MutexOf(section).lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { MutexOf(section).unlock(); }

// The kernel's thread id, which in the main thread equals the process id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Milliseconds since an arbitrary start, wrapping every 49.7 days as on Windows.
DWORD GetTickCount()
{
    auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    // The narrowing cast keeps the low 32 bits, so unsigned subtraction of two readings stays
    // right across one wrap.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info)
        return;
    // sysconf answers -1 on failure, which the positive checks below replace with usable defaults.
    long pageSize = sysconf(_SC_PAGESIZE);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwPageSize = static_cast<DWORD>(pageSize > 0 ? pageSize : 4096);
    info->dwNumberOfProcessors = static_cast<DWORD>(processors > 0 ? processors : 1);
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }
