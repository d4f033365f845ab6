// The item URI of a catalog row (CLSID_ItemURI): the path of the item's raster, persisted in
// the row's "URI" blob.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/PersistValue.h"
#include "platform/win/PlatformObject.h"

#include <string>

class ItemURI final : public PlatformObject<ItemURI, IItemURI, PersistValue<ItemURI>> {
public:
    const CLSID& ClassId() const { return CLSID_ItemURI; }

    HRESULT get_Path(BSTR* path) override;
    HRESULT put_Path(BSTR path) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);

private:
    std::wstring m_path;
};
