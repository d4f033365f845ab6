/*
 * Writes and removes the registry entries through which COM finds classes, their ProgIDs and their
 * categories. A walk over a component table sends category rows to the system's category manager
 * and class rows down through layers that write the ProgIDs, the class key and the server key.
 * Removal gets only the table, so it reads the ProgID prefix back from the registry, which must
 * happen before the class key is deleted. Key creation, opening and deletion share one step that
 * may rewrite the path for the current installation. A failure ends the walk, and what was written
 * before it stays.
 */
#include "runtime/Registration.h"

#include "platform/framework/afcore.h"
#include "platform/win/combase.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr REGSAM c_createAccess = KEY_READ | KEY_WRITE;
constexpr int c_versionedPathSize = 256;
// Counted in characters, for the module path as well as for subkey names met while deleting.
constexpr DWORD c_longPathSize = 4096;
constexpr LCID c_categoryLocale = 1033;
// Part of the versioned ProgID's key name, so registration and removal must use the same number.
constexpr LONG c_progIDVersion = 1;

// An open registry key, closed when it goes.
class RegKey {
public:
    RegKey() = default;
    ~RegKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // For an API to fill. A key already held is not closed first, so fill each RegKey only once.
    HKEY* Put() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::wstring GuidText(REFGUID guid)
{
    // 38 characters and the terminator. The text is plain ASCII, so widening it character by
    // character is enough.
    char text[39];
    int length = StringFromGuidA(guid, text, sizeof(text));
    return std::wstring(text, text + length);
}

std::wstring ClassKeyPath(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // REG_SZ data is measured in bytes and includes the terminator: a three-character text counts
    // as four characters. A null name sets the key's default value.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

bool CreateKey(HKEY parent, const std::wstring& path, RegKey& key)
{
    // An existing key is opened rather than refused, so a registration can be repeated over an
    // earlier one.
    return TOVI_RegCreateKeyExW(parent, path.c_str(), 0, const_cast<LPWSTR>(L""), REG_OPTION_NON_VOLATILE,
                                c_createAccess, nullptr, key.Put(), nullptr) == ERROR_SUCCESS;
}

// Creates parent\path with value as its default value and leaves it open in key.
bool CreateKeyWithValue(HKEY parent, const std::wstring& path, const std::wstring& value, RegKey& key)
{
    return CreateKey(parent, path, key) && SetText(key.Get(), nullptr, value);
}

bool WriteKey(HKEY parent, const std::wstring& path, const std::wstring& value)
{
    // The handle closes on return, which suits leaf keys that get nothing but a default value.
    RegKey key;
    return CreateKeyWithValue(parent, path, value, key);
}

std::optional<std::wstring> RegisteredProgID(REFCLSID clsid)
{
    // COM allocates the text and the caller must free it, so it is copied first. Callers use the
    // part before the first dot: "Lib" from "Lib.Thing.1".
    LPOLESTR text = nullptr;
    if (FAILED(ProgIDFromCLSID(clsid, &text)))
        return std::nullopt;
    std::wstring progID(text);
    CoTaskMemFree(text);
    return progID;
}

const wchar_t* ServerKeyName(tagCLSCTX context)
{
    switch (context) {
    case CLSCTX_INPROC_SERVER:
        return L"InprocServer32";
    case CLSCTX_INPROC_HANDLER:
        return L"InprocHandler32";
    case CLSCTX_LOCAL_SERVER:
        return L"LocalServer32";
    // A combined mask such as CLSCTX_ALL matches no single server key and ends here too, which
    // makes SimpleRegister refuse it.
    default:
        return nullptr;
    }
}

const wchar_t* ThreadingModelName(ThreadingModel model)
{
    switch (model) {
    case ThreadingModelApartment:
        return L"Apartment";
    case ThreadingModelFree:
        return L"Free";
    case ThreadingModelBoth:
        return L"Both";
    default:
        return nullptr;
    }
}

std::wstring ProgIDText(const wchar_t* prefix, const wchar_t* className)
{
    return FormatWindows(L"%s.%s", prefix, className);
}

std::wstring VersionedProgIDText(const wchar_t* prefix, const wchar_t* className, LONG version)
{
    // Prefix "Lib", class "Thing" and version 1 give "Lib.Thing.1".
    return FormatWindows(L"%s.%s.%ld", prefix, className, version);
}

// Runs call on a new category manager; the manager's creation failure otherwise.
template <class Call>
HRESULT WithCategoryManager(Call call)
{
    // The manager is held until call has returned, so call may use the bare pointer but must not
    // keep it.
    ComPtr<ICatRegister> manager;
    HRESULT hr = AfCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                                  manager.PutVoid());
    return FAILED(hr) ? hr : call(manager.Get());
}

HRESULT RegisterClassEntry(const ComponentEntry& entry, REFGUID libid, const wchar_t* prefix)
{
    // A class whose error information names a ProgID spelt unlike its class name would report a
    // source that nothing registers (a client that takes the source, without its quotes, to
    // CLSIDFromProgID would find no class): that spelling is registered too. It goes first, so that the
    // class name's registration rewrites the class key to name the class; that registration
    // removes only the class key and the class name's ProgIDs, so both spellings resolve.
    if (entry.progIDName &&
        !RegisterUnknown(prefix, libid, entry.progIDName, *entry.clsid, entry.threadingModel, CLSCTX_INPROC_SERVER))
        return SELFREG_E_CLASS;
    if (!RegisterUnknown(prefix, libid, entry.className, *entry.clsid, entry.threadingModel, CLSCTX_INPROC_SERVER))
        return SELFREG_E_CLASS;
    // Category membership and the ExtendedErrors key are stored under the class key, which every
    // RegisterUnknown deletes and rebuilds, so both are added only after the last registration.
    // Empty category slots are skipped.
    for (const CATID* category : entry.categories)
        if (category && FAILED(RegisterCLSIDInCategory(*entry.clsid, *category)))
            return E_FAIL;
    if (entry.errorLookup && !RegisterELSWithCLSID(*entry.clsid, *entry.errorLookup, nullptr))
        return E_FAIL;
    return S_OK;
}

HRESULT UnregisterClassEntry(const ComponentEntry& entry)
{
    // Memberships go while the class key that holds them still exists.
    for (const CATID* category : entry.categories)
        if (category && FAILED(UnRegisterCLSIDInCategory(*entry.clsid, *category)))
            return E_FAIL;
    // The class key names the prefix of both ProgIDs: the other spelling's keys go first, while
    // it is still there.
    const std::optional<std::wstring> progID = RegisteredProgID(*entry.clsid);
    // With "Lib.Thing.1" registered and progIDName "Other", the keys deleted are "Lib.Other" and
    // "Lib.Other.1". Without a registered ProgID or a dot in it there is no prefix to build these
    // names from, and the step is skipped.
    if (entry.progIDName && progID && progID->find(L'.') != std::wstring::npos) {
        const std::wstring prefix = progID->substr(0, progID->find(L'.'));
        if (!DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT, ProgIDText(prefix.c_str(), entry.progIDName).c_str()) ||
            !DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT,
                                 VersionedProgIDText(prefix.c_str(), entry.progIDName, c_progIDVersion).c_str()))
            return SELFREG_E_CLASS;
    }
    return UnregisterUnknown(entry.className, *entry.clsid) ? S_OK : SELFREG_E_CLASS;
}

