// Metadata documents (CLSID_XmlPropertySet): a small element tree addressed by slash paths below
// the top element "metadata". Elements carry a text and named values (attributes); the text of a
// document always closes its top element with an end tag, so that a fresh document reads
// <metadata xml:lang="en"></metadata>. Documents are read through libxml2 and written here.
#include "interfaces/values.h"
#include "interfaces/xml.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/xml/XmlDocument.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A node of the tree, which owns its children. Raw pointers to a node, such as those GetElement
// and AddChild hand out, hold only until the node or one above it is deleted or the whole tree is
// replaced.
struct XmlPropertySetElement {
    std::wstring name;
    // The character data of the element itself. Write puts it ahead of the children, so its place
    // among them is not kept.
    std::wstring text;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<std::unique_ptr<XmlPropertySetElement>> children;

    // The first match in document order, compared exactly. Of several children with one name, a
    // path therefore reaches only the first.
    XmlPropertySetElement* Child(const std::wstring& childName) const
    {
        for (const auto& child : children)
            if (child->name == childName)
                return child.get();
        return nullptr;
    }
};

namespace {

using Element = XmlPropertySetElement;
using ElementPtr = std::unique_ptr<Element>;

constexpr const wchar_t* c_topName = L"metadata";

// Used for a new object and by InitNew, so both start from the same document.
ElementPtr FreshTop()
{
    auto top = std::make_unique<Element>();
    top->name = c_topName;
    top->attributes.emplace_back(L"xml:lang", L"en");
    return top;
}

// Splits at slashes and drops empty pieces and a leading "metadata": "/metadata/info//title" gives
// info and title. NULL, "" and "metadata" give no segments, which Find takes as the top element.
std::vector<std::wstring> Segments(const wchar_t* path)
{
    std::vector<std::wstring> segments;
    std::wstring current;
    // The loop also runs for the terminator, so that the last segment is pushed by the same branch
    // as the others.
    for (const wchar_t* p = path ? path : L""; ; ++p) {
        if (*p == L'/' || !*p) {
            if (!current.empty())
                segments.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next
            // segment is collected.
            current.clear();
            if (!*p)
                break;
        } else {
            current += *p;
        }
    }
    // Only one leading name is dropped: "metadata/metadata" addresses a child of the top that is
    // itself called metadata.
    if (!segments.empty() && segments.front() == c_topName)
        segments.erase(segments.begin());
    return segments;
}

// Goes through a BSTR, so numbers and booleans are accepted in their text form. On failure text is
// left as it was, which lets SetElementValue pass the element's own text.
HRESULT ValueText(const VARIANT& value, std::wstring* text)
{
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
    // SysStringLen gives 0 for a NULL BSTR, so the value becomes empty text.
    if (SUCCEEDED(hr))
        text->assign(converted.bstrVal ? converted.bstrVal : L"", SysStringLen(converted.bstrVal));
    VariantClear(&converted);
    return hr;
}

// Serves both attribute values and element text, hence the quote is escaped as well. Each source
// character is handled once, so the ampersand of an entity just written is not escaped again: a<b
// becomes a&lt;b.
void AppendEscaped(const std::wstring& text, std::wstring* out)
{
    for (wchar_t c : text) {
        switch (c) {
        case L'&': *out += L"&amp;"; break;
        case L'<': *out += L"&lt;"; break;
        case L'>': *out += L"&gt;"; break;
        case L'"': *out += L"&quot;"; break;
        default: *out += c;
        }
    }
}

// Writes the start tag with its attributes, then the text, then the children recursively, then the
// end tag. No line breaks or indentation are added, since they would become part of the text when
// the document is read again.
void Write(const Element& element, std::wstring* out)
{
    *out += L'<';
    *out += element.name;
    for (const auto& [name, value] : element.attributes) {
        *out += L' ' + name + L"=\"";
        AppendEscaped(value, out);
        *out += L'"';
    }
    *out += L'>';
    AppendEscaped(element.text, out);
    for (const auto& child : element.children)
        Write(*child, out);
    *out += L"</" + element.name + L'>';
}

std::wstring Wide(const xmlChar* text)
{
    return text ? Utf8ToWide(reinterpret_cast<const char*>(text)) : std::wstring();
}

// Copies a libxml2 node and everything below it into an own tree, so the parsed document can be
// freed afterwards. A prefix stays part of the name, as in xml:lang, and has to be given in paths
// too. Comments and processing instructions are dropped.
ElementPtr Read(xmlNodePtr node)
{
    auto element = std::make_unique<Element>();
    element->name = node->ns && node->ns->prefix ? Wide(node->ns->prefix) + L":" + Wide(node->name) : Wide(node->name);
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        // The string is allocated by libxml2 and must be released with xmlFree, after Wide has
        // copied it. An attribute without content may give NULL, which Wide turns into empty text.
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        std::wstring name = attribute->ns && attribute->ns->prefix ? Wide(attribute->ns->prefix) + L":" : L"";
        element->attributes.emplace_back(name + Wide(attribute->name), Wide(value));
        xmlFree(value);
    }
    // Text pieces between children are joined: a<b/>c inside an element gives the text "ac" and
    // one child b.
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            element->children.push_back(Read(child));
        else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            element->text += Wide(child->content);
    }
    return element;
}

