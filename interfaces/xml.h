// XML persistence: objects write themselves as elements of the platform's XML documents and
// read themselves back through IXMLSerializeData; the type mapper makes objects by XML type name.
//
// Input texts (names, namespaces, values) are NUL-terminated wide strings: a BSTR serves, and so
// does a plain literal; NULL reads as the empty text. Output texts are new BSTRs the caller frees.
#pragma once

#include "platform/win/com.h"
#include "platform/win/oleauto.h"

// ---------------------------------------------------------------------------------------------
// Namespaces. Each document version has its own namespace; the newest is c_xml_ns_tovi and the
// oldest, the minimum a reader must know, c_xml_ns_tovi_10. (XmlNamespaceUtil maps between them.)
// ---------------------------------------------------------------------------------------------
inline constexpr const wchar_t* c_xml_ns_tovi_10 = L"http://schemas.tovi.dev/gravon/1.0";
inline constexpr const wchar_t* c_xml_ns_tovi = L"http://schemas.tovi.dev/gravon/1.8";
// The namespace of XML Schema's simple types (the types of integer, text and other plain elements).
inline constexpr const wchar_t* c_xml_ns_xs = L"http://www.w3.org/2001/XMLSchema";

TOVI_DECLARE_IID(IXMLSerializeData, "1EA7D4B6-3E91-45EB-9EDE-15A4512636FB")
TOVI_DECLARE_IID(IXMLSerialize, "E4607D46-9412-429A-8EB4-F32928EA9459")
TOVI_DECLARE_IID(IXMLVersionSupport, "6BD67CEE-6022-4D7D-A74D-8AF8228BF086")
TOVI_DECLARE_IID(IXMLStream, "3AB9D575-A370-4786-8360-BBA94EB3C019")
TOVI_DECLARE_IID(IXMLReader, "2B3ABF9E-8F7C-416E-82DA-D600021D6AEA")
TOVI_DECLARE_IID(IXMLSerializer, "82322F45-B939-4565-A8F7-0CCEA3BE4DF8")
TOVI_DECLARE_IID(IXMLTypeMapper, "C9165617-171A-411D-95EB-A90813981399")
TOVI_DECLARE_IID(IXMLTypeMapper2, "718CA472-482C-413F-BC88-AE947F3CA1B6")
TOVI_DECLARE_IID(IXMLTypeMapperImpl, "CE5A8F1B-0096-4536-8361-BB273F24C3F9")
TOVI_DECLARE_IID(IXMLPersistedObject, "3BC8F6C6-BE57-408A-9C8E-C310BFF6A024")
TOVI_DECLARE_IID(IXMLArray, "A02AE343-676A-4D3C-B4C8-76C9869B9CAC")
TOVI_DECLARE_IID(IXMLObjectArrayImpl, "F8AA1609-4B95-4F6B-BD12-FE10990E82B6")

TOVI_DECLARE_CLSID(XMLStream, "8EAC8DF3-3CBC-4F82-93AD-713FE0746ABA")
TOVI_DECLARE_CLSID(XMLReader, "439AE4AD-4F55-4E1D-AC4F-00ED0C308063")
TOVI_DECLARE_CLSID(TOVI_XMLSerializer, "05788CB5-715B-4C54-9309-9FBF61D5C9F3")
TOVI_DECLARE_CLSID(XMLTypeMapper, "3DE2053B-D3DE-4B94-9157-6028CD0AC784")
TOVI_DECLARE_CLSID(XMLPersistedObject, "B7A98052-3D8B-4BB6-A56A-79EE7B65DEE7")

struct IXMLReader;

