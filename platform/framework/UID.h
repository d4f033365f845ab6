// A class identifier as a value object. Stream form: the 16 bytes of the GUID.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/PersistValue.h"
#include "platform/win/PlatformObject.h"

class UID final : public PlatformObject<UID, IUID, IUIDAdmin, PersistValue<UID>> {
public:
    const CLSID& ClassId() const { return CLSID_UID; }

    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT put_GUID(const GUID* guid) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);

private:
    GUID m_guid = GUID_NULL;
};
