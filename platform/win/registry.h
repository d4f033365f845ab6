// The emulated registry: a process-wide tree of keys with typed values, in memory, optionally
// kept in a file. Key names are case-insensitive and case-preserving.
#pragma once

#include "platform/win/winbase.h"

#include <string>

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

using REGSAM = DWORD;
using PHKEY = HKEY*;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

// Paths use '\' separators and may span several levels; NULL or "" names the key itself.
TOVI_PLATFORM_API LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                       REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result,
                                       DWORD* disposition);
TOVI_PLATFORM_API LONG RegCreateKeyW(HKEY parent, LPCWSTR subKey, PHKEY result);
TOVI_PLATFORM_API LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
TOVI_PLATFORM_API LONG RegCloseKey(HKEY key);
// Stores exactly size bytes of data (NULL or "" name: the default value).
TOVI_PLATFORM_API LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                      DWORD size);
// size in, bytes out; ERROR_MORE_DATA (with the size needed) when the buffer is too small.
TOVI_PLATFORM_API LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                        DWORD* size);
TOVI_PLATFORM_API LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has some).
TOVI_PLATFORM_API LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey);
// Subkey names in creation order; size in characters (with the terminator) in and out.
TOVI_PLATFORM_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* size, DWORD* reserved,
                                     LPWSTR keyClass, DWORD* classSize, FILETIME* lastWrite);
TOVI_PLATFORM_API LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD size);

// ---- Stand-in services (tests and tools) ------------------------------------------------------
// Empties every hive.
TOVI_PLATFORM_API void TOVIRegistryReset();
// A readable dump of a subtree: one line per key ("path") and per value ("path\[name] type bytes: text").
TOVI_PLATFORM_API std::wstring TOVIRegistryDump(HKEY root, LPCWSTR path);
// Saves the whole registry to a file, or loads it (replacing the current one). The registry is
// also loaded at start and saved after every change when TOVI_REGISTRY_FILE names a file.
TOVI_PLATFORM_API HRESULT TOVIRegistrySaveFile(const char* path);
TOVI_PLATFORM_API HRESULT TOVIRegistryLoadFile(const char* path);

// The platform's installation helper: the current installation's record. Its first two texts
// joined are the versioned registry component (empty in this stand-in unless a test sets them).
namespace TOVISxS {
struct Installation {
    std::wstring product;
    std::wstring version;
};
TOVI_PLATFORM_API Installation GetCurrentInstallation();
TOVI_PLATFORM_API void SetCurrentInstallation(const Installation& installation);
}  // namespace TOVISxS
