// Debug output: to stderr when TOVI_DEBUG_OUTPUT is set, and to a capture hook for tests.
#include "platform/win/winbase.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex s_hookMutex;
DebugOutputHook s_hook;

DebugOutputHook CurrentHook()
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    return s_hook;
}
}  // namespace

DebugOutputHook TOVISetDebugOutputHook(DebugOutputHook hook)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    std::swap(s_hook, hook);
    return hook;
}

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    if (std::getenv("TOVI_DEBUG_OUTPUT"))
        std::fputs(WideToUtf8(text, std::wcslen(text)).c_str(), stderr);
    // Called outside the lock, so that a hook may itself write debug output.
    if (DebugOutputHook hook = CurrentHook())
        hook(text);
}

void OutputDebugStringA(LPCSTR text)
{
    if (text)
        OutputDebugStringW(Utf8ToWide(text).c_str());
}
