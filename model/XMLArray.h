// Persisted arrays: XMLArray keeps a list of elements of type T behind the array interface I and
// writes it as a stream, as XML and as JSON; the work on single elements goes through virtual
// element hooks. XMLObjectArray fills the hooks for elements that are COM interface pointers:
// it holds one reference per element and persists each element in its own forms.
//
// Stream form: int16 1, int32 count, then each element as SaveElement writes it. XML form: the
// type "ArrayOf" + the element name (first letter upper-cased), one element per entry. JSON form:
// an array with one entry per element that has a JSON form.
#pragma once

#include "interfaces/function.h"
#include "interfaces/json.h"
#include "interfaces/xml.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "runtime/BaseArray.h"
#include "runtime/RequireInterface.h"
#include "runtime/StreamVersion.h"
#include "runtime/Unknown.h"

#include <algorithm>
#include <type_traits>

template <class I, class T, class Derived>
class XMLArray : public ComClass<Derived, IPersistStream, IXMLSerialize, I, IDocumentVersionSupport,
                                 IXMLVersionSupport, IJSONArraySerialize, IXMLObjectArrayImpl> {
    using Base = ComClass<Derived, IPersistStream, IXMLSerialize, I, IDocumentVersionSupport, IXMLVersionSupport,
                          IJSONArraySerialize, IXMLObjectArrayImpl>;

public:
    // An empty typeNamespace stands for elementNamespace, an empty elementName for
    // elementTypeName.
    XMLArray(IUnknown* outer, const wchar_t* elementTypeName, const wchar_t* elementNamespace,
             const wchar_t* typeNamespace, const wchar_t* elementName, toviGravonVersion version)
        : Base(outer),
          m_typeNamespace(IsEmpty(typeNamespace) ? elementNamespace : typeNamespace),
          m_elementTypeName(elementTypeName),
          m_elementNamespace(elementNamespace),
          m_elementName(IsEmpty(elementName) ? elementTypeName : elementName),
          m_version(version)
    {
        String name = static_cast<BSTR>(m_elementName);
        String first = name.IsEmpty() ? String() : String(name.c_str(), 1);
        first.MakeUpper();
        String typeName = L"ArrayOf";
        typeName += first;
        typeName += name.GetTail(1);
        m_typeName = typeName;
    }

    ~XMLArray() override = default;

    const wchar_t* GetClassNameW() override { return L"ARRAY_INTERFACE"; }

    // IXMLObjectArrayImpl belongs to arrays of object elements only.
    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (out && iid == IID_IXMLObjectArrayImpl && !m_objectElements) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Base::InternalQueryInterface(iid, out);
    }

    // ---- The array ----
    HRESULT get_Count(LONG* count) override { return GetOut(m_elements.Count(), count); }

    HRESULT get_Element(LONG index, T* element) override
    {
        if (!element)
            return E_POINTER;
        if (!InRange(index))
            return E_INVALIDARG;
        AddElement(m_elements[index], element);
        return S_OK;
    }

    HRESULT get_Object(LONG index, IUnknown** object) override { return E_NOTIMPL; }

    HRESULT Add(T value) override { return InsertElement(m_elements.Count(), value); }

    // -1 and the count append.
    HRESULT Insert(LONG index, T value) override
    {
        if (index < -1 || index > m_elements.Count())
            return E_INVALIDARG;
        return InsertElement(index < 0 ? m_elements.Count() : index, value);
    }

    // Reached through the class only.
    HRESULT put_Element(LONG index, T value)
    {
        if (!InRange(index))
            return E_INVALIDARG;
        // The new value is held before the old is let go: putting back the element already in
        // the slot would otherwise free it and then store a dangling pointer.
        T slot;
        InitializeElement(&slot);
        AddElement(value, &slot);
        ReleaseElement(m_elements[index]);
        m_elements[index] = slot;
        m_modified = true;
        return S_OK;
    }

    HRESULT Remove(LONG index) override
    {
        if (!InRange(index))
            return E_INVALIDARG;
        ReleaseElement(m_elements[index]);
        m_elements.Remove(index);
        m_modified = true;
        return S_OK;
    }

    HRESULT RemoveAll() override
    {
        for (LONG i = 0; i < m_elements.Count(); ++i)
            ReleaseElement(m_elements[i]);
        m_elements.Empty();
        m_modified = true;
        return S_OK;
    }

    // ---- IPersistStream ----
    HRESULT GetClassID(CLSID* clsid) override { return this->GetCLSID(clsid); }
    HRESULT IsDirty() override { return m_modified ? S_OK : S_FALSE; }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return E_NOTIMPL; }

    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        if (!stream)
            return E_POINTER;
        HRESULT hr;
        if (FAILED(hr = AfStreamWriteValue(stream, c_streamVersion)) ||
            FAILED(hr = AfStreamWriteValue(stream, m_elements.Count())))
            return hr;
        for (LONG i = 0; i < m_elements.Count(); ++i)
            if (FAILED(hr = SaveElement(stream, clearDirty, m_elements[i])))
                return hr;
        return S_OK;
    }

    HRESULT Load(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        short version = 0;
        LONG count = 0;
        HRESULT hr;
        if (FAILED(hr = ReadVersion(stream, {.newest = c_streamVersion}, &version)))
            return hr;
        if (FAILED(hr = AfStreamReadValue(stream, &count)))
            return hr;
        // A negative count only comes from a damaged stream: taken as an empty list it would
        // empty the array and answer S_OK, a failure reported as success.
        if (count < 0)
            return E_FAIL;
        // Every element takes at least one byte, so what remains of the stream bounds the room
        // worth reserving.
        ULONGLONG remaining = 0;
        AfStreamRemaining(stream, &remaining);
        Restart(static_cast<LONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(count), remaining)));
        hr = ReadElements(count, [&](LONG, T* slot) { return LoadElement(stream, slot); });
        if (SUCCEEDED(hr))
            m_modified = false;
        return hr;
    }

    // ---- IXMLSerialize ----
    HRESULT Serialize(IXMLSerializeData* data) override
    {
        if (!data)
            return E_POINTER;
        data->put_TypeName(m_typeName);
        if (m_typeNamespace.Length() > 0)
            data->put_TypeNamespace(m_typeNamespace);
        for (LONG i = 0; i < m_elements.Count(); ++i)
            if (HRESULT hr = SerializeElement(data, m_elements[i]); FAILED(hr))
                return hr;
        return S_OK;
    }

    HRESULT Deserialize(IXMLSerializeData* data) override
    {
        if (!data)
            return E_POINTER;
        LONG count = 0;
        data->get_ElementCount(&count);
        Restart(count);
        return ReadElements(count, [&](LONG i, T* slot) { return DeserializeElement(data, i, slot); });
    }

    // ---- IJSONArraySerialize ----
    HRESULT SerializeJSONArray(IJSONArrayEx* json) override
    {
        if (!json)
            return E_POINTER;
        for (LONG i = 0; i < m_elements.Count(); ++i)
            if (HRESULT hr = JSONSerializeElement(json, m_elements[i]); FAILED(hr))
                return hr;
        return S_OK;
    }

    HRESULT DeserializeJSONArray(IJSONArrayEx* json) override
    {
        if (!json)
            return E_POINTER;
        LONG count = 0;
        json->get_Count(&count);
        Restart(count);
        return ReadElements(count, [&](LONG i, T* slot) { return JSONDeserializeElement(json, i, slot); });
    }

    // ---- IDocumentVersionSupport, IXMLVersionSupport ----
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override
    {
        return GetOut<VARIANT_BOOL>(version < m_version ? VARIANT_FALSE : VARIANT_TRUE, supported);
    }
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override
    {
        return GetOut<IUnknown*>(nullptr, converted);
    }
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override
    {
        return GetOutText(XmlNamespaceUtil::MapVersionToNamespace(m_version), typeNamespace);
    }

    // ---- Element hooks ----
    virtual HRESULT SerializeElement(IXMLSerializeData* data, T value) = 0;
    virtual HRESULT DeserializeElement(IXMLSerializeData* data, LONG index, T* slot) = 0;
    virtual HRESULT SaveElement(IStream* stream, BOOL clearDirty, T value) = 0;
    virtual HRESULT LoadElement(IStream* stream, T* slot) = 0;
    virtual HRESULT JSONSerializeElement(IJSONArrayEx* json, T value) { return E_NOTIMPL; }
    virtual HRESULT JSONDeserializeElement(IJSONArrayEx* json, LONG index, T* slot) { return E_NOTIMPL; }
    virtual void InitializeElement(T* slot) {}
    virtual void AddElement(T value, T* slot) { *slot = value; }
    virtual void ReleaseElement(T value) {}

