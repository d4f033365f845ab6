/*
 * Rewrites paths by replacing their deepest registered folder. Keys are lower-case paths in a hash
 * table; a lookup tries the whole path, then drops one closing part after another until a key
 * matches or no parent is left. Adding can enter parents of both paths in step, so one call may
 * also cover neighbouring folders.
 */
#include "model/RelativePathManager.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/HashProc.h"
#include "platform/framework/OutParameter.h"

#include <string>

namespace {

constexpr size_t c_none = std::wstring::npos;

// The separator that Up and Trim act on: the last backslash, else the last slash; c_none when
// neither stands past index 0.
size_t LastSeparator(const std::wstring& text)
{
    // A slash counts only when no backslash stands past index 0: in C:\a/b the result is 2, the
    // backslash, not the later slash at 4.
    size_t separator = text.rfind(L'\\');
    if (separator == 0 || separator == c_none)
        separator = text.rfind(L'/');
    return separator == 0 ? c_none : separator;
}

}  // namespace

// ---- PathTable ----------------------------------------------------------------------------------

const std::unique_ptr<PathTable::Entry>* PathTable::Slot(const wchar_t* key, ULONG hash) const
{
    const std::unique_ptr<Entry>* slot = &m_buckets[hash % c_bucketCount];
    while (*slot && ((*slot)->hash < hash || ((*slot)->hash == hash && (*slot)->key != key)))
        slot = &(*slot)->next;
    return slot;
}

std::unique_ptr<PathTable::Entry>* PathTable::Slot(const wchar_t* key, ULONG hash)
{
    return const_cast<std::unique_ptr<Entry>*>(static_cast<const PathTable*>(this)->Slot(key, hash));
}

// The pointer leads into the table's own entry: it ends with that entry's removal, and a later
// Insert of the same key changes the text behind it.
const String* PathTable::Find(const wchar_t* key) const
{
    const ULONG hash = HashProc(key);
    const Entry* entry = Slot(key, hash)->get();
    return entry && entry->hash == hash ? &entry->value : nullptr;
}

void PathTable::Insert(const String& key, const String& value)
{
    const ULONG hash = HashProc(key);
    std::unique_ptr<Entry>* slot = Slot(key, hash);
    if (*slot && (*slot)->hash == hash) {
        (*slot)->value = value;
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->key = key;
    entry->value = value;
    entry->hash = hash;
    entry->next = std::move(*slot);
    *slot = std::move(entry);
    ++m_count;
}

void PathTable::Remove(const wchar_t* key)
{
    const ULONG hash = HashProc(key);
    std::unique_ptr<Entry>* slot = Slot(key, hash);
    if (!*slot || (*slot)->hash != hash)
        return;
    *slot = std::move((*slot)->next);
    --m_count;
}

void PathTable::Empty()
{
    // Unlinked one by one: dropping a head would free its chain recursively.
    for (std::unique_ptr<Entry>& head : m_buckets) {
        while (head)
            head = std::move(head->next);
    }
    m_count = 0;
}

// ---- RelativePathManager ------------------------------------------------------------------------

bool RelativePathManager::Up(String& path)
{
    const size_t separator = LastSeparator(path.str());
    if (separator == c_none)
        return true;
    path = String(path.c_str(), separator);
    // True can come with a path already shortened: C:\data\img becomes C:\data with false, then C:
    // with true.
    return path.str().find_first_of(L"\\/") == c_none;
}

void RelativePathManager::Trim(String& path)
{
    const size_t separator = LastSeparator(path.str());
    if (separator == c_none || separator + 1 != path.GetLength())
        return;
    path = String(path.c_str(), separator);
}

String LowerCasePath(const wchar_t* path)
{
    String key(path);
    key.MakeLower();
    return key;
}

HRESULT RelativePathManager::Find(LPCWSTR path, BSTR* out)
{
    if (!out)
        return E_POINTER;
    return GuardedCall([&] {
        const String original(path);
        String key = LowerCasePath(path);
        for (;;) {
            if (const String* value = m_table.Find(key)) {
                String rewritten = *value;
                // The key is a shortened lower-case copy, so its length marks where the rest
                // begins in the path as given: with c:\data mapped to D:\img, C:\Data\A.tif
                // matches at length 7 and becomes D:\img\A.tif.
                rewritten += original.GetTail(static_cast<int>(key.GetLength()));
                return GetOutText(rewritten.str(), out);
            }
            if (Up(key))
                return S_FALSE;
        }
    });
}

HRESULT RelativePathManager::Add(LPCWSTR path, LPCWSTR replacement, LONG levels)
{
    return GuardedCall([&] {
        String key = LowerCasePath(path);
        String value(replacement);
        Trim(key);
        Trim(value);
        // levels counts the parents to enter besides the pair itself; a negative one enters
        // nothing. Adding C:\a\b for D:\x\b with 1 also maps c:\a to D:\x, replacing a value it
        // had. The walk ends early once either path runs out of parents.
        for (; levels >= 0; --levels) {
            m_table.Insert(key, value);
            if (Up(key) || Up(value))
                break;
        }
        return S_OK;
    });
}

HRESULT RelativePathManager::Remove(LPCWSTR path)
{
    return GuardedCall([&] {
        // Only this key goes; parents that Add entered with it stay registered.
        m_table.Remove(LowerCasePath(path));
        return S_OK;
    });
}

HRESULT RelativePathManager::Empty()
{
    m_table.Empty();
    return S_OK;
}
