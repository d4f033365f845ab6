// The emulated registry: a process-wide tree of keys with typed values, in memory, optionally
// kept in a file. Key names are case-insensitive and case-preserving.
#pragma once

#include "platform/win/com.h"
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
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Registry error codes beyond the common ones of wintypes.h.
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// The HRESULT that carries a Win32 error code (facility 7); 0 stays S_OK.
constexpr HRESULT HResultFromWin32(LONG error)
{
    return error <= 0 ? error : MakeHResult((static_cast<std::uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

struct SECURITY_ATTRIBUTES;

// Handles carry the access they were opened with: setting or deleting values needs
// KEY_SET_VALUE, reading them KEY_QUERY_VALUE, enumerating KEY_ENUMERATE_SUB_KEYS and creating
// subkeys KEY_CREATE_SUB_KEY (ERROR_ACCESS_DENIED otherwise). The predefined hives allow all.
// A handle to a key that has since been deleted answers ERROR_KEY_DELETED.

// Paths use '\' separators and may span several levels (at most 512 below the hive); NULL or ""
// names the key itself. A leading or doubled separator gives ERROR_BAD_PATHNAME.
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
// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has some); "" deletes the key of
// the handle itself. A hive cannot be deleted.
TOVI_PLATFORM_API LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey);
// Deletes a key with all its subkeys and values; NULL or "" empties the key of the handle.
TOVI_PLATFORM_API LONG RegDeleteTreeW(HKEY parent, LPCWSTR subKey);
// Subkey names in creation order. size: the buffer in characters (with the terminator) in, the
// name's length (without it) out; ERROR_MORE_DATA when the name does not fit.
TOVI_PLATFORM_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* size, DWORD* reserved,
                                     LPWSTR keyClass, DWORD* classSize, FILETIME* lastWrite);
TOVI_PLATFORM_API LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD size);

// ---- Stand-in services (tests and tools) ------------------------------------------------------
// Empties every hive.
TOVI_PLATFORM_API void TOVIRegistryReset();
// A readable dump of a subtree, parents first, keys and values in creation order: one line per
// key ("HKEY_CLASSES_ROOT\CLSID\{...}") and per value ("<key path>\[name] REG_SZ 40: Apartment",
// the default value with an empty name; texts up to their first NUL, other data in hex).
// Empty when the key does not exist.
TOVI_PLATFORM_API std::wstring TOVIRegistryDump(HKEY root, LPCWSTR path);
// Saves the whole registry to a file, or loads it (replacing the current one; open handles then
// answer ERROR_KEY_DELETED). A missing, unreadable or malformed file leaves the registry as it
// was: STG_E_FILENOTFOUND, STG_E_READFAULT or HResultFromWin32(ERROR_BADDB).
TOVI_PLATFORM_API HRESULT TOVIRegistrySaveFile(const char* path);
TOVI_PLATFORM_API HRESULT TOVIRegistryLoadFile(const char* path);
// The file that backs every process's registry: TOVI_REGISTRY_FILE when it is set (set and empty:
// none), else $XDG_CONFIG_HOME/toviVelloset/registry (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/toviVelloset/registry; empty when there is none. The registry is loaded from it at
// first use and saved to it after every change (its folder made when missing); a file that exists
// but cannot be loaded is left untouched and the registry then lives in memory only.
TOVI_PLATFORM_API std::string TOVIRegistryFilePath();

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
