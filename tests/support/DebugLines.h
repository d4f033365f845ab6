// The debug lines an action writes, caught instead of printed.
#pragma once

#include "platform/win/winbase.h"

#include <functional>
#include <string>
#include <vector>

inline std::vector<std::wstring> CaptureDebugLines(const std::function<void()>& action)
{
    std::vector<std::wstring> lines;
    DebugOutputHook previous = TOVISetDebugOutputHook([&](const std::wstring& line) { lines.push_back(line); });
    action();
    TOVISetDebugOutputHook(previous);
    return lines;
}
