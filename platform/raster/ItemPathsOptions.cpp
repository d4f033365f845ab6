/*
 * Keeps two independent on/off settings; each put method normalises the caller's value before
 * storing it, and the matching get method hands out what was kept.
 */
#include "platform/raster/ItemPathsOptions.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

namespace {

// Any true value is kept as VARIANT_TRUE, so that readers may compare with it.
VARIANT_BOOL Flag(VARIANT_BOOL value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

HRESULT ItemPathsOptions::put_MissingOnly(VARIANT_BOOL missingOnly)
{
    // A caller's 1 is kept as -1, the value of VARIANT_TRUE.
    m_missingOnly = Flag(missingOnly);
    return S_OK;
}

HRESULT ItemPathsOptions::get_MissingOnly(VARIANT_BOOL* missingOnly)
{
    return GetOut(m_missingOnly, missingOnly);
}

HRESULT ItemPathsOptions::put_Folders(VARIANT_BOOL folders)
{
    m_folders = Flag(folders);
    return S_OK;
}

HRESULT ItemPathsOptions::get_Folders(VARIANT_BOOL* folders)
{
    return GetOut(m_folders, folders);
}

TOVI_PLATFORM_CLASS(CLSID_ItemPathsOptions, ItemPathsOptions)
