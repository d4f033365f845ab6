// The platform's XML documents on libxml2: one document per write or read, shared by the
// serialisation data objects of its elements so that none of them outlives it.
//
// Document form: the top element carries the object's type as xsi:type="typens:Type", with the
// prefix typens bound to the document namespace; every nested object is an element of its own
// (named by the element name, typed the same way), plain values are elements typed with the XML
// Schema types (xs:int, xs:double, xs:string, ...), and an element without object is xsi:nil.
#pragma once

#include "platform/win/wintypes.h"

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kDocumentPrefix[] = "typens";
inline constexpr char kSchemaPrefix[] = "xs";
inline constexpr char kXsiPrefix[] = "xsi";
// Elements nest at most this deep: the reader's own limit (libxml2 refuses documents deeper than
// 256 levels) leaves room for the top element.
inline constexpr int kXmlMaxDepth = 250;

struct XmlDocument {
    XmlDocument() = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    ~XmlDocument();

    xmlDocPtr doc = nullptr;
    std::wstring documentNamespace;
    // Counter for the prefixes of further type namespaces met while writing.
    int prefixCount = 0;
    // Elements taken out of the document after a failed write, freed with it.
    std::vector<xmlNodePtr> detached;
};
using XmlDocumentPtr = std::shared_ptr<XmlDocument>;

inline const xmlChar* XmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
inline const xmlChar* XmlText(const std::string& text) { return XmlText(text.c_str()); }

// A new document whose top element is named rootName, with the namespaces of the form declared.
// Throws E_INVALIDARG for a name that is no XML name.
XmlDocumentPtr XmlNewDocument(LPCWSTR rootName, LPCWSTR documentNamespace);
// Parses a document without network access, external entities or DTDs; E_INVALIDARG for text
// that is no such document.
HRESULT XmlParseDocument(const std::string& bytes, XmlDocumentPtr* document);
// The document's text in UTF-8, with its XML declaration.
std::string XmlDumpDocument(const XmlDocument& document);

// E_INVALIDARG unless name is an XML name without prefix (an element name of the form).
HRESULT XmlCheckName(const std::string& name);
// E_INVALIDARG when text holds a character XML 1.0 cannot carry.
HRESULT XmlCheckText(LPCWSTR text);
