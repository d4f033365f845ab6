// IXMLSerialize of the platform's value objects. A value object writes its XML type (in the
// platform namespace c_xml_ns_tovi) and its elements; Deserialize finds its elements by name,
// reads all of them before it changes the object, and treats an element that is absent as the
// value's default. An element of the wrong kind fails with the reader's code.
//
// The helpers below throw a failing HRESULT; XmlValue's Serialize and Deserialize run them
// inside GuardedCall.
#pragma once

#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/String.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"

#include <string>
#include <vector>

namespace xml_value {

inline void Write(IXMLSerializeData* data, LPCWSTR name, double value)
{
    ThrowIfFailed(data->AddDouble(name, value));
}
inline void Write(IXMLSerializeData* data, LPCWSTR name, LONG value)
{
    ThrowIfFailed(data->AddInteger(name, value));
}
inline void Write(IXMLSerializeData* data, LPCWSTR name, const std::wstring& text)
{
    ThrowIfFailed(data->AddString(name, text.c_str()));
}
inline void Write(IXMLSerializeData* data, LPCWSTR name, const VARIANT& value)
{
    ThrowIfFailed(data->AddVariant(name, value));
}
inline void WriteObject(IXMLSerializeData* data, LPCWSTR name, IUnknown* object)
{
    ThrowIfFailed(data->AddObject(name, object));
}

inline void ReadAt(IXMLSerializeData* data, LONG index, double* value)
{
    ThrowIfFailed(data->GetDouble(index, value));
}
inline void ReadAt(IXMLSerializeData* data, LONG index, LONG* value)
{
    ThrowIfFailed(data->GetInteger(index, value));
}
inline void ReadAt(IXMLSerializeData* data, LONG index, std::wstring* text)
{
    BString value;
    ThrowIfFailed(data->GetString(index, &value));
    *text = static_cast<BSTR>(value) ? static_cast<BSTR>(value) : L"";
}
inline void ReadAt(IXMLSerializeData* data, LONG index, String* text)
{
    BString value;
    ThrowIfFailed(data->GetString(index, &value));
    *text = static_cast<BSTR>(value);
}
inline void ReadAt(IXMLSerializeData* data, LONG index, VARIANT* value)
{
    ThrowIfFailed(data->GetVariant(index, value));
}

// The position of the first element named name; -1 when there is none.
inline LONG Find(IXMLSerializeData* data, LPCWSTR name)
{
    LONG index = -1;
    return data->Find(name, &index) == S_OK ? index : -1;
}

// The value of the first element named name into *value; false (and *value unchanged) when
// there is none.
template <class T>
bool Read(IXMLSerializeData* data, LPCWSTR name, T* value)
{
    const LONG index = Find(data, name);
    if (index < 0)
        return false;
    ReadAt(data, index, value);
    return true;
}

// The positions of every element named name, in order.
inline std::vector<LONG> Positions(IXMLSerializeData* data, LPCWSTR name)
{
    LONG count = 0;
    ThrowIfFailed(data->get_ElementCount(&count));
    std::vector<LONG> positions;
    for (LONG i = 0; i < count; ++i) {
        BString element;
        ThrowIfFailed(data->GetElementName(i, &element));
        if (static_cast<BSTR>(element) && std::wstring(element) == name)
            positions.push_back(i);
    }
    return positions;
}

// The values of every element named name, in order.
template <class T>
std::vector<T> ReadAll(IXMLSerializeData* data, LPCWSTR name)
{
    const std::vector<LONG> positions = Positions(data, name);
    std::vector<T> values(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        ReadAt(data, positions[i], &values[i]);
    return values;
}

// The object of the element at index (of typeName in the platform namespace when the element
// names no type), asked for I; NULL for an element without object.
template <class I>
ComPtr<I> ReadObjectAt(IXMLSerializeData* data, LONG index, LPCWSTR typeName)
{
    ComPtr<IUnknown> object;
    ThrowIfFailed(data->GetObject(index, c_xml_ns_tovi, typeName, object.Put()));
    if (!object)
        return nullptr;
    ComPtr<I> wanted = object.As<I>();
    if (!wanted)
        throw E_NOINTERFACE;
    return wanted;
}

// The object of the first element named name; NULL when there is none.
template <class I>
ComPtr<I> ReadObject(IXMLSerializeData* data, LPCWSTR name, LPCWSTR typeName)
{
    const LONG index = Find(data, name);
    return index < 0 ? nullptr : ReadObjectAt<I>(data, index, typeName);
}

}  // namespace xml_value

// The IXMLSerialize of a value object. Derived provides XmlType() (its XML type name),
// WriteXml(data) and ReadXml(data); both may throw an HRESULT.
template <class Derived>
class XmlValue : public IXMLSerialize {
public:
    using InterfaceBase = IUnknown;

    HRESULT Serialize(IXMLSerializeData* data) override
    {
        if (!data)
            return E_POINTER;
        return GuardedCall([&] {
            ThrowIfFailed(data->put_TypeName(Self().XmlType()));
            ThrowIfFailed(data->put_TypeNamespace(c_xml_ns_tovi));
            Self().WriteXml(data);
            return S_OK;
        });
    }
    HRESULT Deserialize(IXMLSerializeData* data) override
    {
        if (!data)
            return E_POINTER;
        return GuardedCall([&] {
            Self().ReadXml(data);
            return S_OK;
        });
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

template <class Derived>
struct IidOf<XmlValue<Derived>> {
    static constexpr const IID& value = IID_IXMLSerialize;
};

// Registers Class as the class of its XML type when the platform library is loaded.
#define TOVI_PLATFORM_XML_TYPE(clsid, Class)                                                            \
    namespace {                                                                                        \
    [[maybe_unused]] const bool xmlRegistered##Class = (TOVIRegisterXmlType(Class::XmlType(), clsid), true); \
    }

// Registers Class under clsid for creation by CLSID and as the class of its XML type.
#define TOVI_PLATFORM_VALUE_CLASS(clsid, Class) \
    TOVI_PLATFORM_CLASS(clsid, Class)           \
    TOVI_PLATFORM_XML_TYPE(clsid, Class)