protected:
    static constexpr short c_streamVersion = 1;

    bool InRange(LONG index) const { return index >= 0 && index < m_elements.Count(); }
    LONG ElementCount() const { return m_elements.Count(); }
    T ElementAt(LONG index) const { return m_elements[index]; }

    BaseArray<T> m_elements;
    BString m_typeName;
    BString m_typeNamespace;
    BString m_elementTypeName;
    BString m_elementNamespace;
    bool m_objectElements = false;
    BString m_elementName;
    bool m_modified = false;
    toviGravonVersion m_version;

private:
    static bool IsEmpty(const wchar_t* text) { return !text || !*text; }

    HRESULT InsertElement(LONG index, T value)
    {
        T slot;
        InitializeElement(&slot);
        AddElement(value, &slot);
        if (!m_elements.Insert(slot, index)) {
            ReleaseElement(slot);
            return E_OUTOFMEMORY;
        }
        m_modified = true;
        return S_OK;
    }

    // Empties the array and reserves room for count elements; without that room the array grows
    // as elements come.
    void Restart(LONG count)
    {
        RemoveAll();
        m_elements.SetReserved(count, false);
    }

    // Appends the elements that read(i, slot) gives, up to the first failure, whose code it
    // answers (the elements read before it stay).
    template <class Reader>
    HRESULT ReadElements(LONG count, Reader read)
    {
        for (LONG i = 0; i < count; ++i) {
            T slot;
            InitializeElement(&slot);
            HRESULT hr = read(i, &slot);
            if (FAILED(hr))
                return hr;
            if (!m_elements.Insert(slot, m_elements.Count())) {
                ReleaseElement(slot);
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }
};

// An XMLArray of interface pointers (T is E*): one reference per element, NULL elements allowed,
// each element persisted in its own forms.
template <class I, class T, class Derived>
class XMLObjectArray : public XMLArray<I, T, Derived> {
    using Base = XMLArray<I, T, Derived>;
    using Element = std::remove_pointer_t<T>;

public:
    XMLObjectArray(IUnknown* outer, const wchar_t* elementTypeName, const wchar_t* elementNamespace,
                   const wchar_t* typeNamespace, const wchar_t* elementName, toviGravonVersion version)
        : Base(outer, elementTypeName, elementNamespace, typeNamespace, elementName, version)
    {
        this->m_objectElements = true;
    }
    // The base's destructor can no longer reach this class's ReleaseElement.
    ~XMLObjectArray() override { this->RemoveAll(); }

    HRESULT get_Object(LONG index, IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        if (!this->InRange(index))
            return E_INVALIDARG;
        *object = ComPtr<IUnknown>(this->ElementAt(index)).Detach();
        return S_OK;
    }

    void InitializeElement(T* slot) override { *slot = nullptr; }
    void AddElement(T value, T* slot) override { *slot = ComPtr<Element>(value).Detach(); }
    void ReleaseElement(T value) override { ComPtr<Element>::Adopt(value); }

    HRESULT SaveElement(IStream* stream, BOOL clearDirty, T value) override
    {
        if (!stream)
            return E_POINTER;
        return SaveObject(QueryTo<IUnknown>(value).Get(), stream, clearDirty);
    }

    HRESULT LoadElement(IStream* stream, T* slot) override
    {
        if (!stream)
            return E_POINTER;
        ComPtr<IUnknown> object;
        HRESULT hr = LoadObject(object.PutVoid(), IID_IUnknown, stream);
        return FAILED(hr) ? hr : Take(object, slot);
    }

    HRESULT SerializeElement(IXMLSerializeData* data, T value) override
    {
        HRESULT hr = data->AddObject(this->m_elementName, QueryTo<IUnknown>(value).Get());
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT DeserializeElement(IXMLSerializeData* data, LONG index, T* slot) override
    {
        ComPtr<IUnknown> object;
        HRESULT hr = data->GetObject(index, this->m_elementNamespace, this->m_elementTypeName, object.Put());
        return FAILED(hr) ? hr : Take(object, slot);
    }

    // Elements without a JSON form, and NULL elements, are left out.
    HRESULT JSONSerializeElement(IJSONArrayEx* json, T value) override
    {
        if (!value)
            return S_OK;
        if (auto object = QueryTo<IJSONObjectSerialize>(value)) {
            HRESULT hr = json->AddSerializable(object.Get());
            return FAILED(hr) ? hr : S_OK;
        }
        if (auto array = QueryTo<IJSONArraySerialize>(value))
            return json->AddSerializableArray(array.Get());
        return S_OK;
    }

    HRESULT JSONDeserializeElement(IJSONArrayEx* json, LONG index, T* slot) override
    {
        ComPtr<IUnknown> object;
        if (FAILED(json->GetSerializedObject(index, this->m_elementTypeName, object.Put()))) {
            ComPtr<IJSONObject> plain;
            ComPtr<IUnknown> serializedArray;
            if (FAILED(json->GetObject(index, plain.Put(), nullptr)) ||
                FAILED(json->GetSerializedArray(index, this->m_elementTypeName, serializedArray.Put())))
                return E_FAIL;
            object = plain ? ComPtr<IUnknown>(plain.Get()) : serializedArray;
        }
        if (!object)
            return E_FAIL;
        return TakeElement(object.Get(), slot);
    }

private:
    // The element interface of object into slot (NULL for no object).
    static HRESULT Take(const ComPtr<IUnknown>& object, T* slot)
    {
        return object ? TakeElement(object.Get(), slot) : S_OK;
    }

    // The element interface of object into slot (NULL when it has none): the query's own answer,
    // after its line when it failed.
    static HRESULT TakeElement(IUnknown* object, T* slot)
    {
        ComPtr<Element> element;
        const HRESULT hr = require_interface::QueryCode(object, &element, true);
        *slot = element.Detach();
        return hr;
    }
};