// Calls a registry function on the versioned path, and once more under HKEY_CURRENT_USER when
// it fails under HKEY_LOCAL_MACHINE on a rewritten path.
template <class Call>
LONG OnVersionedPath(HKEY parent, LPCWSTR path, Call call)
{
    wchar_t versioned[c_versionedPathSize];
    // The copy in versioned is used whether or not the path was rewritten; the flag only decides
    // about the second attempt.
    const bool rewritten = GetVersionedRegKeyW(path, versioned, c_versionedPathSize);
    LONG result = call(parent, versioned);
    // When both attempts fail, the caller gets the error of the second.
    if (result != ERROR_SUCCESS && parent == HKEY_LOCAL_MACHINE && rewritten)
        result = call(HKEY_CURRENT_USER, versioned);
    return result;
}

void CopyTruncated(wchar_t* out, int size, const wchar_t* text, size_t length)
{
    // The size includes the terminator and must be at least 1. With size 5, "abcdef" is cut to
    // min(6, 4) = 4 characters, "abcd".
    const size_t count = std::min(length, static_cast<size_t>(size - 1));
    std::wmemcpy(out, text, count);
    out[count] = L'\0';
}

}  // namespace

// ---- Server walks ---------------------------------------------------------------------------
HRESULT AfRegisterServer(REFGUID libid, const wchar_t* prefix) { return RegisterComponents(g_components, libid, prefix); }

HRESULT AfUnregisterServer() { return UnregisterComponents(g_components); }

