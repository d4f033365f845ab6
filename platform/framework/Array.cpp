/*
 * Forwards the calls of an aggregatable COM array to one ObjectList of IUnknown pointers, which
 * also does the stream and XML work. Insertion and the two text setters run inside GuardedCall, so
 * that an exception ends as an HRESULT. The element type name and namespace are held beside the
 * list and are used only for the XML form.
 */
#include "platform/framework/Array.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

HRESULT Array::get_Count(LONG* count)
{
    return GetOut(m_elements.Count(), count);
}

HRESULT Array::get_Element(LONG index, IUnknown** element)
{
    return m_elements.CopyOut(index, element);
}

HRESULT Array::Add(IUnknown* element)
{
    return Insert(-1, element);
}

HRESULT Array::Insert(LONG index, IUnknown* element)
{
    return GuardedCall([&] { return m_elements.Insert(index, ComPtr<IUnknown>(element)); });
}

HRESULT Array::Remove(LONG index)
{
    return m_elements.Remove(index);
}

HRESULT Array::RemoveAll()
{
    m_elements.Clear();
    return S_OK;
}

HRESULT Array::Replace(LONG index, IUnknown* element)
{
    // At answers a pointer to the entry itself, so the assignment swaps the reference in place; a
    // NULL element is stored like any other.
    ComPtr<IUnknown>* held = m_elements.At(index);
    if (!held)
        return E_INVALIDARG;
    *held = ComPtr<IUnknown>(element);
    return S_OK;
}

void Array::SaveData(IStream* stream, BOOL clearDirty)
{
    m_elements.Save(stream, clearDirty);
}

void Array::LoadData(IStream* stream)
{
    m_elements.Load(stream);
}

HRESULT Array::get_ElementTypeName(BSTR* typeName)
{
    return GetOutText(m_elementTypeName, typeName);
}

HRESULT Array::put_ElementTypeName(LPCWSTR typeName)
{
    return GuardedCall([&] {
        m_elementTypeName = typeName ? typeName : L"";
        return S_OK;
    });
}

HRESULT Array::get_ElementNamespace(BSTR* typeNamespace)
{
    return GetOutText(m_elementNamespace, typeNamespace);
}

HRESULT Array::put_ElementNamespace(LPCWSTR typeNamespace)
{
    return GuardedCall([&] {
        m_elementNamespace = typeNamespace ? typeNamespace : L"";
        return S_OK;
    });
}

void Array::WriteXml(IXMLSerializeData* data)
{
    // The fallback name is made only for writing: the stored name stays empty, and ReadXml passes
    // it on as it is.
    m_elements.WriteXml(data, m_elementTypeName.empty() ? L"Object" : m_elementTypeName.c_str());
}

void Array::ReadXml(IXMLSerializeData* data)
{
    m_elements.ReadXml(data, m_elementNamespace.c_str(), m_elementTypeName.c_str());
}

TOVI_PLATFORM_CLASS(CLSID_Array, Array)
TOVI_PLATFORM_XML_TYPE(CLSID_Array, Array)