// The interfaces all work on the one tree in m_top. It is never null: it starts as a fresh
// document, and SetXml and InitNew replace it only with a finished tree, so the methods use it
// unchecked.
class XmlPropertySet final : public PlatformObject<XmlPropertySet, IXmlPropertySet, IXmlPropertySetImpl,
                                                   IXmlPropertySet2, IPersistStreamInit, IPropertySet> {
public:
    // IXmlPropertySet
    HRESULT DeleteProperty(BSTR path) override { return Delete(path); }
    // The two LONG arguments are ignored.
    HRESULT SetPropertyX(BSTR path, VARIANT value, LONG, LONG, VARIANT_BOOL createPath) override
    {
        return SetText(path, value, createPath != VARIANT_FALSE);
    }

    // IXmlPropertySetImpl
    HRESULT GetElement(BSTR path, XmlPropertySetElement** element) override
    {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        // The element still belongs to the tree and must not be freed by the caller. A missing
        // path gives S_FALSE and NULL.
        return GuardedCall([&] {
            *element = Find(Segments(path), false);
            return *element ? S_OK : S_FALSE;
        });
    }
    // Adds without looking for an existing child of that name, so this is the way to make repeated
    // elements. With last false the new child goes to the front, where paths find it before older
    // ones of the same name.
    HRESULT AddChild(XmlPropertySetElement* parent, BSTR name, VARIANT_BOOL last, XmlPropertySetElement** child) override
    {
        if (!parent || !name || !*name || !child)
            return E_INVALIDARG;
        return GuardedCall([&] {
            auto made = std::make_unique<Element>();
            made->name = name;
            // Taken before the move below empties made. The element lives on the heap, so the
            // pointer stays good when the vector reallocates.
            Element* added = made.get();
            parent->children.insert(last ? parent->children.end() : parent->children.begin(), std::move(made));
            *child = added;
            return S_OK;
        });
    }
    HRESULT SetElementValue(XmlPropertySetElement* element, VARIANT value) override
    {
        if (!element)
            return E_INVALIDARG;
        return GuardedCall([&] { return ValueText(value, &element->text); });
    }
    // A name already present keeps its position and gets the new value; otherwise the pair is
    // appended. This keeps attribute names unique, as well-formed XML requires.
    HRESULT SetNamedValue(XmlPropertySetElement* element, BSTR name, VARIANT value) override
    {
        if (!element || !name || !*name)
            return E_INVALIDARG;
        return GuardedCall([&] {
            std::wstring text;
            HRESULT hr = ValueText(value, &text);
            if (FAILED(hr))
                return hr;
            for (auto& [own, held] : element->attributes) {
                if (own == name) {
                    held = std::move(text);
                    return S_OK;
                }
            }
            element->attributes.emplace_back(name, std::move(text));
            return S_OK;
        });
    }

    // IXmlPropertySet2
    HRESULT GetXml(BSTR path, BSTR* xml) override
    {
        if (!xml)
            return E_POINTER;
        *xml = nullptr;
        return GuardedCall([&] {
            // An empty path writes the whole document, another path the subtree including the
            // element's own tags.
            const Element* element = Find(Segments(path), false);
            if (!element)
                return S_FALSE;
            std::wstring text;
            Write(*element, &text);
            return GetOutText(text, xml);
        });
    }
    // The new tree is complete before it replaces m_top, so text that does not parse leaves the
    // old document in place. The top element keeps the name it has in the text.
    HRESULT SetXml(BSTR xml) override
    {
        if (!xml)
            return E_INVALIDARG;
        return GuardedCall([&] {
            XmlDocumentPtr document;
            HRESULT hr = XmlParseDocument(WideToUtf8(xml), &document);
            if (FAILED(hr))
                return hr;
            xmlNodePtr top = xmlDocGetRootElement(document->doc);
            if (!top)
                return E_INVALIDARG;
            m_top = Read(top);
            return S_OK;
        });
    }

    // IPersistStreamInit: documents are not kept in streams here; only a fresh start is offered.
    HRESULT GetClassID(CLSID* clsid) override { return GetOut(CLSID_XmlPropertySet, clsid); }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Throws away the current tree, and with it the elements handed out from it.
    HRESULT InitNew() override
    {
        return GuardedCall([&] {
            m_top = FreshTop();
            return S_OK;
        });
    }

    // IPropertySet: the text of the element at a path (names are paths).
    HRESULT get_Count(LONG* count) override { return GetOut(static_cast<LONG>(m_top->children.size()), count); }
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // A missing element gives S_FALSE with an empty value. The type is set only once the text
        // has been allocated, so a failure also leaves VT_EMPTY.
        VariantInit(value);
        return GuardedCall([&] {
            const Element* element = Find(Segments(name), false);
            if (!element)
                return S_FALSE;
            HRESULT hr = GetOutText(element->text, &value->bstrVal);
            if (SUCCEEDED(hr))
                value->vt = VT_BSTR;
            return hr;
        });
    }
    HRESULT GetProperties(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetAllProperties(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    // Unlike SetPropertyX, this creates missing elements without being asked.
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override { return SetText(name, value, true); }
    HRESULT SetProperties(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT IsEqual(IPropertySet*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT RemoveProperty(LPCWSTR name) override { return Delete(name); }

private:
    // The text of the element at path; create makes missing elements on the way.
    HRESULT SetText(const wchar_t* path, const VARIANT& value, bool create)
    {
        return GuardedCall([&] {
            // The value is converted before the path is walked, so a value without a text form
            // creates no elements.
            std::wstring text;
            HRESULT hr = ValueText(value, &text);
            if (FAILED(hr))
                return hr;
            std::vector<std::wstring> segments = Segments(path);
            // The top element's own text cannot be set by path; a caller needs GetElement and
            // SetElementValue for that.
            if (segments.empty())
                return E_INVALIDARG;
            Element* element = Find(segments, create);
            if (!element)
                return S_FALSE;
            element->text = std::move(text);
            return S_OK;
        });
    }

    // Finds the parent by leaving off the last segment, then erases its first child of that name
    // with the whole subtree: for "a/b" it finds a and erases b. The top element cannot be
    // deleted, and a missing element gives S_FALSE.
    HRESULT Delete(const wchar_t* path)
    {
        return GuardedCall([&] {
            std::vector<std::wstring> segments = Segments(path);
            if (segments.empty())
                return E_INVALIDARG;
            // A copy, because pop_back destroys the string in the vector.
            const std::wstring last = segments.back();
            segments.pop_back();
            Element* parent = Find(segments, false);
            if (!parent)
                return S_FALSE;
            auto found = std::find_if(parent->children.begin(), parent->children.end(),
                                      [&](const ElementPtr& child) { return child->name == last; });
            if (found == parent->children.end())
                return S_FALSE;
            parent->children.erase(found);
            return S_OK;
        });
    }

    // The element at segments below the top (the top itself for none); create makes missing ones.
    Element* Find(const std::vector<std::wstring>& segments, bool create)
    {
        Element* element = m_top.get();
        for (const std::wstring& segment : segments) {
            Element* child = element->Child(segment);
            // With create, the missing segment is appended and the walk continues in it: "a/b" on
            // a fresh document makes a, then b inside it.
            if (!child && create) {
                element->children.push_back(std::make_unique<Element>());
                child = element->children.back().get();
                child->name = segment;
            }
            if (!child)
                return nullptr;
            element = child;
        }
        return element;
    }

    ElementPtr m_top = FreshTop();
};

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_XmlPropertySet, XmlPropertySet)
