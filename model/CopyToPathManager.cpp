/*
 * Add fills both tables under lower-cased source paths and the finds lower-case their path too, so
 * lookups ignore letter case; a miss is S_FALSE with *out left unwritten.
 */
#include "model/CopyToPathManager.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"

namespace {

// The folder table holds the source path and at most two parents.
constexpr int c_folderLevels = 3;

}  // namespace

HRESULT CopyToPathManager::FindExactMatch(LPCWSTR path, BSTR* out)
{
    if (!out)
        return E_POINTER;
    return GuardedCall([&] {
        const String* destination = m_exact.Find(LowerCasePath(path));
        return destination ? GetOutText(destination->str(), out) : S_FALSE;
    });
}

HRESULT CopyToPathManager::FindHashMatch(LPCWSTR path, BSTR* out)
{
    if (!out)
        return E_POINTER;
    return GuardedCall([&] {
        String key = LowerCasePath(path);
        // Up runs before each lookup, so the path itself is never tried, only up to three parents,
        // nearest first.
        for (int pass = 0; pass < c_folderLevels && !RelativePathManager::Up(key); ++pass) {
            if (const String* folder = m_folders.Find(key))
                return GetOutText(folder->str(), out);
        }
        return S_FALSE;
    });
}

HRESULT CopyToPathManager::Add(LPCWSTR source, LPCWSTR destination, LPCWSTR folder)
{
    return GuardedCall([&] {
        String key = LowerCasePath(source);
        String target(destination);
        String directory(folder);
        RelativePathManager::Trim(key);
        RelativePathManager::Trim(target);
        RelativePathManager::Trim(directory);
        m_exact.Insert(key, target);
        // Key and target climb together. With source c:\a\b\x, destination d:\out\b\x and folder
        // d:\out, the first pass stores c:\a\b\x, the second c:\a\b, both giving d:\out; target
        // then equals the folder and the loop ends before c:\a is stored.
        for (int pass = 0; pass < c_folderLevels; ++pass) {
            m_folders.Insert(key, directory);
            if (RelativePathManager::Up(key) || RelativePathManager::Up(target))
                break;
            // The destination has come up to the folder: its parents lie outside the copy.
            if (!target.IsEmpty() && !directory.IsEmpty() && target.CompareNoCase(directory) == 0)
                break;
        }
        return S_OK;
    });
}

HRESULT CopyToPathManager::Empty()
{
    m_exact.Empty();
    m_folders.Empty();
    return S_OK;
}
