// The options of an item's path listing (CLSID_ItemPathsOptions): report only the paths whose
// file is missing, and report folders in place of files. Both off when made.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/PlatformObject.h"

class ItemPathsOptions final : public PlatformObject<ItemPathsOptions, IItemPathsOptions> {
public:
    HRESULT put_MissingOnly(VARIANT_BOOL missingOnly) override;
    HRESULT get_MissingOnly(VARIANT_BOOL* missingOnly) override;
    HRESULT put_Folders(VARIANT_BOOL folders) override;
    HRESULT get_Folders(VARIANT_BOOL* folders) override;

private:
    VARIANT_BOOL m_missingOnly = VARIANT_FALSE;
    VARIANT_BOOL m_folders = VARIANT_FALSE;
};
