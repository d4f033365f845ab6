// The copy-to path manager: a per-thread record of where the datasets of one copy went. The
// exact table maps each copied source path to its destination path; the folder table maps the
// source path and up to two of its parent folders to the destination folder, one level for each
// level the destination lies below that folder. Both are PathTables (model/RelativePathManager.h)
// keyed by lower-case paths.
#pragma once

#include "model/RelativePathManager.h"

class CopyToPathManager final : public ComClass<CopyToPathManager, ICopyToPathManager> {
public:
    using ComClass::ComClass;
    TOVI_CLASS_IDENTITY(CopyToPathManager)

    // The finds answer E_POINTER for a NULL out-pointer.
    HRESULT FindExactMatch(LPCWSTR path, BSTR* out) override;
    HRESULT FindHashMatch(LPCWSTR path, BSTR* out) override;
    HRESULT Add(LPCWSTR source, LPCWSTR destination, LPCWSTR folder) override;
    HRESULT Empty() override;

    const PathTable& ExactTable() const { return m_exact; }
    const PathTable& FolderTable() const { return m_folders; }

private:
    PathTable m_exact;
    PathTable m_folders;
};
