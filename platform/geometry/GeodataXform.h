// Geodata transformations: the identity and a two-dimensional affine transformation. Each
// carries the spatial reference of its map space. Stream forms: the identity writes its spatial
// reference (object record); the affine transformation its six coefficients (doubles a, b, c,
// d, e, f of x' = a x + b y + c, y' = d x + e y + f) and then its spatial reference. XML forms
// (types IdentityXform and AffineTransformation2D): the coefficients as elements A to F, and the
// element SpatialReference.
#pragma once

#include "platform/geometry/GeometryValue.h"
#include "platform/win/PlatformObject.h"

// What every transformation shares; Derived provides Map(direction, point), which moves one
// point and may throw an HRESULT.
template <class Derived, class... Interfaces>
class GeodataXformBase
    : public PlatformObject<Derived, IGeodataXform, Interfaces..., PersistValue<Derived>, XmlValue<Derived>> {
public:
    HRESULT get_SpatialReference(ISpatialReference** reference) override { return m_reference.Get(reference); }
    HRESULT putref_SpatialReference(ISpatialReference* reference) override
    {
        m_reference.Put(reference);
        return S_OK;
    }
    HRESULT Transform(toviTransformDirection direction, LONG count, WKSPoint* points) override;
    HRESULT TransformEnvelope(toviTransformDirection direction, IEnvelope* envelope) override;
    HRESULT TransformCellsize(toviTransformDirection direction, double* cellX, double* cellY,
                              IEnvelope* envelope) override;

protected:
    SpatialReferenceSlot m_reference;

private:
    // The bounds of the transformed rectangle (an affine map takes the outline through its corners).
    WKSEnvelope MapBounds(toviTransformDirection direction, const WKSEnvelope& bounds);
};

class IdentityXform final : public GeodataXformBase<IdentityXform, IIdentityXform> {
public:
    const CLSID& ClassId() const { return CLSID_IdentityXform; }
    static LPCWSTR XmlType() { return L"IdentityXform"; }

    void Map(toviTransformDirection, WKSPoint&) {}
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);
};

class AffineTransformation2D final : public GeodataXformBase<AffineTransformation2D, IAffineTransformation2D> {
public:
    const CLSID& ClassId() const { return CLSID_AffineTransformation2D; }
    static LPCWSTR XmlType() { return L"AffineTransformation2D"; }

    HRESULT DefineFromEnvelopes(IEnvelope* from, IEnvelope* to) override;

    void Map(toviTransformDirection direction, WKSPoint& point);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    struct Coefficients {
        double a, b, c, d, e, f;
    };
    static constexpr double Coefficients::*c_members[] = {&Coefficients::a, &Coefficients::b, &Coefficients::c,
                                                           &Coefficients::d, &Coefficients::e, &Coefficients::f};
    // Finite coefficients with a non-zero determinant.
    static bool Invertible(const Coefficients& k)
    {
        const double determinant = k.a * k.e - k.b * k.d;
        return std::isfinite(k.a) && std::isfinite(k.b) && std::isfinite(k.c) && std::isfinite(k.d) &&
               std::isfinite(k.e) && std::isfinite(k.f) && std::isfinite(determinant) && determinant != 0.0;
    }

    Coefficients m_forward{1, 0, 0, 0, 1, 0};
};
