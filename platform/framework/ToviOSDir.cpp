/*
 * Finds the temporary folder from the environment and offers it as a String or copied into a
 * caller's buffer, the second form building on the first.
 */
#include "platform/framework/ToviOSDir.h"

#include <cstdlib>
#include <cwchar>

String ToviOSDir::GetTempPathW()
{
    const char* variable = std::getenv("TMPDIR");
    std::wstring folder = variable && *variable ? Utf8ToWide(variable) : std::wstring(L"/tmp");
    if (folder.back() != L'/')
        folder += L'/';
    return String(folder);
}

DWORD ToviOSDir::GetTempPathW(DWORD size, wchar_t* buffer)
{
    String folder = GetTempPathW();
    const size_t needed = folder.GetLength() + 1;
    // For "/tmp/" needed is 6: a buffer of 5 stays untouched and 6 is returned, while a buffer of
    // 6 is filled and 5 is returned.
    if (!buffer || size < needed)
        return static_cast<DWORD>(needed);
    std::wmemcpy(buffer, folder.c_str(), needed);
    return static_cast<DWORD>(needed - 1);
}
