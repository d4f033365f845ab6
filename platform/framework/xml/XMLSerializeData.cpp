/*
 * Turns objects into elements of a libxml2 document and back. An XMLSerializeData stands for one
 * element: the Add methods append typed children to it, while Find and the Get methods work on the
 * same child list by index. Nesting is recursive: AddObject goes through XmlWriteObject, which
 * wraps the new child in its own data object and calls Serialize, and GetObject and ReadVariant go
 * through XmlReadObject, which creates the object and calls Deserialize. Node pointers are
 * borrowed from the tree, which the shared XmlDocumentPtr keeps alive. Helpers report failure by
 * throwing an HRESULT or bad_alloc, so they must run inside GuardedCall.
 */
#include "platform/framework/xml/XMLSerializeData.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/framework/xml/XmlValueText.h"
#include "platform/win/ComPtr.h"

#include <optional>

namespace {

constexpr char kNullType[] = "anyType";  // the type of a VT_NULL element (which is nil)

// NULL becomes the empty string, so a NULL element name is refused by XmlCheckName just as an
// empty one is.
std::string Utf8(LPCWSTR text) { return WideToUtf8(std::wstring(text ? text : L"")); }
std::string Utf8(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }
std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

HRESULT CopyOut(const std::wstring& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- Attributes of the form ---------------------------------------------------------------

std::string XsiAttribute(xmlNodePtr element, const char* name)
{
    // xmlGetNsProp returns a copy that the caller must free, or NULL when the attribute is absent.
    // Absent and empty attributes both end up as "".
    xmlChar* value = xmlGetNsProp(element, XmlText(name), XmlText(kXsiNamespace));
    std::string text = Utf8(value);
    xmlFree(value);
    return text;
}

bool IsNil(xmlNodePtr element)
{
    // These are the two true forms of an XML Schema boolean. The comparison is exact, so a value
    // with blanks around it does not count as nil.
    const std::string nil = XsiAttribute(element, "nil");
    return nil == "true" || nil == "1";
}

struct TypeName {
    std::string space;
    std::string local;
};

// The element's xsi:type with its prefix resolved; nothing when the element names no type.
std::optional<TypeName> TypeOf(xmlDocPtr doc, xmlNodePtr element)
{
    const std::string type = XsiAttribute(element, "type");
    if (type.empty())
        return std::nullopt;
    // "typens:Chart" splits into prefix "typens" and local name "Chart". "Chart" alone has an
    // empty prefix and is looked up in the default namespace. A prefix bound to nothing gives an
    // empty namespace, which later code treats as an object type and not as a schema type.
    const size_t colon = type.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : type.substr(0, colon);
    xmlNsPtr ns = xmlSearchNs(doc, element, prefix.empty() ? nullptr : XmlText(prefix));
    return TypeName{ns ? Utf8(ns->href) : std::string(), colon == std::string::npos ? type : type.substr(colon + 1)};
}

bool IsSchemaNamespace(const std::string& space) { return space == WideToUtf8(c_xml_ns_xs); }

xmlNsPtr XsiNamespace(xmlDocPtr doc, xmlNodePtr element)
{
    xmlNsPtr ns = xmlSearchNsByHref(doc, element, XmlText(kXsiNamespace));
    // A missing declaration goes on the top element, where later searches from elements below can
    // find it too.
    if (!ns)
        ns = xmlNewNs(xmlDocGetRootElement(doc), XmlText(kXsiNamespace), XmlText(kXsiPrefix));
    if (!ns)
        throw std::bad_alloc();
    return ns;
}

void SetXsiAttribute(xmlDocPtr doc, xmlNodePtr element, const char* name, const std::string& value)
{
    if (!xmlSetNsProp(element, XsiNamespace(doc, element), XmlText(name), XmlText(value)))
        throw std::bad_alloc();
}

void SetSchemaType(xmlDocPtr doc, xmlNodePtr element, const char* type)
{
    // The prefix is written as plain text inside the value, so it resolves only because
    // XmlNewDocument declares it on the top element.
    SetXsiAttribute(doc, element, "type", std::string(kSchemaPrefix) + ":" + type);
}

// The text of an element that holds no elements; nothing when it holds some.
std::optional<std::string> TextOf(xmlNodePtr element)
{
    // Comments are skipped and the text around them is joined: "1", a comment and "2" read as
    // "12". An element without children gives an empty text, which is different from no text.
    std::string text;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            return std::nullopt;
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            text += Utf8(child->content);
    }
    return text;
}

}  // namespace

