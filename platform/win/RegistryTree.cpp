/*
 * Builds and searches the tree of keys and values. Lookups fold the wanted name and scan the
 * siblings in order, so names differing in case alone meet the same entry, which keeps its first
 * spelling. Parents own their children through shared pointers, while the way up is weak so that
 * no ownership cycle arises.
 */
#include "platform/win/RegistryTree.h"

#include <locale.h>
#include <wctype.h>

namespace registry_tree {

namespace {

const wchar_t* const kHiveNames[kHiveCount] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE",
                                               L"HKEY_USERS"};

// Key names compare like Windows compares them: by their upper-case forms over all of Unicode,
// which the "C" locale of the process would limit to ASCII.
locale_t UnicodeLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

}  // namespace

Hives MakeEmptyHives()
{
    Hives hives;
    for (size_t i = 0; i < kHiveCount; ++i) {
        hives[i] = std::make_shared<Key>();
        hives[i]->name = kHiveNames[i];
        hives[i]->folded = Fold(kHiveNames[i]);
    }
    return hives;
}

void MarkDeleted(Key& key)
{
    key.deleted = true;
    for (const auto& child : key.children)
        MarkDeleted(*child);
}

// Maps character by character, so the length stays the same. If the UTF-8 locale can't be created,
// the process locale decides.
std::wstring Fold(std::wstring_view name)
{
    std::wstring folded(name);
    const locale_t locale = UnicodeLocale();
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(locale ? towupper_l(static_cast<wint_t>(c), locale) : towupper(static_cast<wint_t>(c)));
    return folded;
}

std::shared_ptr<Key> FindChild(const Key& key, std::wstring_view name)
{
    const std::wstring folded = Fold(name);
    for (const auto& child : key.children)
        if (child->folded == folded)
            return child;
    return nullptr;
}

std::shared_ptr<Key> FindOrAddChild(const std::shared_ptr<Key>& key, std::wstring_view name)
{
    if (auto child = FindChild(*key, name))
        return child;
    auto child = std::make_shared<Key>();
    child->name = name;
    child->folded = Fold(name);
    // The depth limit isn't checked here; ParseKeyNames tests it before calling.
    child->depth = key->depth + 1;
    child->parent = key;
    key->children.push_back(child);
    return child;
}

// The result points into key.values, so adding a value may invalidate it.
Value* FindValue(Key& key, std::wstring_view name)
{
    const std::wstring folded = Fold(name);
    for (Value& value : key.values)
        if (Fold(value.name) == folded)
            return &value;
    return nullptr;
}

void SetValue(Key& key, std::wstring_view name, DWORD type, std::vector<BYTE> data)
{
    Value* value = FindValue(key, name);
    if (!value) {
        key.values.push_back(Value{std::wstring(name), type, {}});
        value = &key.values.back();
    }
    value->type = type;
    value->data = std::move(data);
}

// Climbs until a key has no living parent, which for an attached key is its hive.
std::wstring PathOf(const Key& key)
{
    std::wstring path = key.name;
    for (auto parent = key.parent.lock(); parent; parent = parent->parent.lock())
        path = parent->name + L'\\' + path;
    return path;
}

}  // namespace registry_tree
