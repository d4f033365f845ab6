#include "platform/win/registry.h"
#include "platform/win/RegistryTree.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

using namespace registry_tree;

std::string TOVIRegistryFilePath()
{
    if (const char* chosen = std::getenv("TOVI_REGISTRY_FILE"))
        return chosen;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && *config == '/')
        return std::string(config) + "/toviVelloset/registry";
    if (home && *home)
        return std::string(home) + "/.config/toviVelloset/registry";
    return std::string();
}

namespace {

struct KeyHandle {
    std::shared_ptr<Key> key;
    REGSAM access;
};

constexpr uintptr_t kFirstHive = 0x80000000u;

struct RegistryState {
    std::mutex mutex;
    Hives hives = MakeEmptyHives();
    std::unordered_set<const KeyHandle*> handles;
    bool loaded = false;
    std::string backingFile;  // empty: the registry lives in memory only
};

// Never destroyed: handles and late users at process exit must still find it.
RegistryState& TheState()
{
    static RegistryState& state = *new RegistryState;
    return state;
}

// The registry under its lock, loaded from its file (TOVIRegistryFilePath) at first use.
class LockedRegistry {
public:
    LockedRegistry() : m_state(TheState()), m_lock(m_state.mutex)
    {
        if (!m_state.loaded)
            LoadBackingFile();
    }

