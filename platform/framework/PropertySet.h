// Named values in the order they were first set; names compare without regard to case.
// Stream form: int32 count, then per property its name (String form) and value (Variant form).
// XML form (type PropertySet): per property an element Key (the name) and an element Value.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

#include <string>
#include <vector>

class PropertySet final
    : public PlatformObject<PropertySet, IPropertySet2, PersistValue<PropertySet>, XmlValue<PropertySet>> {
public:
    const CLSID& ClassId() const { return CLSID_PropertySet; }
    static LPCWSTR XmlType() { return L"PropertySet"; }

    HRESULT get_Count(LONG* count) override;
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetProperties(VARIANT names, VARIANT* values) override;
    HRESULT GetAllProperties(VARIANT* names, VARIANT* values) override;
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
    HRESULT SetProperties(VARIANT names, VARIANT values) override;
    HRESULT IsEqual(IPropertySet* other, VARIANT_BOOL* equal) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT IsEqualNoCase(IPropertySet* other, VARIANT_BOOL* equal) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    struct Property {
        std::wstring name;
        Variant value;
    };

    // Takes properties read from a stream or a document: E_FAIL unless every name is a
    // non-empty text without NUL, each once in any case.
    void Adopt(std::vector<Property> properties);
    Property* Find(LPCWSTR name);
    void Set(LPCWSTR name, const VARIANT& value);
    HRESULT Compare(IPropertySet* other, bool textNoCase, VARIANT_BOOL* equal);

    std::vector<Property> m_properties;
};
