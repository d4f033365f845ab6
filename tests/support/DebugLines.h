// The debug lines an action writes, caught instead of printed.
#pragma once

#include "platform/win/combase.h"
#include "platform/win/winbase.h"

#include <cwchar>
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

// The line a query for iid that failed with hr writes.
inline std::wstring QueryFailedLine(REFIID iid, HRESULT hr)
{
    wchar_t code[16];
    swprintf(code, 16, L"%X", static_cast<unsigned>(hr));
    return L"QueryInterface on " + GuidToText(iid) + L" failed: " + code + L"\n";
}
