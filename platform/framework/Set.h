// A set of objects, each held once (by identity) and read in the order added. Stream form:
// int32 count, then one object record per object.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/ObjectList.h"
#include "platform/win/PlatformObject.h"

class Set final : public PlatformObject<Set, ISet, PersistValue<Set>> {
public:
    const CLSID& ClassId() const { return CLSID_Set; }

    HRESULT get_Count(LONG* count) override;
    HRESULT Add(IUnknown* object) override;
    HRESULT Reset() override;
    HRESULT Next(IUnknown** object) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);

private:
    bool Holds(IUnknown* identity) const;

    ObjectList<IUnknown> m_objects;  // identities (IUnknown of each object)
    LONG m_next = 0;
};