// The table ends at the first entry without a className. The first failure stops the walk, and
// entries already registered remain so.
HRESULT RegisterComponents(const ComponentEntry* table, REFGUID libid, const wchar_t* prefix)
{
    HRESULT result = S_OK;
    for (const ComponentEntry* entry = table; entry->className; ++entry) {
        // Such a row defines a category instead of a class: categories[0] must be set, and
        // className serves as the description.
        if (entry->definesCategory) {
            result = CreateComponentCategory(*entry->categories[0], entry->className);
        } else if (HRESULT hr = RegisterClassEntry(*entry, libid, prefix); FAILED(hr)) {
            return hr;
        }
        if (FAILED(result))
            return result;
    }
    return result;
}

// Walks the table in the same forward order as registration and stops at the first failure,
// leaving the later entries registered.
HRESULT UnregisterComponents(const ComponentEntry* table)
{
    HRESULT result = S_OK;
    for (const ComponentEntry* entry = table; entry->className && SUCCEEDED(result); ++entry)
        result = entry->definesCategory ? DeleteComponentCategories(1, &entry->categories[0])
                                        : UnregisterClassEntry(*entry);
    return result;
}

// ---- Classes --------------------------------------------------------------------------------
BOOL RegisterUnknown(const wchar_t* prefix, REFGUID libid, const wchar_t* className, REFCLSID clsid,
                     ThreadingModel model, tagCLSCTX context)
{
    return RegisterDispatch(prefix, className, c_progIDVersion, libid, clsid, model, context);
}

// For "Lib", "Thing" and 1 this writes Lib.Thing, pointing to the class and to the current
// version, then Lib.Thing.1, pointing to the class, and finally the links back from the class key.
// SimpleRegister has to run first, because it deletes whatever the class had registered, including
// keys of these names.
BOOL RegisterDispatch(const wchar_t* prefix, const wchar_t* className, LONG version, REFGUID libid, REFCLSID clsid,
                      ThreadingModel model, tagCLSCTX context)
{
    const std::wstring progID = ProgIDText(prefix, className);
    const std::wstring versionedProgID = VersionedProgIDText(prefix, className, version);
    const std::wstring clsidText = GuidText(clsid);
    if (!SimpleRegister(progID.c_str(), clsid, model, context))
        return FALSE;

    RegKey progIDKey;
    if (!CreateKeyWithValue(HKEY_CLASSES_ROOT, progID, progID, progIDKey) ||
        !WriteKey(progIDKey.Get(), L"CLSID", clsidText) || !WriteKey(progIDKey.Get(), L"CurVer", versionedProgID))
        return FALSE;

    RegKey versionedKey;
    if (!CreateKeyWithValue(HKEY_CLASSES_ROOT, versionedProgID, progID, versionedKey) ||
        !WriteKey(versionedKey.Get(), L"CLSID", clsidText))
        return FALSE;

    // SimpleRegister has already created this key, so it is merely opened and its default value
    // stays. The ProgID written below it is what RegisteredProgID depends on at removal.
    RegKey classKey;
    if (!CreateKey(HKEY_CLASSES_ROOT, ClassKeyPath(clsid), classKey) ||
        !WriteKey(classKey.Get(), L"VersionIndependentProgID", progID) ||
        !WriteKey(classKey.Get(), L"ProgID", versionedProgID) || !WriteKey(classKey.Get(), L"TypeLib", GuidText(libid)))
        return FALSE;

    return SUCCEEDED(RegisterCLSIDInCategory(clsid, CATID_Programmable));
}

BOOL SimpleRegister(const wchar_t* progID, REFCLSID clsid, ThreadingModel model, tagCLSCTX context)
{
    const wchar_t* serverKeyName = ServerKeyName(context);
    const wchar_t* modelName = ThreadingModelName(model);
    // Checked before anything is deleted, so an unsupported context or threading model leaves the
    // existing registration untouched.
    if (!serverKeyName || !modelName)
        return FALSE;
    // Clears subkeys left by an earlier registration. The result is ignored, since on a first
    // registration there may be nothing to delete.
    UnregisterUnknown(progID, clsid);

    RegKey classKey;
    if (!CreateKeyWithValue(HKEY_CLASSES_ROOT, ClassKeyPath(clsid), progID, classKey))
        return FALSE;
    std::vector<wchar_t> modulePath(c_longPathSize);
    // A null module handle would give the path of the process's executable, while COM needs the
    // path of the module that serves the class.
    if (GetModuleFileNameW(g_hInstance, modulePath.data(), c_longPathSize) == 0)
        return FALSE;
    RegKey serverKey;
    // The module path is the server key's default value and ThreadingModel a named value on the
    // same key; COM reads both there.
    return CreateKeyWithValue(classKey.Get(), serverKeyName, modulePath.data(), serverKey) &&
           SetText(serverKey.Get(), L"ThreadingModel", modelName);
}

