// The in-memory tree behind the registry functions, and its file form. Private to the registry.
#pragma once

#include "platform/win/registry.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace registry_tree {

// Windows allows 512 levels of keys below a hive.
inline constexpr size_t kMaxDepth = 512;

struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring name;    // as first created
    std::wstring folded;  // the name compared case-insensitively
    size_t depth = 0;     // 0 for a hive
    std::weak_ptr<Key> parent;
    std::vector<std::shared_ptr<Key>> children;  // in creation order
    std::vector<Value> values;                   // in creation order
    bool deleted = false;
};

// The hives in the order of their predefined handles (0x80000000 + index).
inline constexpr size_t kHiveCount = 4;
using Hives = std::array<std::shared_ptr<Key>, kHiveCount>;

Hives MakeEmptyHives();
// Marks a detached tree deleted, so that handles still open on it fail.
void MarkDeleted(Key& key);

std::wstring Fold(std::wstring_view name);
std::shared_ptr<Key> FindChild(const Key& key, std::wstring_view name);
// The existing child of that name, or a new one appended after the others.
std::shared_ptr<Key> FindOrAddChild(const std::shared_ptr<Key>& key, std::wstring_view name);
Value* FindValue(Key& key, std::wstring_view name);
// Replaces the value of that name in place, or appends it.
void SetValue(Key& key, std::wstring_view name, DWORD type, std::vector<BYTE> data);
// The key's path from its hive, the hive's name first.
std::wstring PathOf(const Key& key);

// The file form: a header line, then per key a line "key<TAB>path" followed by one line
// "value<TAB>name<TAB>type<TAB>hex bytes" per value; names are printable ASCII with every other
// character (and '%') written as %XXXXXXXX. Keys come parent first, in creation order.
std::string WriteText(const Hives& hives);
// Fails with HResultFromWin32(ERROR_BADDB) on anything malformed.
HRESULT ParseText(std::string_view text, Hives* hives);
HRESULT ReadFile(const char* path, Hives* hives);
// Writes through a temporary file renamed over path, so a failed save keeps the old file.
HRESULT WriteFile(const char* path, const Hives& hives);

}  // namespace registry_tree