// ---- XMLSerializeData ---------------------------------------------------------------------------

XMLSerializeData::XMLSerializeData(XmlDocumentPtr document, xmlNodePtr element, int depth)
    : m_document(std::move(document)), m_element(element), m_depth(depth)
{
    // Only elements are listed, so whitespace between them does not shift the indexes that callers
    // use.
    for (xmlNodePtr child = element->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            m_children.push_back(child);
    // The members are set directly and not through the put methods, so that reading an element
    // never rewrites its xsi:type.
    if (auto type = TypeOf(m_document->doc, element)) {
        m_typeName = Wide(type->local);
        m_typeNamespace = Wide(type->space);
    }
}

HRESULT XMLSerializeData::put_TypeName(LPCWSTR typeName)
{
    return GuardedCall([&] {
        // The check comes before the assignment, so refused text leaves both the member and the
        // attribute as they were. NULL passes the check and clears the name.
        ThrowIfFailed(XmlCheckText(typeName));
        m_typeName = typeName ? typeName : L"";
        RenderType();
        return S_OK;
    });
}

HRESULT XMLSerializeData::put_TypeNamespace(LPCWSTR typeNamespace)
{
    return GuardedCall([&] {
        ThrowIfFailed(XmlCheckText(typeNamespace));
        m_typeNamespace = typeNamespace ? typeNamespace : L"";
        // Name and namespace may be set in either order, since each call renders the attribute
        // again from both members. With the name "Chart" set first, the attribute is "Chart" until
        // the namespace arrives and turns it into "typens:Chart".
        RenderType();
        return S_OK;
    });
}

HRESULT XMLSerializeData::get_TypeName(BSTR* typeName) { return CopyOut(m_typeName, typeName); }
HRESULT XMLSerializeData::get_TypeNamespace(BSTR* typeNamespace) { return CopyOut(m_typeNamespace, typeNamespace); }
HRESULT XMLSerializeData::get_DocumentNamespace(BSTR* documentNamespace)
{
    return CopyOut(m_document->documentNamespace, documentNamespace);
}

// xsi:type="prefix:Type", the prefix bound to the type namespace where the element can see it,
// or a new prefix declared on the element.
void XMLSerializeData::RenderType()
{
    xmlDocPtr doc = m_document->doc;
    // Without a name there is no type to write, so the attribute goes. The namespace stays in its
    // member and is used if a name is set later.
    if (m_typeName.empty()) {
        xmlUnsetNsProp(m_element, XsiNamespace(doc, m_element), XmlText("type"));
        return;
    }
    std::string prefix;
    if (!m_typeNamespace.empty()) {
        const std::string href = Utf8(m_typeNamespace.c_str());
        xmlNsPtr ns = xmlSearchNsByHref(doc, m_element, XmlText(href));
        // A default namespace has no prefix to put into the value, so it is passed over in favour
        // of a fresh one. The counter belongs to the document: the first such namespace gets "ns1"
        // and the next "ns2", so nested elements never redeclare each other's generated prefixes.
        if (!ns || !ns->prefix) {
            const std::string fresh = "ns" + std::to_string(++m_document->prefixCount);
            ns = xmlNewNs(m_element, XmlText(href), XmlText(fresh));
            if (!ns)
                throw std::bad_alloc();
        }
        prefix = Utf8(ns->prefix) + ":";
    }
    SetXsiAttribute(doc, m_element, "type", prefix + Utf8(m_typeName.c_str()));
}

xmlNodePtr XMLSerializeData::AddElement(LPCWSTR name)
{
    const std::string elementName = Utf8(name);
    ThrowIfFailed(XmlCheckName(elementName));
    // Deeper documents could not be read back; a cycle of objects ends here too.
    if (m_depth + 1 > kXmlMaxDepth)
        throw E_FAIL;
    // Room is made before the node exists, so that push_back cannot throw afterwards and leave an
    // element in the tree that m_children does not know.
    m_children.reserve(m_children.size() + 1);
    xmlNodePtr element = xmlNewChild(m_element, nullptr, XmlText(elementName), nullptr);
    if (!element)
        throw std::bad_alloc();
    m_children.push_back(element);
    return element;
}

void XMLSerializeData::AddTypedText(LPCWSTR name, const char* schemaType, const std::string& text)
{
    xmlNodePtr element = AddElement(name);
    SetSchemaType(m_document->doc, element, schemaType);
    // The text is added raw and escaped when the document is dumped, so "a<b&c" needs no
    // preparation here. Passing it to xmlNewChild as content would have "&" read as the start of
    // an entity reference.
    if (!text.empty())
        xmlNodeAddContentLen(element, XmlText(text), static_cast<int>(text.size()));
}

HRESULT XMLSerializeData::AddInteger(LPCWSTR name, LONG value)
{
    return GuardedCall([&] {
        // The name "Count" with the value 42 gives an element Count with xsi:type="xs:int" and the
        // text 42.
        AddTypedText(name, "int", std::to_string(value));
        return S_OK;
    });
}

HRESULT XMLSerializeData::AddDouble(LPCWSTR name, double value)
{
    return GuardedCall([&] {
        AddTypedText(name, "double", XmlDoubleText(value));
        return S_OK;
    });
}

HRESULT XMLSerializeData::AddString(LPCWSTR name, LPCWSTR value)
{
    return GuardedCall([&] {
        // Checked before AddTypedText, so that a refused string leaves no element behind. NULL and
        // the empty string are both written as an empty xs:string element and cannot be told apart
        // on reading.
        ThrowIfFailed(XmlCheckText(value));
        AddTypedText(name, "string", Utf8(value));
        return S_OK;
    });
}

HRESULT XMLSerializeData::AddBoolean(LPCWSTR name, VARIANT_BOOL value)
{
    return GuardedCall([&] {
        AddTypedText(name, "boolean", value ? "true" : "false");
        return S_OK;
    });
}

void XMLSerializeData::WriteVariant(LPCWSTR name, const VARIANT& value)
{
    // A reference is resolved into an owned copy first, so the switch below can compare plain type
    // codes.
    if (value.vt & VT_BYREF) {
        Variant direct;
        ThrowIfFailed(VariantCopyInd(&direct, &value));
        WriteVariant(name, direct);
        return;
    }
    switch (value.vt) {
    // An element with neither type nor text is the form that ReadVariant turns back into VT_EMPTY.
    case VT_EMPTY:
        AddElement(name);
        return;
    // Both marks are needed: a NULL object is written as nil without a type, and the anyType is
    // what lets ReadVariant return VT_NULL instead of a NULL VT_UNKNOWN.
    case VT_NULL: {
        xmlNodePtr element = AddElement(name);
        SetSchemaType(m_document->doc, element, kNullType);
        SetXsiAttribute(m_document->doc, element, "nil", "true");
        return;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // AddObject has already removed its element when it fails; the code is thrown on so that
        // AddVariant reports it.
        ThrowIfFailed(AddObject(name, value.punkVal));
        return;
    default:
        // The type is looked up before any element is added, so an unsupported variant leaves the
        // document unchanged.
        const char* type = XmlSchemaTypeName(value.vt);
        if (!type)
            throw DISP_E_BADVARTYPE;
        AddTypedText(name, type, XmlValueText(value));
    }
}

HRESULT XMLSerializeData::AddVariant(LPCWSTR name, VARIANT value)
{
    return GuardedCall([&] {
        WriteVariant(name, value);
        return S_OK;
    });
}

HRESULT XMLSerializeData::AddObject(LPCWSTR name, IUnknown* object)
{
    return GuardedCall([&] {
        xmlNodePtr element = AddElement(name);
        // XmlWriteObject catches exceptions itself and returns a code, so the removal below also
        // runs when the write ended in a throw. The depth grows by one per level, which is what
        // finally stops a cycle.
        HRESULT hr = XmlWriteObject(m_document, element, m_depth + 1, object);
        if (FAILED(hr)) {
            // Out of the document, but kept until it ends: the object may still hold data over it.
            m_children.pop_back();
            xmlUnlinkNode(element);
            m_document->detached.push_back(element);
        }
        return hr;
    });
}

HRESULT XMLSerializeData::get_ElementCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<LONG>(m_children.size());
    return S_OK;
}

// Finds the first child of that name; later ones with the same name are reached by index. No match
// gives S_FALSE with index -1, which SUCCEEDED accepts, so callers must look at the code or the
// index.
HRESULT XMLSerializeData::Find(LPCWSTR name, LONG* index)
{
    if (!index)
        return E_POINTER;
    *index = -1;
    return GuardedCall([&] {
        const std::string wanted = Utf8(name);
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (xmlStrEqual(m_children[i]->name, XmlText(wanted))) {
                *index = static_cast<LONG>(i);
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

xmlNodePtr XMLSerializeData::ElementAt(LONG index) const
{
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        throw E_INVALIDARG;
    return m_children[index];
}

HRESULT XMLSerializeData::GetElementName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return GuardedCall([&] { return CopyOut(Wide(Utf8(ElementAt(index)->name)), name); });
}

// Works from the text alone: neither xsi:type nor nil is looked at, so the requested getter
// decides how the text is parsed. A child that holds elements gives DISP_E_TYPEMISMATCH.
template <class T, class Parse>
HRESULT XMLSerializeData::ReadText(LONG index, T* value, Parse parse) const
{
    if (!value)
        return E_POINTER;
    return GuardedCall([&] {
        const std::optional<std::string> text = TextOf(ElementAt(index));
        return text ? parse(*text, value) : DISP_E_TYPEMISMATCH;
    });
}

HRESULT XMLSerializeData::GetInteger(LONG index, LONG* value) { return ReadText(index, value, XmlReadLong); }
HRESULT XMLSerializeData::GetDouble(LONG index, double* value) { return ReadText(index, value, XmlReadDouble); }
HRESULT XMLSerializeData::GetBoolean(LONG index, VARIANT_BOOL* value) { return ReadText(index, value, XmlReadBoolean); }
HRESULT XMLSerializeData::GetString(LONG index, BSTR* value)
{
    // ReadText can fail before the parser runs, for example on a bad index, and the caller must
    // then still find NULL.
    if (value)
        *value = nullptr;
    return ReadText(index, value, XmlReadString);
}

// The order of the tests matters: nil first, since a nil element has no content to parse, then
// object types, then untyped elements, and last the schema types. The result is a raw VARIANT
// whose contents pass to the caller.
VARIANT XMLSerializeData::ReadVariant(xmlNodePtr element) const
{
    VARIANT value;
    VariantInit(&value);
    const std::optional<TypeName> type = TypeOf(m_document->doc, element);
    const bool schemaType = type && IsSchemaNamespace(type->space);
    if (IsNil(element)) {
        // A nil element is a NULL object, unless it is typed as the null value.
        value.vt = schemaType && type->local == kNullType ? VT_NULL : VT_UNKNOWN;
        value.punkVal = nullptr;
        return value;
    }
    if (type && !schemaType) {
        IUnknown* object = nullptr;
        // No fallback type is passed, because this branch is reached only when the element names
        // its own.
        ThrowIfFailed(XmlReadObject(m_document, element, m_depth + 1, nullptr, nullptr, &object));
        value.vt = VT_UNKNOWN;
        value.punkVal = object;
        return value;
    }
    const std::optional<std::string> text = TextOf(element);
    if (!text)
        throw DISP_E_TYPEMISMATCH;
    if (!type) {
        // Untyped: empty, or the text as it stands.
        if (!text->empty()) {
            ThrowIfFailed(XmlReadString(*text, &value.bstrVal));
            value.vt = VT_BSTR;
        }
        return value;
    }
    const std::optional<VARTYPE> vt = XmlSchemaType(type->local);
    if (!vt)
        throw DISP_E_TYPEMISMATCH;
    return XmlParseValue(*vt, *text);
}

HRESULT XMLSerializeData::GetVariant(LONG index, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // The assignment happens only once ReadVariant has succeeded, so a failure leaves the caller's
    // variant untouched. Success overwrites it without clearing, so it must not own anything on
    // entry.
    return GuardedCall([&] {
        *value = ReadVariant(ElementAt(index));
        return S_OK;
    });
}

HRESULT XMLSerializeData::GetObject(LONG index, LPCWSTR typeNamespace, LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The given type is a fallback for a child without xsi:type. A nil child succeeds with a NULL
    // object, so S_OK alone does not promise one.
    return GuardedCall(
        [&] { return XmlReadObject(m_document, ElementAt(index), m_depth + 1, typeNamespace, typeName, object); });
}

// ---- Objects in and out of elements ---------------------------------------------------------------

HRESULT XmlWriteObject(const XmlDocumentPtr& document, xmlNodePtr element, int depth, IUnknown* object)
{
    return GuardedCall([&] {
        if (!object) {
            SetXsiAttribute(document->doc, element, "nil", "true");
            return S_OK;
        }
        ComPtr<IXMLSerialize> serialize = QueryTo<IXMLSerialize>(object);
        if (!serialize)
            return E_NOINTERFACE;
        // The data is reference-counted because the object may hold on to it after Serialize
        // returns.
        ComPtr<XMLSerializeData> data = ComPtr<XMLSerializeData>::Adopt(new XMLSerializeData(document, element, depth));
        HRESULT hr = serialize->Serialize(data.Get());
        // Other success codes, such as S_FALSE, are folded into S_OK.
        return SUCCEEDED(hr) ? S_OK : hr;
    });
}

HRESULT XmlReadObject(const XmlDocumentPtr& document, xmlNodePtr element, int depth, LPCWSTR typeNamespace,
                      LPCWSTR typeName, IUnknown** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return GuardedCall([&] {
        if (IsNil(element))
            return S_OK;
        std::wstring space = typeNamespace ? typeNamespace : L"";
        std::wstring name = typeName ? typeName : L"";
        // The type in the document wins over the caller's, so a derived or different class can be
        // restored where the caller expects another.
        if (const std::optional<TypeName> type = TypeOf(document->doc, element)) {
            if (IsSchemaNamespace(type->space))
                return DISP_E_TYPEMISMATCH;  // a plain value, not an object
            space = Wide(type->space);
            name = Wide(type->local);
        }
        // The new object stays in this pointer until Deserialize succeeds; on an earlier return it
        // is released and the caller keeps NULL.
        ComPtr<IUnknown> made;
        if (HRESULT hr = XmlTypeMapperCreateObject(space.c_str(), name.c_str(), made.Put()); FAILED(hr))
            return hr;
        ComPtr<IXMLSerialize> serialize = QueryTo<IXMLSerialize>(made.Get());
        if (!serialize)
            return E_NOINTERFACE;
        ComPtr<XMLSerializeData> data = ComPtr<XMLSerializeData>::Adopt(new XMLSerializeData(document, element, depth));
        if (HRESULT hr = serialize->Deserialize(data.Get()); FAILED(hr))
            return hr;
        *object = made.Detach();
        return S_OK;
    });
}
