/*
 * Writes an object as a whole XML document, to a string or a file, and reads one back from a
 * parsed document. Both save functions go through WriteDocument, which builds the tree, lets the
 * object fill the top element at depth 0 and dumps the result as UTF-8. Reading needs a reader
 * that has already parsed its input, and hands the top element to XmlReadObject.
 */
#include "platform/framework/xml/XMLSerializer.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/FileStream.h"
#include "platform/framework/xml/XMLReader.h"
#include "platform/framework/xml/XMLSerializeData.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

namespace {

class XMLSerializer final : public PlatformObject<XMLSerializer, IXMLSerializer> {
public:
    HRESULT ReadObject(IXMLReader* reader, IUnknown* environment, DWORD flags, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!reader)
            return E_POINTER;
        // Neither argument has a supported use, so anything but NULL and 0 is refused rather than
        // ignored.
        if (environment || flags)
            return E_INVALIDARG;
        // Only the platform's own reader holds a parsed document.
        const ComPtr<IXMLParsedDocument> parsed = QueryTo<IXMLParsedDocument>(reader);
        if (!parsed)
            return E_INVALIDARG;
        const XmlDocumentPtr& document = parsed->Document();
        if (!document)
            return E_UNEXPECTED;  // nothing read yet
        // With no fallback type, the top element must name its own; otherwise the lookup of an
        // empty name ends in REGDB_E_CLASSNOTREG.
        return XmlReadObject(document, xmlDocGetRootElement(document->doc), 0, nullptr, nullptr, object);
    }
};

HRESULT WriteDocument(IUnknown* object, LPCWSTR name, LPCWSTR documentNamespace, std::string* text)
{
    if (!object)
        return E_POINTER;
    return GuardedCall([&] {
        XmlDocumentPtr document = XmlNewDocument(name, documentNamespace);
        if (HRESULT hr = XmlWriteObject(document, xmlDocGetRootElement(document->doc), 0, object); FAILED(hr))
            return hr;
        *text = XmlDumpDocument(*document);
        return S_OK;
    });
}

}  // namespace

HRESULT SaveAsXmlString(IUnknown* object, LPCWSTR name, BSTR* xml, LPCWSTR documentNamespace)
{
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    std::string text;
    // The text is complete before any output starts, and SaveAsXmlFile relies on the same order: a
    // failed write of the object never touches the file.
    if (HRESULT hr = WriteDocument(object, name, documentNamespace, &text); FAILED(hr))
        return hr;
    return GuardedCall([&] {
        const std::wstring wide = Utf8ToWide(text);
        *xml = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        return *xml ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT SaveAsXmlFile(IUnknown* object, LPCWSTR name, LPCWSTR path, LPCWSTR documentNamespace)
{
    std::string text;
    if (HRESULT hr = WriteDocument(object, name, documentNamespace, &text); FAILED(hr))
        return hr;
    return GuardedCall([&] { return WriteWholeFile(path, std::vector<BYTE>(text.begin(), text.end())); });
}

TOVI_PLATFORM_CLASS(CLSID_TOVI_XMLSerializer, XMLSerializer)
