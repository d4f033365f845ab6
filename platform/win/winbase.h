// Windows base services: interlocked operations, critical sections, threads, heaps, debug
// output, Windows-semantics wide formatting, string helpers, modules and resource strings.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdarg>
#include <functional>
#include <string>

#define TOVI_PLATFORM_API __attribute__((visibility("default")))

// ---- Interlocked operations (32-bit, sequentially consistent) -------------------------------
inline LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

// ---- Critical sections (recursive) ----------------------------------------------------------
struct CRITICAL_SECTION {
    void* impl;  // owned recursive mutex, made by InitializeCriticalSection
};
TOVI_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* section);
TOVI_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* section);
TOVI_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* section);
TOVI_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---- Threads, processes, time ---------------------------------------------------------------
TOVI_PLATFORM_API DWORD GetCurrentThreadId();
TOVI_PLATFORM_API DWORD GetCurrentProcessId();
TOVI_PLATFORM_API void Sleep(DWORD milliseconds);
TOVI_PLATFORM_API DWORD GetTickCount();
struct SYSTEM_INFO {
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};
TOVI_PLATFORM_API void GetSystemInfo(SYSTEM_INFO* info);
TOVI_PLATFORM_API DWORD GetLastError();
TOVI_PLATFORM_API void SetLastError(DWORD error);

// ---- Heaps ----------------------------------------------------------------------------------
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
TOVI_PLATFORM_API HANDLE GetProcessHeap();
TOVI_PLATFORM_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
TOVI_PLATFORM_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
TOVI_PLATFORM_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
TOVI_PLATFORM_API SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);
TOVI_PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T bytes);
TOVI_PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
TOVI_PLATFORM_API void CoTaskMemFree(LPVOID memory);
TOVI_PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
TOVI_PLATFORM_API HLOCAL LocalFree(HLOCAL memory);

// ---- Debug output ---------------------------------------------------------------------------
// Lines go to stderr when TOVI_DEBUG_OUTPUT is set, and to the capture hook when one is set.
TOVI_PLATFORM_API void OutputDebugStringW(LPCWSTR text);
TOVI_PLATFORM_API void OutputDebugStringA(LPCSTR text);
using DebugOutputHook = std::function<void(const std::wstring&)>;
// Installs a hook that receives every debug line (an empty hook removes it); returns the old one.
TOVI_PLATFORM_API DebugOutputHook TOVISetDebugOutputHook(DebugOutputHook hook);

// ---- Wide formatting with Windows rules -----------------------------------------------------
// In a wide format %s, %ls, %lS and %ws are wide strings, %S and %hs narrow; %d/%i/%u/%x/%X/%c
// take 32-bit values, %ld/%lX too (long is 32 bits on Windows), %I64d/%lld 64-bit; %e/%f/%g
// doubles (always with '.' as the decimal point); %p pointers as all their hexadecimal digits;
// flags, width, precision and '*' as in C. %n and unknown directives are copied as text and take
// no argument. The single formatter behind every wide printf-style function of the platform.
TOVI_PLATFORM_API std::wstring FormatWindowsV(LPCWSTR format, va_list args);
TOVI_PLATFORM_API std::wstring FormatWindows(LPCWSTR format, ...);
// Windows limits the output of wsprintfW to 1024 characters including the terminator.
TOVI_PLATFORM_API int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
TOVI_PLATFORM_API int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
// Message inserts %1 .. %99 with optional !printf-format! (default !s!, a wide string; a '*'
// takes the next numbered argument), %0 (end), %% %n (CR LF) %. %! %r %t %space escapes.
// Inserts may appear in any order: the arguments are read from args (a va_list*, or an array of
// pointer-sized slots with FORMAT_MESSAGE_ARGUMENT_ARRAY) by their numbers. Only
// FORMAT_MESSAGE_FROM_STRING messages exist here, and the line-width bits are not honoured.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a LPWSTR* receiving a LocalAlloc'd text (NULL
// for an empty message). Answers the number of characters written, 0 on failure (last error set).
TOVI_PLATFORM_API DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                       LPWSTR buffer, DWORD size, va_list* args);

// ---- Strings --------------------------------------------------------------------------------
// The wide case-insensitive compares and case mappings fold over all of Unicode (_stricmp over
// ASCII), and number parsing is locale-neutral, whatever locale the process has set.
TOVI_PLATFORM_API int _wcsicmp(LPCWSTR a, LPCWSTR b);
TOVI_PLATFORM_API int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count);
TOVI_PLATFORM_API int _stricmp(LPCSTR a, LPCSTR b);
TOVI_PLATFORM_API LPWSTR _wcslwr(LPWSTR text);
TOVI_PLATFORM_API LPWSTR _wcsupr(LPWSTR text);
TOVI_PLATFORM_API double _wtof(LPCWSTR text);
TOVI_PLATFORM_API int _wtoi(LPCWSTR text);
// UTF-8 <-> wide (UTF-32) conversion; invalid sequences become U+FFFD.
TOVI_PLATFORM_API std::wstring Utf8ToWide(const char* text, size_t length);
TOVI_PLATFORM_API std::wstring Utf8ToWide(const std::string& text);
TOVI_PLATFORM_API std::string WideToUtf8(const wchar_t* text, size_t length);
TOVI_PLATFORM_API std::string WideToUtf8(const std::wstring& text);
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
// Both code pages mean UTF-8 here. Answer the characters (bytes) written, or needed when size is 0.
TOVI_PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int size);
TOVI_PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int size,
                                          LPCSTR defaultChar, BOOL* usedDefault);

// ---- Modules and resource strings -----------------------------------------------------------
// A module handle is the load address of a shared object (or of the executable).
TOVI_PLATFORM_API HMODULE TOVIModuleOfAddress(const void* address);
TOVI_PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
TOVI_PLATFORM_API BOOL DisableThreadLibraryCalls(HMODULE module);
// Unregisters a resource-only module registered with TOVIRegisterResourceModule; TRUE.
TOVI_PLATFORM_API BOOL FreeLibrary(HMODULE module);

struct ResourceString {
    UINT id;
    const wchar_t* text;
};
// Registers (or replaces) the string table of a module; the table must outlive the registration.
TOVI_PLATFORM_API void TOVIRegisterStringTable(HMODULE module, const ResourceString* strings, size_t count);
TOVI_PLATFORM_API void TOVIUnregisterStringTable(HMODULE module);
// Copies string id of the module into buffer (at most size - 1 characters, terminated) and
// answers its length; 0 when the module has no such string. With size 0 buffer receives a
// read-only pointer to the text (as on Windows) and the answer is its length.
TOVI_PLATFORM_API int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);

namespace TOVILocale {
// The localized resource module registered for module, or NULL.
TOVI_PLATFORM_API HMODULE LoadLocalizedRes(HMODULE module);
// Registers (or, with NULL, removes) the localized resource module of module.
TOVI_PLATFORM_API void RegisterLocalizedRes(HMODULE module, HMODULE localized);
}  // namespace TOVILocale

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
