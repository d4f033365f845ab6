/*
 * Writes and removes component category registrations in the registry. Each public method checks
 * its array and runs one step per item through ForEach; the methods for implemented and required
 * categories share their code and differ only in the list key they pass. The object has no state
 * of its own, so every instance works on the same registry keys.
 */
#include "platform/win/PlatformClass.h"
#include "platform/win/registry.h"

#include <cwchar>

namespace {

constexpr wchar_t kCategoriesKey[] = L"Component Categories";
constexpr wchar_t kImplementedKey[] = L"Implemented Categories";
constexpr wchar_t kRequiredKey[] = L"Required Categories";

// The category manager keeps everything under HKEY_CLASSES_ROOT: a category's descriptions
// per locale (value named by the locale in hex) and, under a class's key, the categories it
// implements or requires (one empty key each).
class CategoryManager : public PlatformObject<CategoryManager, ICatRegister> {
public:
    HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override
    {
        // A NULL array is accepted when count is 0, and the call then succeeds without doing
        // anything.
        if (count && !infos)
            return E_POINTER;
        return ForEach(count, [&](ULONG i) { return RegisterCategory(infos[i]); });
    }
    HRESULT UnRegisterCategories(ULONG count, CATID* catids) override
    {
        if (count && !catids)
            return E_POINTER;
        // Removes the category's key with its descriptions in every locale; the lists under class
        // keys that name the category stay as they are.
        return ForEach(count, [&](ULONG i) { return DeleteTree(CategoryPath(catids[i])); });
    }
    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        return AddClassCategories(clsid, kImplementedKey, count, catids);
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        return RemoveClassCategories(clsid, kImplementedKey, count, catids);
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        return AddClassCategories(clsid, kRequiredKey, count, catids);
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        return RemoveClassCategories(clsid, kRequiredKey, count, catids);
    }

private:
    template <class Step>
    static HRESULT ForEach(ULONG count, Step step)
    {
        // Building the key paths allocates strings and may throw; whatever is thrown becomes
        // E_OUTOFMEMORY, so no exception leaves the interface method.
        try {
            // Stops at the first failure and undoes nothing: if the second of three items fails,
            // the first stays done and the third is not tried.
            for (ULONG i = 0; i < count; ++i)
                if (HRESULT hr = step(i); FAILED(hr))
                    return hr;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    static std::wstring CategoryPath(REFCATID catid) { return std::wstring(kCategoriesKey) + L"\\" + GuidToText(catid); }
    static std::wstring ClassListPath(REFCLSID clsid, const wchar_t* list)
    {
        return L"CLSID\\" + GuidToText(clsid) + L"\\" + list;
    }

    static HRESULT RegisterCategory(const CATEGORYINFO& info)
    {
        HKEY key;
        // Opens the key if it already exists, so registering a category again under another locale
        // adds a description beside the earlier ones, while the same locale overwrites its own.
        if (LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, CategoryPath(info.catid).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr))
            return HResultFromWin32(error);
        // The description is read only within its fixed buffer, terminated or not.
        const std::wstring description(info.szDescription, wcsnlen(info.szDescription, std::size(info.szDescription)));
        // Lowercase hex without prefix or padding: an lcid of 1033 gives the value name "409".
        const std::wstring locale = FormatWindows(L"%x", info.lcid);
        // The size is in bytes and includes the terminating NUL: a description of 5 characters is
        // stored as 6 * sizeof(wchar_t) bytes.
        const LONG error = RegSetValueExW(key, locale.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(description.c_str()),
                                          static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return HResultFromWin32(error);
    }

    static HRESULT DeleteTree(const std::wstring& path)
    {
        const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        // A key that is already gone counts as success, so unregistering can be repeated.
        return error == ERROR_FILE_NOT_FOUND ? S_OK : HResultFromWin32(error);
    }

    static HRESULT AddClassCategories(REFCLSID clsid, const wchar_t* list, ULONG count, CATID* catids)
    {
        if (count && !catids)
            return E_POINTER;
        return ForEach(count, [&](ULONG i) {
            HKEY key;
            const std::wstring path = ClassListPath(clsid, list) + L"\\" + GuidToText(catids[i]);
            // The existence of the key is the whole record, so no value is written, and adding a
            // category twice just opens the same key.
            LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ, nullptr, &key, nullptr);
            if (error == ERROR_SUCCESS)
                RegCloseKey(key);
            return HResultFromWin32(error);
        });
    }

    static HRESULT RemoveClassCategories(REFCLSID clsid, const wchar_t* list, ULONG count, CATID* catids)
    {
        if (count && !catids)
            return E_POINTER;
        return ForEach(count, [&](ULONG i) {
            const std::wstring listPath = ClassListPath(clsid, list);
            // The category's key has to go first, or the list would still look occupied below. A
            // category that was not listed also passes, and an empty list key is then still
            // removed.
            if (HRESULT hr = DeleteTree(listPath + L"\\" + GuidToText(catids[i])); FAILED(hr))
                return hr;
            // The list key goes with its last category.
            RemoveIfEmpty(listPath);
            return S_OK;
        });
    }

    // Nothing is reported from here: the category itself is already removed, and a list key left
    // behind does not turn that into a failure.
    static void RemoveIfEmpty(const std::wstring& path)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        // The buffer need not hold a real name, because only ERROR_NO_MORE_ITEMS at index 0 means
        // empty. A subkey named by a GUID does not fit in two characters, which gives a different
        // error, and the list key is kept.
        wchar_t name[2];
        DWORD size = std::size(name);
        const bool empty = RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(key);
        if (empty)
            RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    }
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_StdComponentCategoriesMgr, CategoryManager)