    // The key of a handle, when the handle is open, its key alive and its access covers needed.
    LONG Resolve(HKEY handle, REGSAM needed, std::shared_ptr<Key>* key) const
    {
        const auto bits = reinterpret_cast<uintptr_t>(handle);
        if (bits >= kFirstHive && bits < kFirstHive + kHiveCount) {
            *key = m_state.hives[bits - kFirstHive];
            return ERROR_SUCCESS;
        }
        const auto* keyHandle = reinterpret_cast<const KeyHandle*>(handle);
        if (!m_state.handles.count(keyHandle))
            return ERROR_INVALID_HANDLE;
        if (keyHandle->key->deleted)
            return ERROR_KEY_DELETED;
        if ((keyHandle->access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        *key = keyHandle->key;
        return ERROR_SUCCESS;
    }

    HKEY Open(std::shared_ptr<Key> key, REGSAM access)
    {
        auto handle = std::make_unique<KeyHandle>(KeyHandle{std::move(key), access});
        m_state.handles.insert(handle.get());
        return reinterpret_cast<HKEY>(handle.release());
    }

    LONG Close(HKEY handle)
    {
        const auto* keyHandle = reinterpret_cast<const KeyHandle*>(handle);
        if (!m_state.handles.erase(keyHandle))
            return ERROR_INVALID_HANDLE;
        delete keyHandle;
        return ERROR_SUCCESS;
    }

    const registry_tree::Hives& AllHives() const { return m_state.hives; }

    void Replace(registry_tree::Hives hives)
    {
        for (const auto& hive : m_state.hives)
            MarkDeleted(*hive);
        m_state.hives = std::move(hives);
    }

    // Every change is saved at once, so the file always holds the registry as it is.
    void Changed()
    {
        if (m_state.backingFile.empty())
            return;
        const HRESULT hr = WriteFile(m_state.backingFile.c_str(), m_state.hives);
        if (FAILED(hr))
            OutputDebugStringW(
                FormatWindows(L"Registry: cannot save %hs: %X\n", m_state.backingFile.c_str(), hr).c_str());
    }

private:
    void LoadBackingFile()
    {
        m_state.loaded = true;
        const std::string file = TOVIRegistryFilePath();
        if (file.empty())
            return;
        const char* path = file.c_str();
        registry_tree::Hives hives;
        const HRESULT hr = ReadFile(path, &hives);
        if (hr == S_OK)
            m_state.hives = std::move(hives);
        // A file that exists but cannot be read is kept as it is rather than overwritten.
        if (hr == S_OK || hr == STG_E_FILENOTFOUND)
            m_state.backingFile = path;
        else
            OutputDebugStringW(FormatWindows(L"Registry: cannot load %hs: %X\n", path, hr).c_str());
    }

    RegistryState& m_state;
    std::unique_lock<std::mutex> m_lock;
};

// Only allocations throw below the registry functions.
template <class Body>
LONG Guarded(Body body)
{
    try {
        return body();
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

template <class Body>
HRESULT GuardedHr(Body body)
{
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The names of a subkey path. One trailing separator is tolerated; a leading or doubled one is not.
bool SplitPath(LPCWSTR path, std::vector<std::wstring_view>* names)
{
    names->clear();
    if (!path || !*path)
        return true;
    std::wstring_view rest(path);
    if (rest.back() == L'\\')
        rest.remove_suffix(1);
    for (;;) {
        const size_t separator = rest.find(L'\\');
        const std::wstring_view name = rest.substr(0, separator);
        if (name.empty())
            return false;
        names->push_back(name);
        if (separator == std::wstring_view::npos)
            return true;
        rest = rest.substr(separator + 1);
    }
}

// Follows names from key as far as they exist; answers how many were found.
size_t Walk(std::shared_ptr<Key>* key, const std::vector<std::wstring_view>& names)
{
    size_t found = 0;
    for (; found < names.size(); ++found) {
        auto child = FindChild(**key, names[found]);
        if (!child)
            break;
        *key = std::move(child);
    }
    return found;
}

// The key that parent and path name, or an error.
LONG FindKey(const LockedRegistry& registry, HKEY parent, LPCWSTR path, std::shared_ptr<Key>* key)
{
    std::vector<std::wstring_view> names;
    if (!SplitPath(path, &names))
        return ERROR_BAD_PATHNAME;
    if (LONG error = registry.Resolve(parent, 0, key))
        return error;
    return Walk(key, names) == names.size() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

void Detach(Key& key)
{
    if (auto parent = key.parent.lock()) {
        auto& siblings = parent->children;
        std::erase_if(siblings, [&](const std::shared_ptr<Key>& child) { return child.get() == &key; });
    }
    MarkDeleted(key);
}

const wchar_t* TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE: return L"REG_NONE";
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_BINARY: return L"REG_BINARY";
    case REG_DWORD: return L"REG_DWORD";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_QWORD: return L"REG_QWORD";
    default: return nullptr;
    }
}

std::wstring ValueText(const Value& value)
{
    const auto& data = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        if (!text.empty())
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        return text.substr(0, text.find(L'\0'));
    }
    if (value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, data.data(), sizeof number);
        return std::to_wstring(number);
    }
    std::wstring hex;
    for (BYTE b : data)
        hex += FormatWindows(L"%02x", b);
    return hex;
}

void DumpKey(const Key& key, const std::wstring& path, std::wstring& out)
{
    out += path + L'\n';
    for (const Value& value : key.values) {
        const wchar_t* type = TypeName(value.type);
        out += path + L"\\[" + value.name + L"] " + (type ? type : std::to_wstring(value.type)) + L' ' +
               std::to_wstring(value.data.size()) + L": " + ValueText(value) + L'\n';
    }
    for (const auto& child : key.children)
        DumpKey(*child, path + L'\\' + child->name, out);
}

std::mutex g_installationMutex;
TOVISxS::Installation g_installation;

}  // namespace

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (reserved)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        LockedRegistry registry;
        std::vector<std::wstring_view> names;
        if (!SplitPath(subKey, &names))
            return ERROR_BAD_PATHNAME;
        std::shared_ptr<Key> key;
        if (LONG error = registry.Resolve(parent, 0, &key))
            return error;
        const size_t found = Walk(&key, names);
        const bool create = found < names.size();
        if (create) {
            std::shared_ptr<Key> unused;
            if (LONG error = registry.Resolve(parent, KEY_CREATE_SUB_KEY, &unused))
                return error;
            if (key->depth + (names.size() - found) > kMaxDepth)
                return ERROR_INVALID_PARAMETER;
            for (size_t i = found; i < names.size(); ++i)
                key = FindOrAddChild(key, names[i]);
        }
        *result = registry.Open(std::move(key), access);
        if (disposition)
            *disposition = create ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        if (create)
            registry.Changed();
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyW(HKEY parent, LPCWSTR subKey, PHKEY result)
{
    return RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                           nullptr);
}

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> key;
        if (LONG error = FindKey(registry, parent, subKey, &key))
            return error;
        *result = registry.Open(std::move(key), access);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key)
{
    const auto bits = reinterpret_cast<uintptr_t>(key);
    if (bits >= kFirstHive && bits < kFirstHive + kHiveCount)
        return ERROR_SUCCESS;
    return Guarded([&] { return LockedRegistry().Close(key); });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> target;
        if (LONG error = registry.Resolve(key, KEY_SET_VALUE, &target))
            return error;
        SetValue(*target, name ? name : L"", type, std::vector<BYTE>(data, data + size));
        registry.Changed();
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (reserved || (data && !size))
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> target;
        if (LONG error = registry.Resolve(key, KEY_QUERY_VALUE, &target))
            return error;
        const Value* value = FindValue(*target, name ? name : L"");
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = value->type;
        if (!size)
            return ERROR_SUCCESS;
        const auto needed = static_cast<DWORD>(value->data.size());
        const bool fits = !data || *size >= needed;
        if (data && fits && needed)
            std::memcpy(data, value->data.data(), needed);
        *size = needed;
        return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name)
{
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> target;
        if (LONG error = registry.Resolve(key, KEY_SET_VALUE, &target))
            return error;
        const Value* value = FindValue(*target, name ? name : L"");
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        target->values.erase(target->values.begin() + (value - target->values.data()));
        registry.Changed();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> key;
        if (LONG error = FindKey(registry, parent, subKey, &key))
            return error;
        if (key->depth == 0 || !key->children.empty())
            return ERROR_ACCESS_DENIED;
        Detach(*key);
        registry.Changed();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteTreeW(HKEY parent, LPCWSTR subKey)
{
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> key;
        if (LONG error = FindKey(registry, parent, subKey, &key))
            return error;
        if (subKey && *subKey) {
            if (key->depth == 0)
                return ERROR_ACCESS_DENIED;
            Detach(*key);
        } else {
            for (const auto& child : key->children)
                MarkDeleted(*child);
            key->children.clear();
            key->values.clear();
        }
        registry.Changed();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* size, DWORD* reserved, LPWSTR keyClass,
                   DWORD* classSize, FILETIME* lastWrite)
{
    if (!name || !size || reserved)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        LockedRegistry registry;
        std::shared_ptr<Key> target;
        if (LONG error = registry.Resolve(key, KEY_ENUMERATE_SUB_KEYS, &target))
            return error;
        if (index >= target->children.size())
            return ERROR_NO_MORE_ITEMS;
        const std::wstring& childName = target->children[index]->name;
        if (*size <= childName.size())
            return ERROR_MORE_DATA;
        std::wmemcpy(name, childName.c_str(), childName.size() + 1);
        *size = static_cast<DWORD>(childName.size());
        if (classSize) {
            if (keyClass && *classSize)
                keyClass[0] = L'\0';
            *classSize = 0;
        }
        if (lastWrite)
            *lastWrite = FILETIME{};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD size)
{
    return RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

void TOVIRegistryReset()
{
    Guarded([] {
        LockedRegistry registry;
        registry.Replace(MakeEmptyHives());
        registry.Changed();
        return ERROR_SUCCESS;
    });
}

std::wstring TOVIRegistryDump(HKEY root, LPCWSTR path)
{
    LockedRegistry registry;
    std::shared_ptr<Key> key;
    std::wstring out;
    if (FindKey(registry, root, path, &key) == ERROR_SUCCESS)
        DumpKey(*key, PathOf(*key), out);
    return out;
}

HRESULT TOVIRegistrySaveFile(const char* path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedHr([&] {
        LockedRegistry registry;
        return WriteFile(path, registry.AllHives());
    });
}

HRESULT TOVIRegistryLoadFile(const char* path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedHr([&] {
        LockedRegistry registry;
        registry_tree::Hives hives;
        const HRESULT hr = ReadFile(path, &hives);
        if (SUCCEEDED(hr)) {
            registry.Replace(std::move(hives));
            registry.Changed();
        }
        return hr;
    });
}

namespace TOVISxS {

Installation GetCurrentInstallation()
{
    std::lock_guard lock(g_installationMutex);
    return g_installation;
}

void SetCurrentInstallation(const Installation& installation)
{
    std::lock_guard lock(g_installationMutex);
    g_installation = installation;
}

}  // namespace TOVISxS
