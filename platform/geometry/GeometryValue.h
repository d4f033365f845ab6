// What the platform's geometries share: the spatial reference they carry (a shared reference,
// NULL for none; persisted as an object record, and in XML as an element SpatialReference),
// coordinate comparison and cloning.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/system.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"

#include <cmath>

class SpatialReferenceSlot {
public:
    HRESULT Get(ISpatialReference** out) const
    {
        if (!out)
            return E_POINTER;
        m_reference.CopyTo(out);
        return S_OK;
    }
    void Put(ISpatialReference* reference) { m_reference = ComPtr<ISpatialReference>(reference); }
    ISpatialReference** Put() { return m_reference.Put(); }
    ISpatialReference* Raw() const { return m_reference.Get(); }

    void Save(IStream* stream, BOOL clearDirty) const { persist::WriteObject(stream, m_reference.Get(), clearDirty); }
    static ComPtr<ISpatialReference> Read(IStream* stream) { return persist::ReadObject<ISpatialReference>(stream); }
    void Take(ComPtr<ISpatialReference> reference) { m_reference = std::move(reference); }

    // XML form: an element SpatialReference holding the object, written only when there is one.
    void WriteXml(IXMLSerializeData* data) const
    {
        if (m_reference)
            xml_value::WriteObject(data, L"SpatialReference", m_reference.Get());
    }
    static ComPtr<ISpatialReference> ReadXml(IXMLSerializeData* data)
    {
        return xml_value::ReadObject<ISpatialReference>(data, L"SpatialReference", L"SpatialReference");
    }

private:
    ComPtr<ISpatialReference> m_reference;
};

// Equal coordinates; two NaNs (empty) count as equal.
inline bool SameCoordinate(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

inline constexpr double c_emptyCoordinate = NAN;

// IClone of a geometry value through its interface Value (IPoint, IEnvelope): Clone makes a new
// Derived and assigns it, Assign copies any object answering Value (E_INVALIDARG otherwise),
// IsEqual compares with any object answering Value. Derived provides AssignFrom(Value*) and
// Equals(Value*), both of which may throw an HRESULT.
template <class Derived, class Value>
class CloneValue : public IClone {
public:
    using InterfaceBase = IUnknown;

    HRESULT Clone(IClone** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        return GuardedCall([&] {
            ComPtr<IClone> made;
            ThrowIfFailed(Derived::CreateInstance(IID_IClone, made.PutVoid()));
            ThrowIfFailed(made->Assign(this));
            *copy = made.Detach();
            return S_OK;
        });
    }
    HRESULT Assign(IClone* source) override
    {
        ComPtr<Value> value = QueryTo<Value>(source);
        if (!value)
            return E_INVALIDARG;
        return GuardedCall([&] {
            static_cast<Derived&>(*this).AssignFrom(value.Get());
            return S_OK;
        });
    }
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override
    {
        if (!equal)
            return E_POINTER;
        *equal = VARIANT_FALSE;
        if (!other)
            return E_INVALIDARG;
        ComPtr<Value> value = QueryTo<Value>(other);
        if (!value)
            return S_OK;
        return GuardedCall([&] {
            *equal = static_cast<Derived&>(*this).Equals(value.Get()) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override
    {
        if (!identical)
            return E_POINTER;
        *identical = other && IsSameObject(other, static_cast<IClone*>(this)) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
};

template <class Derived, class Value>
struct IidOf<CloneValue<Derived, Value>> {
    static constexpr const IID& value = IID_IClone;
};
