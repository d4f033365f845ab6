// A list of objects (NULL entries allowed) with the position rules of IndexedList, its stream
// form (int32 count, then one object record per element) and its XML form (one object element
// per element, in order).
#pragma once

#include "platform/framework/IndexedList.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"

template <class I>
class ObjectList : public IndexedList<ComPtr<I>> {
public:
    // The element at index with a new reference; E_INVALIDARG (and NULL) outside the list.
    HRESULT CopyOut(LONG index, I** out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const ComPtr<I>* held = this->At(index);
        if (!held)
            return E_INVALIDARG;
        held->CopyTo(out);
        return S_OK;
    }

    void Save(IStream* stream, BOOL clearDirty) const
    {
        persist::WriteCount(stream, this->Items().size());
        for (const ComPtr<I>& element : this->Items())
            persist::WriteObject(stream, element.Get(), clearDirty);
    }
    // Replaces the elements by those of the stream once all of them have been read.
    void Load(IStream* stream)
    {
        std::vector<ComPtr<I>> elements(persist::ReadCount(stream, persist::c_objectRecordBytes));
        for (ComPtr<I>& element : elements)
            element = persist::ReadObject<I>(stream);
        this->Assign(std::move(elements));
    }

    void WriteXml(IXMLSerializeData* data, LPCWSTR elementName) const
    {
        for (const ComPtr<I>& element : this->Items())
            xml_value::WriteObject(data, elementName, element.Get());
    }
    // Replaces the elements by the objects of every child element, whatever its name; an element
    // that names no type is read as typeName of typeNamespace.
    void ReadXml(IXMLSerializeData* data, LPCWSTR typeNamespace, LPCWSTR typeName)
    {
        LONG count = 0;
        ThrowIfFailed(data->get_ElementCount(&count));
        std::vector<ComPtr<I>> elements(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> object;
            ThrowIfFailed(data->GetObject(i, typeNamespace, typeName, object.Put()));
            if (object && !(elements[static_cast<size_t>(i)] = object.template As<I>()))
                throw E_NOINTERFACE;
        }
        this->Assign(std::move(elements));
    }
};
