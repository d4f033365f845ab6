/*
 * Holds the serialized elements of an object in memory as an ordered list of name and Variant
 * pairs. The Add methods append to that list; Find turns a name into a position, and the indexed
 * getters read the value there. Integer, string and object reads demand the exact stored type and
 * convert nothing. Type name and namespace are kept beside the list and do not affect it.
 */
#pragma once

#include "interfaces/local.h"
#include "interfaces/xml.h"
#include "platform/framework/Variant.h"

#include <string>
#include <utility>
#include <vector>

// The element form of one object over a list of named values, so that Serialize and
// Deserialize can be driven on an object that already holds values.
class ElementList final : public IXMLSerializeData {
public:
    explicit ElementList(LPCWSTR documentNamespace = c_xml_ns_tovi) : m_namespace(documentNamespace) {}

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // References are not counted: the object lives as long as its C++ owner, which must outlast
    // the pointers handed to serializers.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT put_TypeName(LPCWSTR typeName) override { return Keep(m_typeName, typeName); }
    HRESULT get_TypeName(BSTR* typeName) override { return Give(m_typeName, typeName); }
    // The value is accepted but not stored; get_TypeNamespace answers the document namespace
    // instead.
    HRESULT put_TypeNamespace(LPCWSTR) override { return S_OK; }
    HRESULT get_TypeNamespace(BSTR* typeNamespace) override { return Give(m_namespace, typeNamespace); }
    HRESULT get_DocumentNamespace(BSTR* documentNamespace) override { return Give(m_namespace, documentNamespace); }
    HRESULT AddInteger(LPCWSTR name, LONG value) override { return Add(name, Variant(value, VT_I4)); }
    HRESULT AddDouble(LPCWSTR name, double value) override { return Add(name, Variant(value)); }
    HRESULT AddString(LPCWSTR name, LPCWSTR value) override { return Add(name, Variant(value ? value : L"")); }
    // VARIANT_TRUE is -1; the comparison turns it into a C++ bool, so the Variant is not built
    // from a short.
    HRESULT AddBoolean(LPCWSTR name, VARIANT_BOOL value) override { return Add(name, Variant(value != 0)); }
    HRESULT AddVariant(LPCWSTR name, VARIANT value) override
    {
        Variant copy;
        VariantCopy(&copy, &value);
        return Add(name, copy);
    }
    HRESULT AddObject(LPCWSTR name, IUnknown* object) override { return Add(name, Variant(object)); }
    HRESULT get_ElementCount(LONG* count) override
    {
        *count = static_cast<LONG>(elements.size());
        return S_OK;
    }
    // The first match wins when a name was added twice. A miss gives index -1 and S_FALSE, which
    // still passes SUCCEEDED, so callers have to compare with S_OK or look at the index.
    HRESULT Find(LPCWSTR name, LONG* index) override
    {
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i].first == name) {
                *index = static_cast<LONG>(i);
                return S_OK;
            }
        *index = -1;
        return S_FALSE;
    }
    // An index outside the list, including the -1 of a missed Find, makes at() throw
    // std::out_of_range instead of returning an HRESULT.
    HRESULT GetElementName(LONG index, BSTR* name) override { return Give(elements.at(index).first, name); }
    HRESULT GetInteger(LONG index, LONG* value) override
    {
        const Variant& v = elements.at(index).second;
        // A value of another type is refused rather than coerced, and the output is left
        // untouched.
        if (v.vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        *value = v.lVal;
        return S_OK;
    }
    HRESULT GetDouble(LONG, double*) override { return E_NOTIMPL; }
    HRESULT GetString(LONG index, BSTR* value) override
    {
        const Variant& v = elements.at(index).second;
        return v.vt == VT_BSTR ? Give(v.bstrVal, value) : DISP_E_TYPEMISMATCH;
    }
    HRESULT GetBoolean(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetVariant(LONG index, VARIANT* value) override
    {
        // VariantCopy clears its destination first, so the caller's possibly uninitialized VARIANT
        // must be made empty before the copy.
        VariantInit(value);
        return VariantCopy(value, &elements.at(index).second);
    }
    // The two text arguments are ignored. The caller receives its own reference and must release
    // it; a stored null pointer is handed out as null with S_OK.
    HRESULT GetObject(LONG index, LPCWSTR, LPCWSTR, IUnknown** object) override
    {
        const Variant& v = elements.at(index).second;
        if (v.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        *object = v.punkVal;
        if (*object)
            (*object)->AddRef();
        return S_OK;
    }

    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const auto& element : elements)
            names.push_back(element.first);
        return names;
    }

    // Public so that a test can inspect or alter the values between saving and loading. The order
    // is that of the Add calls, and duplicate names are kept.
    std::vector<std::pair<std::wstring, Variant>> elements;

private:
    static HRESULT Keep(std::wstring& field, LPCWSTR text)
    {
        field = text ? text : L"";
        return S_OK;
    }
    // Allocates a new string for each call, which the caller must free.
    static HRESULT Give(const std::wstring& text, BSTR* out)
    {
        *out = SysAllocString(text.c_str());
        return S_OK;
    }
    HRESULT Add(LPCWSTR name, const Variant& value)
    {
        elements.emplace_back(name, value);
        return S_OK;
    }

    std::wstring m_namespace;
    std::wstring m_typeName;
};
