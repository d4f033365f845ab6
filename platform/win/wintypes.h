// Windows-API base types, result codes and GUIDs for a 64-bit Linux build.
// Every integer the Windows design calls "long" is 32 bits here: code uses LONG/ULONG/DWORD,
// never the C++ long (64 bits on LP64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DATE = double;
using SCODE = std::int32_t;
using HRESULT = std::int32_t;
using LCID = DWORD;
using DISPID = LONG;
using WCHAR = wchar_t;
using OLECHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPVOID = void*;
using LPCVOID = const void*;

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(HRESULT) == 4, "32-bit LONG");
// Windows has 2-byte wide characters, so ported code that assumes two bytes per character
// miscounts here. Buffer sizes in bytes need sizeof(wchar_t): a BSTR of 3 characters has a byte
// length of 12.
static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes");

// QuadPart overlays the two halves, with LowPart first to suit a little-endian machine. HighPart 1
// and LowPart 2 read back as 4294967298; the sign of the whole value lies in HighPart.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// An amount in ten-thousandths, as Windows defines the currency type: 1.5 is held as 15000.
struct CY {
    LONGLONG int64;
};

// Opaque handles.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HANDLE = void*;
// Never defined, so a key handle is a pointer type of its own that cannot be dereferenced. The
// predefined hives are plain numbers cast to it, not addresses.
struct HKEY__;
using HKEY = HKEY__*;
using HLOCAL = void*;

#define TRUE 1
#define FALSE 0
// All 16 bits set, so it is not equal to TRUE (1). Test a VARIANT_BOOL against VARIANT_FALSE
// rather than comparing it with TRUE.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define CALLBACK
#define APIENTRY

// Only the sign bit decides, so S_FALSE counts as success. Win32 codes are positive and would pass
// as well: ERROR_ACCESS_DENIED (5) has to go through HResultFromWin32 before this test means
// anything.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Failure codes have bit 31 set and exceed the range of a signed 32-bit integer; the explicit cast
// keeps their bits and makes them negative. 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// Result codes.
inline constexpr HRESULT S_OK = 0;
// A success other than S_OK; callers that must tell the two apart compare with S_OK, since
// SUCCEEDED accepts both.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_PENDING = MakeHResult(0x8000000Au);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
// Equals HResultFromWin32(ERROR_ACCESS_DENIED): 0x80070000 with 5 in the low 16 bits. E_HANDLE
// (6), E_OUTOFMEMORY (14) and E_INVALIDARG (87) match their Win32 codes likewise.
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT OLE_E_NOCONNECTION = MakeHResult(0x80040004u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x8004F002u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
// The low 16 bits are the Win32 code 2, but under the storage facility (3), so this differs from
// HResultFromWin32(ERROR_FILE_NOT_FOUND), which is 0x80070002.
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDHANDLE = MakeHResult(0x80030006u);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050u);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);

// Win32 error codes (registry functions answer these, not HRESULTs).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;

// Class contexts.
enum tagCLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = 0x3,
    // The union of the four server and handler bits: 0x1 + 0x2 + 0x4 + 0x10 = 0x17. Test a context
    // with &, as a caller may pass several bits at once.
    CLSCTX_ALL = 0x17,
};
using CLSCTX = tagCLSCTX;

// ---------------------------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------------------------
struct GUID {
    // The first three fields are integers in machine byte order, so on a little-endian machine
    // their bytes in memory run opposite to the text; Data4 keeps the text order.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes without padding");

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

namespace guid_detail {
// In a constant expression, reaching the throw stops compilation, so a bad digit in a constexpr
// GUID is a build error. Evaluated at run time, it would throw a const char*.
constexpr std::uint32_t HexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? static_cast<std::uint32_t>(c - '0')
           : (c >= 'a' && c <= 'f') ? static_cast<std::uint32_t>(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? static_cast<std::uint32_t>(c - 'A' + 10)
                                    : throw "not a hexadecimal digit";
}
// Most significant digit first: "1F" gives 1 * 16 + 15 = 31. Up to 8 digits fit the result; the
// text must hold at least that many characters, as no terminator is looked for.
constexpr std::uint32_t Hex(const char* text, int digits)
{
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i)
        value = value * 16 + HexDigit(text[i]);
    return value;
}
}  // namespace guid_detail

// A GUID from its registry text without braces, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
// evaluated at compile time so that every identifier is written once, as text.
constexpr GUID GuidFromText(const char (&text)[37])
{
    using guid_detail::Hex;
    // The array parameter already fixes the length at 36 characters plus the NUL; this fixes the
    // dashes, on whose places the offsets below depend.
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "malformed GUID text";
    GUID g{};
    g.Data1 = Hex(text, 8);
    g.Data2 = static_cast<std::uint16_t>(Hex(text + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(Hex(text + 14, 4));
    // Data4 spans a dash: its first two bytes are the fourth group, at 19 and 21, and the other
    // six follow the dash at 23.
    g.Data4[0] = static_cast<std::uint8_t>(Hex(text + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(Hex(text + 21, 2));
    // Starts at 24 and takes two digits a byte; the last round (i = 5) reads 34 and 35, just
    // before the NUL.
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(Hex(text + 24 + 2 * i, 2));
    return g;
}

// Compares field by field, which keeps it usable in constant expressions, where memcmp is not.
// IID, CLSID and CATID are aliases of GUID, so this one operator serves them all.
constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// These three differ in name only: the compiler does not object when an IID is compared with a
// CLSID.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Value-initialized to all zeros, so the three null identifiers compare equal to one another.
inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};
