// The serialisation data of one element of a platform XML document: the object of the element
// names its type and adds its child elements (writing), or finds and reads them (reading).
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/xml/XmlDocument.h"
#include "platform/win/PlatformObject.h"

#include <vector>

class XMLSerializeData final : public PlatformObject<XMLSerializeData, IXMLSerializeData> {
public:
    XMLSerializeData(XmlDocumentPtr document, xmlNodePtr element, int depth);

    // IXMLSerializeData
    HRESULT put_TypeName(LPCWSTR typeName) override;
    HRESULT get_TypeName(BSTR* typeName) override;
    HRESULT put_TypeNamespace(LPCWSTR typeNamespace) override;
    HRESULT get_TypeNamespace(BSTR* typeNamespace) override;
    HRESULT get_DocumentNamespace(BSTR* documentNamespace) override;
    HRESULT AddInteger(LPCWSTR name, LONG value) override;
    HRESULT AddDouble(LPCWSTR name, double value) override;
    HRESULT AddString(LPCWSTR name, LPCWSTR value) override;
    HRESULT AddBoolean(LPCWSTR name, VARIANT_BOOL value) override;
    HRESULT AddVariant(LPCWSTR name, VARIANT value) override;
    HRESULT AddObject(LPCWSTR name, IUnknown* object) override;
    HRESULT get_ElementCount(LONG* count) override;
    HRESULT Find(LPCWSTR name, LONG* index) override;
    HRESULT GetElementName(LONG index, BSTR* name) override;
    HRESULT GetInteger(LONG index, LONG* value) override;
    HRESULT GetDouble(LONG index, double* value) override;
    HRESULT GetString(LONG index, BSTR* value) override;
    HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) override;
    HRESULT GetVariant(LONG index, VARIANT* value) override;
    HRESULT GetObject(LONG index, LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object) override;

private:
    // Writing: a new child element, appended.
    xmlNodePtr AddElement(LPCWSTR name);
    void AddTypedText(LPCWSTR name, const char* schemaType, const std::string& text);
    void WriteVariant(LPCWSTR name, const VARIANT& value);
    void RenderType();
    // Reading: the child element at index (E_INVALIDARG when there is none) and its text.
    xmlNodePtr ElementAt(LONG index) const;
    template <class T, class Parse>
    HRESULT ReadText(LONG index, T* value, Parse parse) const;
    VARIANT ReadVariant(xmlNodePtr element) const;

    XmlDocumentPtr m_document;
    xmlNodePtr m_element;
    int m_depth;
    std::vector<xmlNodePtr> m_children;
    std::wstring m_typeName;
    std::wstring m_typeNamespace;
};

// Writes object (through its IXMLSerialize) into element, which is depth levels deep; a NULL
// object marks the element nil.
HRESULT XmlWriteObject(const XmlDocumentPtr& document, xmlNodePtr element, int depth, IUnknown* object);
// Makes the object of element (its own type, else the given one) and lets it read itself; a nil
// element gives NULL.
HRESULT XmlReadObject(const XmlDocumentPtr& document, xmlNodePtr element, int depth, LPCWSTR typeNamespace,
                      LPCWSTR typeName, IUnknown** object);
