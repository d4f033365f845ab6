// Geodata transformations: the identity and a two-dimensional affine transformation. Each
// carries the spatial reference of its map space. Stream forms: the identity writes its spatial
// reference (object record); the affine transformation its six coefficients (doubles a, b, c,
// d, e, f of x' = a x + b y + c, y' = d x + e y + f) and then its spatial reference. XML forms
// (types IdentityXform and AffineTransformation2D): the coefficients as elements A to F, and the
// element SpatialReference.
//
// JSON forms: every transformation answers IJSONRasterSerialize under its XML type name; its
// members are its own (the affine transformation's "coefficients": [a, b, c, d, e, f]) and
// "spatialReference" (the geometry converter's form, absent for none). A member of the wrong
// kind, an array of the wrong length or coefficients that are no transformation fail with
// E_INVALIDARG and leave the object as it was.
#pragma once

#include "interfaces/json.h"
#include "platform/geometry/GeometryValue.h"
#include "platform/win/PlatformObject.h"

#include <vector>

// The JSON pieces the transformations share; each throws E_INVALIDARG for a member that is
// there but does not read.
namespace xform_json {

void WriteNumbers(IJSONObject* json, LPCWSTR name, const std::vector<double>& numbers);
// The numbers of an array member of exactly count numbers.
std::vector<double> ReadNumbers(IJSONObject* json, LPCWSTR name, size_t count);
// A number member, or fallback when it is absent.
double ReadNumber(IJSONObject* json, LPCWSTR name, double fallback);
// A transformation as a typed member ("type" first), or as the next element of an array.
void WriteXform(IJSONObject* json, LPCWSTR name, IGeodataXform* xform);
void AppendXform(IJSONArray* json, IGeodataXform* xform);
// The transformation of a typed member; NULL when the member is absent.
ComPtr<IGeodataXform> ReadXform(IJSONObject* json, LPCWSTR name);
void WriteReference(IJSONObject* json, ISpatialReference* reference);
ComPtr<ISpatialReference> ReadReference(IJSONObject* json);

}  // namespace xform_json

// The outline of a rectangle, clockwise from (XMin, YMin) up its left edge, as
// pointsPerEdge points along each edge (the corners among them, none repeated).
TOVI_PLATFORM_API std::vector<WKSPoint> OutlineOf(const WKSEnvelope& bounds, int pointsPerEdge);

// What every transformation shares; Derived provides Map(direction, point), which moves one
// point and may throw an HRESULT.
template <class Derived, class... Interfaces>
class GeodataXformBase : public PlatformObject<Derived, IGeodataXform, Interfaces..., PersistValue<Derived>,
                                               XmlValue<Derived>, IJSONRasterSerialize> {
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

    // Through Derived's WriteJson(json) and ReadJson(json), which may throw an HRESULT.
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    HRESULT get_TypeName(BSTR* typeName) override;

protected:
    SpatialReferenceSlot m_reference;

private:
    // The bounds of the transformed outline of the rectangle (points that map to no number left
    // out; E_FAIL when none maps).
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
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);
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
    void WriteJson(IJSONObject* json);
    void ReadJson(IJSONObject* json);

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
