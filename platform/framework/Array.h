// The platform's array of objects. An outer object may aggregate it, so it answers no IClone:
// an aggregating object keeps its own. Stream form: int32 count, then one object record per
// element (NULL entries as the NULL mark). XML form (type Array): one object element per
// element, named by the element type name ("Object" while there is none). The element type name
// and namespace (IXMLArray) are the type its elements are read as when they name none; they are
// not persisted.
#pragma once

#include "interfaces/values.h"
#include "platform/framework/AggregatableObject.h"
#include "platform/framework/ObjectList.h"

class Array final : public AggregatableObject<Array, IArray2, PersistValue<Array>, XmlValue<Array>, IXMLArray> {
public:
    explicit Array(IUnknown* outer) : AggregatableObject(outer) {}

    const CLSID& ClassId() const { return CLSID_Array; }
    static LPCWSTR XmlType() { return L"Array"; }

    HRESULT get_Count(LONG* count) override;
    HRESULT get_Element(LONG index, IUnknown** element) override;
    HRESULT Add(IUnknown* element) override;
    HRESULT Insert(LONG index, IUnknown* element) override;
    HRESULT Remove(LONG index) override;
    HRESULT RemoveAll() override;
    HRESULT Replace(LONG index, IUnknown* element) override;

    HRESULT get_ElementTypeName(BSTR* typeName) override;
    HRESULT put_ElementTypeName(LPCWSTR typeName) override;
    HRESULT get_ElementNamespace(BSTR* typeNamespace) override;
    HRESULT put_ElementNamespace(LPCWSTR typeNamespace) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    ObjectList<IUnknown> m_elements;
    std::wstring m_elementTypeName;
    std::wstring m_elementNamespace;
};
