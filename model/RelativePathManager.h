// The relative path manager: a per-thread table of folders and their replacements, rewriting any
// path at or below a registered folder. PathTable, the fixed 17-bucket chained table of path keys
// behind it, also serves the copy-to path manager.
//
// Path steps of RelativePathManager (both separators count, the backslash is looked for first, an index counts
// characters from 0):
// - Up drops the last separator and what follows it; it answers true (no further parent) when
//   the text has no separator past index 0 left to drop, or none remains after dropping.
// - Trim drops one closing separator: the last backslash when it stands at index 1 or later,
//   else the last slash, and only when it is the final character.
#pragma once

#include "interfaces/model.h"
#include "platform/framework/String.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <array>
#include <memory>

class PathTable {
public:
    PathTable() = default;
    PathTable(const PathTable&) = delete;
    PathTable& operator=(const PathTable&) = delete;
    ~PathTable() { Empty(); }

    // The value registered under exactly key, or NULL.
    const String* Find(const wchar_t* key) const;
    // Replaces the value of key, or links a new entry.
    void Insert(const String& key, const String& value);
    void Remove(const wchar_t* key);
    void Empty();
    LONG Count() const { return m_count; }

private:
    struct Entry {
        String key;
        String value;
        std::unique_ptr<Entry> next;
        ULONG hash = 0;
    };
    static constexpr ULONG c_bucketCount = 17;

    // The link that holds the entry of key, or else the link where such an entry belongs in its
    // chain (ascending hash). The entry at the link is key's exactly when it has key's hash.
    const std::unique_ptr<Entry>* Slot(const wchar_t* key, ULONG hash) const;
    std::unique_ptr<Entry>* Slot(const wchar_t* key, ULONG hash);

    std::array<std::unique_ptr<Entry>, c_bucketCount> m_buckets;
    LONG m_count = 0;
};

// A path in lower case, as the tables key it.
String LowerCasePath(const wchar_t* path);

class RelativePathManager final : public ComClass<RelativePathManager, IRelativePathManager> {
public:
    using ComClass::ComClass;
    TOVI_CLASS_IDENTITY(RelativePathManager)

    // E_POINTER for a NULL out-pointer.
    HRESULT Find(LPCWSTR path, BSTR* out) override;
    HRESULT Add(LPCWSTR path, LPCWSTR replacement, LONG levels) override;
    HRESULT Remove(LPCWSTR path) override;
    HRESULT Empty() override;

    const PathTable& Table() const { return m_table; }

    // The path steps of the header comment, shared with the copy-to path manager.
    static bool Up(String& path);
    static void Trim(String& path);

private:
    PathTable m_table;
};
