// The persisted-object wrapper: carries an object that has a stream form but no XML form of its
// own through XML documents, as the bytes of its object record (SaveObject) in one element.
#pragma once

#include "interfaces/xml.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

class XMLPersistedObject final : public PlatformObject<XMLPersistedObject, IXMLPersistedObject, IXMLSerialize> {
public:
    HRESULT get_Object(IUnknown** object) override;
    HRESULT putref_Object(IUnknown* object) override;
    // XML type "XMLPersistedObject"; element "Object" (base64 bytes), left out for NULL.
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;

private:
    ComPtr<IUnknown> m_object;
};
