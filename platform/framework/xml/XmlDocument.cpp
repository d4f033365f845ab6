#include "platform/framework/xml/XmlDocument.h"

#include "interfaces/xml.h"
#include "platform/win/winbase.h"

#include <libxml/parser.h>

#include <climits>

namespace {

// libxml2 must set up its global state once, before threads use it.
[[maybe_unused]] const bool g_parserReady = (xmlInitParser(), true);

std::string Utf8(LPCWSTR text) { return WideToUtf8(std::wstring(text ? text : L"")); }

bool IsXmlChar(wchar_t c)
{
    const auto code = static_cast<std::uint32_t>(c);
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The document namespace of a parsed document: the namespace of the top element's type, else the
// namespace bound to the document prefix on the top element.
std::wstring ReadDocumentNamespace(xmlDocPtr doc, xmlNodePtr root)
{
    std::string prefix = kDocumentPrefix;
    if (xmlChar* type = xmlGetNsProp(root, XmlText("type"), XmlText(kXsiNamespace))) {
        std::string text = reinterpret_cast<const char*>(type);
        xmlFree(type);
        const size_t colon = text.find(':');
        prefix = colon == std::string::npos ? std::string() : text.substr(0, colon);
    }
    xmlNsPtr ns = xmlSearchNs(doc, root, prefix.empty() ? nullptr : XmlText(prefix));
    return ns && ns->href ? Utf8ToWide(reinterpret_cast<const char*>(ns->href)) : std::wstring();
}

}  // namespace

XmlDocument::~XmlDocument()
{
    for (xmlNodePtr element : detached)
        xmlFreeNode(element);
    if (doc)
        xmlFreeDoc(doc);
}

HRESULT XmlCheckName(const std::string& name)
{
    return !name.empty() && xmlValidateNCName(XmlText(name), 0) == 0 ? S_OK : E_INVALIDARG;
}

HRESULT XmlCheckText(LPCWSTR text)
{
    for (const wchar_t* c = text; c && *c; ++c)
        if (!IsXmlChar(*c))
            return E_INVALIDARG;
    return S_OK;
}

XmlDocumentPtr XmlNewDocument(LPCWSTR rootName, LPCWSTR documentNamespace)
{
    const std::string name = Utf8(rootName);
    if (FAILED(XmlCheckName(name)) || FAILED(XmlCheckText(documentNamespace)))
        throw E_INVALIDARG;
    auto document = std::make_shared<XmlDocument>();
    document->doc = xmlNewDoc(XmlText("1.0"));
    xmlNodePtr root = document->doc ? xmlNewDocNode(document->doc, nullptr, XmlText(name), nullptr) : nullptr;
    if (!root)
        throw std::bad_alloc();
    xmlDocSetRootElement(document->doc, root);
    const std::string space = Utf8(documentNamespace);
    const bool declared = xmlNewNs(root, XmlText(kXsiNamespace), XmlText(kXsiPrefix)) &&
                          xmlNewNs(root, XmlText(WideToUtf8(c_xml_ns_xs)), XmlText(kSchemaPrefix)) &&
                          (space.empty() || xmlNewNs(root, XmlText(space), XmlText(kDocumentPrefix)));
    if (!declared)
        throw std::bad_alloc();
    document->documentNamespace = documentNamespace ? documentNamespace : L"";
    return document;
}

namespace {
void IgnoreXmlMessage(void*, const char*, ...) {}
}  // namespace

HRESULT XmlParseDocument(const std::string& bytes, XmlDocumentPtr* document)
{
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return E_INVALIDARG;
    // A malformed document is answered with a code; libxml2's messages (the encoding layer
    // ignores XML_PARSE_NOERROR) must not reach the host process's stderr.
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
    // No network, no entity substitution, no DTD loading; the default limits on depth and sizes
    // stay in force (no XML_PARSE_HUGE).
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    if (!doc)
        return E_INVALIDARG;
    auto parsed = std::make_shared<XmlDocument>();
    parsed->doc = doc;
    // A document type declaration could define entities that expand when text is read: the
    // platform's documents never carry one.
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (doc->intSubset || doc->extSubset || !root)
        return E_INVALIDARG;
    parsed->documentNamespace = ReadDocumentNamespace(doc, root);
    *document = std::move(parsed);
    return S_OK;
}

std::string XmlDumpDocument(const XmlDocument& document)
{
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.doc, &text, &size, "UTF-8", 1);
    if (!text)
        throw std::bad_alloc();
    std::string result(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    return result;
}
