// Stand-ins for geometries a caller may hand over, as another maker's objects can be.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/system.h"
#include "platform/win/PlatformObject.h"

#include <memory>
#include <utility>
#include <vector>

// The geometry side of a caller's geometry that stands on another: every IGeometry operation is
// answered by Derived::InnerGeometry().
template <class Derived, class... Extra>
class GeometryOver : public PlatformObject<Derived, IGeometry, Extra...> {
public:
    HRESULT get_GeometryType(toviGeometryType* type) override { return Inner()->get_GeometryType(type); }
    HRESULT get_SpatialReference(ISpatialReference** reference) override
    {
        return Inner()->get_SpatialReference(reference);
    }
    HRESULT putref_SpatialReference(ISpatialReference* reference) override
    {
        return Inner()->putref_SpatialReference(reference);
    }
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override { return Inner()->get_IsEmpty(empty); }
    HRESULT SetEmpty() override { return Inner()->SetEmpty(); }
    HRESULT QueryEnvelope(IEnvelope* target) override { return Inner()->QueryEnvelope(target); }
    HRESULT get_Envelope(IEnvelope** envelope) override { return Inner()->get_Envelope(envelope); }
    HRESULT Project(ISpatialReference* target) override { return Inner()->Project(target); }

private:
    IGeometry* Inner() const { return static_cast<const Derived*>(this)->InnerGeometry(); }
};

// A caller's geometry that cannot be copied (no IClone): its envelope's, answered as its own
// (IEnvelope too, unless answersEnvelope is cleared), and a count of the requests for IClone.
class GeometryWithoutClone final : public GeometryOver<GeometryWithoutClone> {
public:
    ComPtr<IEnvelope> inner;
    bool answersEnvelope = true;
    std::shared_ptr<int> cloneAsked = std::make_shared<int>(0);

    IGeometry* InnerGeometry() const { return inner.Get(); }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IClone)
            ++*cloneAsked;
        if (iid == IID_IEnvelope && answersEnvelope)
            return inner->QueryInterface(iid, out);
        return GeometryOver::QueryInterface(iid, out);
    }
};

// A caller's geometry that can be copied and measured but not intersected (no
// ITopologicalOperator): a polygon's answers as its own; its copies are of the same kind.
class GeometryWithoutTopology final : public GeometryOver<GeometryWithoutTopology, IClone, IArea> {
public:
    explicit GeometryWithoutTopology(ComPtr<IGeometry> polygon) : m_inner(std::move(polygon)) {}

    IGeometry* InnerGeometry() const { return m_inner.Get(); }
    HRESULT Clone(IClone** copy) override
    {
        ComPtr<IClone> inner;
        HRESULT hr = m_inner->QueryInterface(IID_IClone, inner.PutVoid());
        ComPtr<IClone> innerCopy;
        if (SUCCEEDED(hr))
            hr = inner->Clone(innerCopy.Put());
        ComPtr<IGeometry> polygon;
        if (SUCCEEDED(hr))
            hr = innerCopy->QueryInterface(IID_IGeometry, polygon.PutVoid());
        return FAILED(hr) ? hr : CreateInstance(IID_IClone, reinterpret_cast<void**>(copy), std::move(polygon));
    }
    HRESULT Assign(IClone*) override { return E_NOTIMPL; }
    HRESULT IsEqual(IClone*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override
    {
        return *identical = other == static_cast<IClone*>(this) ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT get_Area(double* area) override
    {
        ComPtr<IArea> measured;
        HRESULT hr = m_inner->QueryInterface(IID_IArea, measured.PutVoid());
        return FAILED(hr) ? hr : measured->get_Area(area);
    }
    HRESULT get_Centroid(IPoint**) override { return E_NOTIMPL; }

private:
    ComPtr<IGeometry> m_inner;
};

// The geometry side of a shape made of elements (parts or points) with the Elements interface: its
// type as given, no spatial reference, empty without elements, left as it is by Project.
template <class Derived, class Elements>
class ShapeOfElements : public PlatformObject<Derived, IGeometry, Elements> {
public:
    explicit ShapeOfElements(LONG type) : m_type(type) {}
    HRESULT get_GeometryType(toviGeometryType* type) override
    {
        return *type = static_cast<toviGeometryType>(m_type), S_OK;
    }
    HRESULT get_SpatialReference(ISpatialReference** reference) override { return *reference = nullptr, S_OK; }
    HRESULT putref_SpatialReference(ISpatialReference*) override { return S_OK; }
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override
    {
        return *empty = static_cast<const Derived*>(this)->ElementCount() == 0, S_OK;
    }
    HRESULT SetEmpty() override { return E_NOTIMPL; }
    HRESULT QueryEnvelope(IEnvelope*) override { return E_NOTIMPL; }
    HRESULT get_Envelope(IEnvelope**) override { return E_NOTIMPL; }
    HRESULT Project(ISpatialReference*) override { return S_OK; }

private:
    LONG m_type;
};

// Parts held together as one geometry of the type given, whatever the parts are (the platform has
// no class of its own for a collection of mixed parts).
class GeometryOfParts final : public ShapeOfElements<GeometryOfParts, IGeometryCollection> {
public:
    GeometryOfParts(toviGeometryType type, std::vector<ComPtr<IGeometry>> parts)
        : ShapeOfElements(type), m_parts(std::move(parts))
    {
    }
    size_t ElementCount() const { return m_parts.size(); }
    HRESULT get_GeometryCount(LONG* count) override { return *count = static_cast<LONG>(m_parts.size()), S_OK; }
    HRESULT get_Geometry(LONG index, IGeometry** part) override
    {
        *part = ComPtr<IGeometry>(m_parts.at(static_cast<size_t>(index))).Detach();
        return S_OK;
    }
    HRESULT AddGeometry(IGeometry*) override { return E_NOTIMPL; }

private:
    std::vector<ComPtr<IGeometry>> m_parts;
};
