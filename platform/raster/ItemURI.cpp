/*
 * Holds one text that callers set and get, and that a stream saves and loads.
 */
#include "platform/raster/ItemURI.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

HRESULT ItemURI::get_Path(BSTR* path) { return GetOutText(m_path, path); }

HRESULT ItemURI::put_Path(BSTR path)
{
    return GuardedCall([&] {
        // A NULL BSTR means the empty string; SysStringLen keeps characters after an embedded
        // zero.
        m_path = path ? std::wstring(path, SysStringLen(path)) : std::wstring();
        return S_OK;
    });
}

void ItemURI::SaveData(IStream* stream, BOOL) { persist::WriteText(stream, m_path); }

void ItemURI::LoadData(IStream* stream) { m_path = persist::ReadText(stream); }

TOVI_PLATFORM_CLASS(CLSID_ItemURI, ItemURI)