// The element of one object while it is written or read. Writing: the object names its XML type
// and adds its elements in order. Reading: the object finds its elements by name and reads them
// by position (0 = the first child element).
struct IXMLSerializeData : IUnknown {
    using InterfaceBase = IUnknown;
    // The XML type of the object and the namespace of that type.
    virtual HRESULT put_TypeName(LPCWSTR typeName) = 0;
    virtual HRESULT get_TypeName(BSTR* typeName) = 0;
    virtual HRESULT put_TypeNamespace(LPCWSTR typeNamespace) = 0;
    virtual HRESULT get_TypeNamespace(BSTR* typeNamespace) = 0;
    // The namespace of the whole document (the namespace of its version).
    virtual HRESULT get_DocumentNamespace(BSTR* documentNamespace) = 0;

    virtual HRESULT AddInteger(LPCWSTR name, LONG value) = 0;
    virtual HRESULT AddDouble(LPCWSTR name, double value) = 0;
    virtual HRESULT AddString(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT AddBoolean(LPCWSTR name, VARIANT_BOOL value) = 0;
    // Plain values, byte arrays and objects; DISP_E_BADVARTYPE for any other type.
    virtual HRESULT AddVariant(LPCWSTR name, VARIANT value) = 0;
    // The object writes itself through IXMLSerialize; NULL gives an element without object.
    virtual HRESULT AddObject(LPCWSTR name, IUnknown* object) = 0;

    virtual HRESULT get_ElementCount(LONG* count) = 0;
    // S_OK and the position of the first element of that name; S_FALSE and -1 when there is none.
    virtual HRESULT Find(LPCWSTR name, LONG* index) = 0;
    virtual HRESULT GetElementName(LONG index, BSTR* name) = 0;
    // Typed reads of the element at index: E_INVALIDARG for a position out of range,
    // DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW) for a text that is not of the type asked.
    virtual HRESULT GetInteger(LONG index, LONG* value) = 0;
    virtual HRESULT GetDouble(LONG index, double* value) = 0;
    virtual HRESULT GetString(LONG index, BSTR* value) = 0;
    virtual HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) = 0;
    // The value as it was added (an object as VT_UNKNOWN); *value is overwritten, not cleared.
    virtual HRESULT GetVariant(LONG index, VARIANT* value) = 0;
    // Makes the object of the element's own XML type, or of typeNamespace/typeName when the
    // element names none, and lets it read itself. An element without object gives NULL, S_OK.
    virtual HRESULT GetObject(LONG index, LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object) = 0;
};

struct IXMLSerialize : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Serialize(IXMLSerializeData* data) = 0;
    virtual HRESULT Deserialize(IXMLSerializeData* data) = 0;
};

struct IXMLVersionSupport : IUnknown {
    using InterfaceBase = IUnknown;
    // The oldest namespace in which the object can be written.
    virtual HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) = 0;
};

// An XML document held in memory; the object also answers IStream over the document's bytes.
struct IXMLStream : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT LoadFromString(LPCWSTR xml) = 0;
    virtual HRESULT LoadFromFile(LPCWSTR path) = 0;
    // Back to the start of the document.
    virtual HRESULT Reset() = 0;
};

// Parses a document from a stream (from its current position to its end).
struct IXMLReader : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT ReadFrom(IStream* stream) = 0;
};

struct IXMLSerializer : IUnknown {
    using InterfaceBase = IUnknown;
    // The object of the document's top element. environment and flags are reserved: NULL and 0.
    virtual HRESULT ReadObject(IXMLReader* reader, IUnknown* environment, DWORD flags, IUnknown** object) = 0;
};

// Makes objects by XML type. The namespace is accepted as given: type names are unique.
struct IXMLTypeMapper : IUnknown {
    using InterfaceBase = IUnknown;
    // REGDB_E_CLASSNOTREG when no class has that type.
    virtual HRESULT FindClass(LPCWSTR typeNamespace, LPCWSTR typeName, CLSID* clsid) = 0;
};

struct IXMLTypeMapper2 : IXMLTypeMapper {
    using InterfaceBase = IXMLTypeMapper;
    // A new object of the class of the type: REGDB_E_CLASSNOTREG for an unknown type, else the
    // creation's answer.
    virtual HRESULT CreateObject(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object) = 0;
};