BOOL RegisterELSWithCLSID(REFCLSID clsid, REFCLSID els, const wchar_t* description)
{
    RegKey errorsKey;
    if (!CreateKey(HKEY_CLASSES_ROOT, FormatWindows(L"CLSID\\%s\\ExtendedErrors", GuidText(clsid).c_str()),
                   errorsKey))
        return FALSE;
    // Without a description the lookup service's own ProgID is used, and the fixed text only when
    // that service has none registered.
    std::wstring value = description ? description : RegisteredProgID(els).value_or(L"Error Lookup Service");
    return WriteKey(errorsKey.Get(), GuidText(els), value);
}

BOOL UnregisterUnknown(const wchar_t* name, REFCLSID clsid)
{
    // Takes both "Thing" and "Lib.Thing", the form SimpleRegister passes; everything up to the
    // first dot is dropped.
    const wchar_t* dot = std::wcschr(name, L'.');
    const std::wstring className = dot ? dot + 1 : name;
    const std::optional<std::wstring> progID = RegisteredProgID(clsid);
    // A class without a registered ProgID counts as already unregistered, so this is success.
    if (!progID)
        return TRUE;
    const size_t prefixEnd = progID->find(L'.');
    if (prefixEnd == std::wstring::npos)
        return TRUE;
    return UnregisterDispatch(progID->substr(0, prefixEnd).c_str(), className.c_str(), c_progIDVersion, clsid);
}

BOOL UnregisterDispatch(const wchar_t* prefix, const wchar_t* className, LONG version, REFCLSID clsid)
{
    // The class key goes first, so anyone who needs the registered prefix must read it before this
    // call. The first failure skips the remaining deletions.
    return SimpleUnregister(clsid) &&
           DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT, ProgIDText(prefix, className).c_str()) &&
           DeleteKeyAndSubKeys(HKEY_CLASSES_ROOT, VersionedProgIDText(prefix, className, version).c_str());
}

BOOL SimpleUnregister(REFCLSID clsid)
{
    RegKey classes;
    if (TOVI_RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS, classes.Put()) != ERROR_SUCCESS)
        return FALSE;
    // A class key that does not exist gives FALSE, because the deletion starts by opening it.
    return DeleteKeyAndSubKeys(classes.Get(), GuidText(clsid).c_str());
}

