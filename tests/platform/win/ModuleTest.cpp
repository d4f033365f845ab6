/*
 * Checks how modules and string resources are looked up by handle. The module tests turn function
 * addresses into handles and ask for the file names behind them, comparing the executable's with
 * what /proc reports. The resource tests register a table or a localized module under an invented
 * handle, look it up, then undo the registration so that later tests in the process start without
 * it.
 */
#include "platform/win/combase.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

std::wstring ExecutablePath()
{
    // readlink writes no terminator, so the string is built from the returned length; a failed
    // call returns -1 and gives an empty path.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return Utf8ToWide(std::string(path, length > 0 ? static_cast<size_t>(length) : 0));
}

// Any function inside the library would do: the address only has to lie within the module being
// asked about.
HMODULE PlatformModule() { return TOVIModuleOfAddress(reinterpret_cast<const void*>(&CoCreateInstance)); }

TEST(Modules, AreNamedByTheirLoadAddress)
{
    const HMODULE executable = TOVIModuleOfAddress(reinterpret_cast<const void*>(&ExecutablePath));
    ASSERT_NE(nullptr, executable);
    EXPECT_EQ(PlatformModule(), TOVIModuleOfAddress(reinterpret_cast<const void*>(&LoadStringW)));
    EXPECT_NE(executable, PlatformModule());
    EXPECT_EQ(nullptr, TOVIModuleOfAddress(nullptr));

    wchar_t path[PATH_MAX];
    // A null module stands for the executable, so both handles must give the same path.
    for (HMODULE module : {executable, HMODULE{}}) {
        const DWORD length = GetModuleFileNameW(module, path, PATH_MAX);
        EXPECT_EQ(ExecutablePath(), std::wstring(path, length));
    }
    const DWORD length = GetModuleFileNameW(PlatformModule(), path, PATH_MAX);
    const std::wstring platform(path, length);
    EXPECT_EQ(L'/', platform.front());
    EXPECT_NE(std::wstring::npos, platform.find(L"libtoviplatform.so")) << platform;
    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), path, PATH_MAX));
}

TEST(Modules, FileNamesAreCutToTheBuffer)
{
    wchar_t full[PATH_MAX];
    const DWORD length = GetModuleFileNameW(PlatformModule(), full, PATH_MAX);
    ASSERT_GT(length, 2u);
    // The size counts the terminator, and a cut name returns the size itself. With size equal to
    // length, only length - 1 characters are kept, yet the answer is length.
    const struct {
        DWORD size;
        DWORD answer;
    } cases[] = {{length + 1, length}, {length, length}, {2, 2}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // One character more than the size passed in, so that a write past the end would replace
        // the last '#'.
        std::wstring buffer(c.size + 1, L'#');
        EXPECT_EQ(c.answer, GetModuleFileNameW(PlatformModule(), buffer.data(), c.size));
        if (c.size == 0) {
            EXPECT_EQ(L'#', buffer[0]);
            continue;
        }
        const size_t kept = std::min<size_t>(length, c.size - 1);
        EXPECT_EQ(std::wstring(full, kept), buffer.substr(0, kept));
        EXPECT_EQ(L'\0', buffer[kept]);
        EXPECT_EQ(L'#', buffer[c.size]);
    }
}

const ResourceString kStrings[] = {{2605, L"Slope"}, {2606, L"Computes the slope."}, {2607, L""}};
// Invented handles: the string table and the localized mapping are found by handle value alone.
const HMODULE kModule = reinterpret_cast<HMODULE>(0x40000);
const HMODULE kLocalized = reinterpret_cast<HMODULE>(0x50000);

TEST(ResourceStrings, AreLoadedCopiedOrPointedTo)
{
    TOVIRegisterStringTable(kModule, kStrings, std::size(kStrings));
    const struct {
        HMODULE module;
        UINT id;
        int size;
        int answer;
        const wchar_t* text;
    } cases[] = {
        {kModule, 2605, 64, 5, L"Slope"},
        {kModule, 2606, 9, 8, L"Computes"},  // cut, terminated
        {kModule, 2606, 1, 0, L""},
        {kModule, 2607, 64, 0, L""},  // an empty string is no string
        {kModule, 9999, 64, 0, L""},
        {kLocalized, 2605, 64, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        wchar_t buffer[64] = {};
        EXPECT_EQ(c.answer, LoadStringW(c.module, c.id, buffer, c.size));
        EXPECT_STREQ(c.text, buffer);
    }

    // Size 0: a read-only pointer to the text itself.
    const wchar_t* text = nullptr;
    // With size 0 the buffer argument receives a pointer, hence the address of text; 19 is the
    // full length without the terminator.
    EXPECT_EQ(19, LoadStringW(kModule, 2606, reinterpret_cast<LPWSTR>(&text), 0));
    EXPECT_EQ(kStrings[1].text, text);

    TOVIUnregisterStringTable(kModule);
    wchar_t buffer[8];
    EXPECT_EQ(0, LoadStringW(kModule, 2605, buffer, 8));
}

TEST(ResourceStrings, LocalizedModuleIsFoundOnlyWhenRegistered)
{
    EXPECT_EQ(nullptr, TOVILocale::LoadLocalizedRes(kModule));
    TOVILocale::RegisterLocalizedRes(kModule, kLocalized);
    EXPECT_EQ(kLocalized, TOVILocale::LoadLocalizedRes(kModule));
    EXPECT_TRUE(FreeLibrary(kLocalized));
    TOVILocale::RegisterLocalizedRes(kModule, nullptr);
    EXPECT_EQ(nullptr, TOVILocale::LoadLocalizedRes(kModule));
}

}  // namespace