// The creation operations of the compact JSON reader: an unknown type gives no object and S_FALSE.
struct IXMLTypeMapperImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT CreateFunction(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** function) = 0;
    virtual HRESULT CreateArguments(LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** arguments) = 0;
};

// A wrapper that carries an object into XML (and back out of it).
struct IXMLPersistedObject : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Object(IUnknown** object) = 0;
    virtual HRESULT putref_Object(IUnknown* object) = 0;
};

// The XML naming of an array's elements.
struct IXMLArray : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ElementTypeName(BSTR* typeName) = 0;
    virtual HRESULT put_ElementTypeName(LPCWSTR typeName) = 0;
    virtual HRESULT get_ElementNamespace(BSTR* typeNamespace) = 0;
    virtual HRESULT put_ElementNamespace(LPCWSTR typeNamespace) = 0;
};

// Element access of an array of objects.
struct IXMLObjectArrayImpl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Object(LONG index, IUnknown** object) = 0;
};

// ---------------------------------------------------------------------------------------------
// Metadata documents: XML property sets addressed by slash paths below the top element
// ---------------------------------------------------------------------------------------------

TOVI_DECLARE_IID(IPersistStreamInit, "7FD52380-4E07-101B-AE2D-08002B2EC713")
TOVI_DECLARE_IID(IXmlPropertySet, "A30C68BC-3495-4B52-A116-59A90A7FCC36")
TOVI_DECLARE_IID(IXmlPropertySetImpl, "A2E6D34D-1180-4F31-86A6-EEAD7BFAD3A6")
TOVI_DECLARE_IID(IXmlPropertySet2, "3D9B0CC3-F790-45BF-AB50-FDBC2ED3DEB3")

TOVI_DECLARE_CLSID(XmlPropertySet, "61AD8FBA-B04E-461E-9840-8932FD4FAF59")

struct IPersistStreamInit : IPersist {
    using InterfaceBase = IPersist;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;
};

// An element of a metadata document, owned by the document (valid until the element is removed
// or the document replaced).
struct XmlPropertySetElement;

// Paths name elements below the top element, segments separated by "/" ("A/B/C"); a leading
// "/" and the top element's own name are allowed. The first element of a name is taken.
struct IXmlPropertySet : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK when an element was removed, S_FALSE when there was none.
    virtual HRESULT DeleteProperty(BSTR path) = 0;
    // Sets the text of the element at path (a value converted to text); createPath non-zero makes
    // the missing elements. elementType and action are accepted as callers pass them (0, 0).
    virtual HRESULT SetPropertyX(BSTR path, VARIANT value, LONG elementType, LONG action, VARIANT_BOOL createPath) = 0;
};

struct IXmlPropertySetImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // The element at path; NULL and S_FALSE when there is none.
    virtual HRESULT GetElement(BSTR path, XmlPropertySetElement** element) = 0;
    // A new child element named name, last (non-zero) or first among parent's children.
    virtual HRESULT AddChild(XmlPropertySetElement* parent, BSTR name, VARIANT_BOOL last,
                             XmlPropertySetElement** child) = 0;
    virtual HRESULT SetElementValue(XmlPropertySetElement* element, VARIANT value) = 0;
    // A named value of an element (an attribute).
    virtual HRESULT SetNamedValue(XmlPropertySetElement* element, BSTR name, VARIANT value) = 0;
};

struct IXmlPropertySet2 : IUnknown {
    using InterfaceBase = IUnknown;
    // The XML text of the element at path (empty or NULL: the whole document, without XML
    // declaration). S_FALSE and NULL when there is no such element.
    virtual HRESULT GetXml(BSTR path, BSTR* xml) = 0;
    // Replaces the document by the one in xml; E_INVALIDARG (the document unchanged) for text
    // that is no XML document.
    virtual HRESULT SetXml(BSTR xml) = 0;
};