// RegDeleteKeyW refuses a key that still has subkeys, so the tree is deleted depth first, children
// before parents.
BOOL DeleteKeyAndSubKeys(HKEY parent, const wchar_t* path)
{
    {
        // The inner block closes this handle before the key is deleted below; Windows removes a
        // deleted key only once its last handle is closed.
        RegKey key;
        if (TOVI_RegOpenKeyExW(parent, path, 0, KEY_ALL_ACCESS, key.Put()) != ERROR_SUCCESS)
            return FALSE;
        std::vector<wchar_t> name(c_longPathSize);
        for (;;) {
            // The call overwrites size with the length of the name it found, so it is set again
            // for each round.
            DWORD size = c_longPathSize;
            // The index stays 0 because each deletion moves the remaining subkeys down; counting
            // up would skip some. If a child cannot be deleted the loop ends, and the deletion of
            // this key then fails as well, so the caller learns of it.
            if (RegEnumKeyExW(key.Get(), 0, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                !DeleteKeyAndSubKeys(key.Get(), name.data()))
                break;
        }
    }
    // The path must be rewritten just as it was for opening, or a different key would be deleted.
    return OnVersionedPath(parent, path, [](HKEY root, LPCWSTR versioned) { return RegDeleteKeyW(root, versioned); }) ==
           ERROR_SUCCESS;
}

// ---- Component categories -------------------------------------------------------------------
HRESULT CreateComponentCategory(REFCATID catid, const wchar_t* description)
{
    return WithCategoryManager([&](ICatRegister* manager) {
        CATEGORYINFO info{};
        info.catid = catid;
        info.lcid = c_categoryLocale;
        const wchar_t* text = description ? description : L"";
        // The description goes into a fixed-size array, so a long text is cut to fit; NULL becomes
        // an empty description.
        CopyTruncated(info.szDescription, std::size(info.szDescription), text, std::wcslen(text));
        return manager->RegisterCategories(1, &info);
    });
}

HRESULT RegisterCLSIDInCategory(REFCLSID clsid, REFCATID catid)
{
    return WithCategoryManager([&](ICatRegister* manager) {
        // The manager's method takes a non-const array, so a local copy is passed as an array of
        // one.
        CATID category = catid;
        return manager->RegisterClassImplCategories(clsid, 1, &category);
    });
}

HRESULT UnRegisterCLSIDInCategory(REFCLSID clsid, REFCATID catid)
{
    return WithCategoryManager([&](ICatRegister* manager) {
        CATID category = catid;
        return manager->UnRegisterClassImplCategories(clsid, 1, &category);
    });
}

HRESULT DeleteComponentCategories(ULONG count, const CATID* const* catids)
{
    return WithCategoryManager([&](ICatRegister* manager) {
        HRESULT hr = S_OK;
        for (ULONG i = 0; i < count; ++i) {
            // catids holds pointers, while the manager expects the identifiers themselves in a
            // non-const array, hence the copy.
            CATID category = *catids[i];
            hr = manager->UnRegisterCategories(1, &category);
        }
        return hr;
    });
}

// ---- Texts and paths ------------------------------------------------------------------------
int StringFromGuidA(REFGUID guid, char* buffer, int size)
{
    // Two braces, 32 hexadecimal digits and four hyphens. The buffer needs one more for the
    // terminator, so a size of 38 answers 0 and 39 is enough.
    constexpr int c_textLength = 38;
    if (!buffer || size <= c_textLength)
        return 0;
    return std::snprintf(buffer, static_cast<size_t>(size), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                         static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                         guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

// Answers whether the path was put through the rewriting, and fills out either way. With product
// "Suite" and version "5", "SOFTWARE\TOVI\Keys" becomes "SOFTWARE\TOVI\Suite5\Keys". A NULL path
// gives an empty text and false.
bool GetVersionedRegKeyW(const wchar_t* path, wchar_t* out, int size)
{
    if (!out || size <= 0)
        return false;
    out[0] = L'\0';
    if (!path)
        return false;
    const std::wstring_view maker = path[0] == L'\\' ? L"\\SOFTWARE\\TOVI" : L"SOFTWARE\\TOVI";
    const size_t pathLength = std::wcslen(path);
    // Registry key names ignore case, so the prefix is compared without regard to it. Other paths
    // are passed on unchanged.
    if (_wcsnicmp(path, maker.data(), maker.size()) != 0) {
        CopyTruncated(out, size, path, pathLength);
        return false;
    }
    const TOVISxS::Installation installation = TOVISxS::GetCurrentInstallation();
    const std::wstring component = installation.product + installation.version;
    // The prefix is taken from the caller's path, which keeps its spelling and any leading
    // backslash.
    std::wstring versioned(path, maker.size());
    if (!component.empty())
        versioned += L"\\" + component;
    // A path already under the installation (the prefix, a backslash and the component) stays
    // as it is; with no component, only the bare prefix does.
    if (_wcsnicmp(path, versioned.c_str(), maker.size() + component.size() + 1) == 0) {
        CopyTruncated(out, size, path, pathLength);
        return false;
    }
    // With no component, a path below the prefix comes out unchanged but still answers true, so it
    // keeps its second attempt under HKEY_CURRENT_USER.
    versioned.append(path + maker.size());
    CopyTruncated(out, size, versioned.c_str(), versioned.size());
    return true;
}

LONG TOVI_RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                          REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition)
{
    // The key returned may lie under HKEY_CURRENT_USER although HKEY_LOCAL_MACHINE was asked for.
    // Other parents, such as HKEY_CLASSES_ROOT, get one attempt.
    return OnVersionedPath(parent, subKey, [&](HKEY root, LPCWSTR versioned) {
        return RegCreateKeyExW(root, versioned, reserved, keyClass, options, access, security, result, disposition);
    });
}

LONG TOVI_RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    // Any error starts the second attempt, so a key merely missing under HKEY_LOCAL_MACHINE is
    // also looked for under HKEY_CURRENT_USER.
    return OnVersionedPath(parent, subKey, [&](HKEY root, LPCWSTR versioned) {
        return RegOpenKeyExW(root, versioned, options, access, result);
    });
}
