#include "platform/geometry/GeodataXform.h"

#include "platform/geometry/GeodataXformChain.h"


#include <algorithm>
#include <vector>

namespace {

bool IsDirection(toviTransformDirection direction)
{
    return direction == toviTransformForward || direction == toviTransformReverse;
}

WKSEnvelope BoundsOf(const WKSPoint* points, size_t count)
{
    WKSEnvelope bounds{points[0].X, points[0].Y, points[0].X, points[0].Y};
    for (size_t i = 1; i < count; ++i) {
        bounds.XMin = std::min(bounds.XMin, points[i].X);
        bounds.YMin = std::min(bounds.YMin, points[i].Y);
        bounds.XMax = std::max(bounds.XMax, points[i].X);
        bounds.YMax = std::max(bounds.YMax, points[i].Y);
    }
    return bounds;
}

}  // namespace

// ---- GeodataXformBase -----------------------------------------------------------------------

template <class Derived, class... Interfaces>
WKSEnvelope GeodataXformBase<Derived, Interfaces...>::MapBounds(toviTransformDirection direction,
                                                                const WKSEnvelope& b)
{
    WKSPoint corners[] = {{b.XMin, b.YMin}, {b.XMin, b.YMax}, {b.XMax, b.YMax}, {b.XMax, b.YMin}};
    for (WKSPoint& corner : corners)
        static_cast<Derived&>(*this).Map(direction, corner);
    return BoundsOf(corners, 4);
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::Transform(toviTransformDirection direction, LONG count,
                                                            WKSPoint* points)
{
    if (!IsDirection(direction) || count < 0 || (count > 0 && !points))
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::vector<WKSPoint> moved(points, points + count);
        for (WKSPoint& point : moved)
            static_cast<Derived&>(*this).Map(direction, point);
        std::copy(moved.begin(), moved.end(), points);
        return S_OK;
    });
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::TransformEnvelope(toviTransformDirection direction,
                                                                    IEnvelope* envelope)
{
    if (!IsDirection(direction) || !envelope)
        return E_INVALIDARG;
    return GuardedCall([&] {
        WKSEnvelope b{};
        ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
        VARIANT_BOOL empty = VARIANT_FALSE;
        ThrowIfFailed(envelope->get_IsEmpty(&empty));
        if (empty)
            return S_OK;
        const WKSEnvelope mapped = MapBounds(direction, b);
        return envelope->PutCoords(mapped.XMin, mapped.YMin, mapped.XMax, mapped.YMax);
    });
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::TransformCellsize(toviTransformDirection direction,
                                                                    double* cellX, double* cellY,
                                                                    IEnvelope* envelope)
{
    if (!cellX || !cellY)
        return E_POINTER;
    if (!IsDirection(direction))
        return E_INVALIDARG;
    return GuardedCall([&] {
        double x = 0, y = 0;
        if (envelope) {
            WKSEnvelope b{};
            ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
            x = (b.XMin + b.XMax) / 2;
            y = (b.YMin + b.YMax) / 2;
        }
        const WKSEnvelope cell{x - *cellX / 2, y - *cellY / 2, x + *cellX / 2, y + *cellY / 2};
        const WKSEnvelope mapped = MapBounds(direction, cell);
        *cellX = mapped.XMax - mapped.XMin;
        *cellY = mapped.YMax - mapped.YMin;
        return S_OK;
    });
}

// ---- IdentityXform --------------------------------------------------------------------------

void IdentityXform::SaveData(IStream* stream, BOOL clearDirty)
{
    m_reference.Save(stream, clearDirty);
}

void IdentityXform::LoadData(IStream* stream)
{
    m_reference.Take(SpatialReferenceSlot::Read(stream));
}

void IdentityXform::WriteXml(IXMLSerializeData* data)
{
    m_reference.WriteXml(data);
}

void IdentityXform::ReadXml(IXMLSerializeData* data)
{
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
}

// ---- AffineTransformation2D -----------------------------------------------------------------

HRESULT AffineTransformation2D::DefineFromEnvelopes(IEnvelope* from, IEnvelope* to)
{
    if (!from || !to)
        return E_INVALIDARG;
    return GuardedCall([&] {
        WKSEnvelope s{}, t{};
        ThrowIfFailed(from->QueryCoords(&s.XMin, &s.YMin, &s.XMax, &s.YMax));
        ThrowIfFailed(to->QueryCoords(&t.XMin, &t.YMin, &t.XMax, &t.YMax));
        const double scaleX = (t.XMax - t.XMin) / (s.XMax - s.XMin);
        const double scaleY = (t.YMax - t.YMin) / (s.YMax - s.YMin);
        const Coefficients k{scaleX, 0, t.XMin - scaleX * s.XMin, 0, scaleY, t.YMin - scaleY * s.YMin};
        if (!Invertible(k))
            return E_INVALIDARG;
        m_forward = k;
        return S_OK;
    });
}

void AffineTransformation2D::Map(toviTransformDirection direction, WKSPoint& point)
{
    const Coefficients& k = m_forward;
    const double x = point.X;
    const double y = point.Y;
    if (direction == toviTransformForward) {
        point = WKSPoint{k.a * x + k.b * y + k.c, k.d * x + k.e * y + k.f};
        return;
    }
    const double determinant = k.a * k.e - k.b * k.d;
    const double u = x - k.c;
    const double v = y - k.f;
    point = WKSPoint{(k.e * u - k.b * v) / determinant, (k.a * v - k.d * u) / determinant};
}

void AffineTransformation2D::SaveData(IStream* stream, BOOL clearDirty)
{
    persist::Write(stream, m_forward);
    m_reference.Save(stream, clearDirty);
}

void AffineTransformation2D::LoadData(IStream* stream)
{
    const Coefficients k = persist::Read<Coefficients>(stream);
    if (!Invertible(k))
        throw E_FAIL;
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_forward = k;
}

namespace {

constexpr LPCWSTR c_coefficientNames[] = {L"A", L"B", L"C", L"D", L"E", L"F"};

}  // namespace

void AffineTransformation2D::WriteXml(IXMLSerializeData* data)
{
    for (size_t i = 0; i < 6; ++i)
        xml_value::Write(data, c_coefficientNames[i], m_forward.*c_members[i]);
    m_reference.WriteXml(data);
}

// Absent coefficients are those of the identity.
void AffineTransformation2D::ReadXml(IXMLSerializeData* data)
{
    Coefficients k{1, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < 6; ++i)
        xml_value::Read(data, c_coefficientNames[i], &(k.*c_members[i]));
    if (!Invertible(k))
        throw E_FAIL;
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_forward = k;
}

template class GeodataXformBase<IdentityXform, IIdentityXform>;
template class GeodataXformBase<AffineTransformation2D, IAffineTransformation2D>;
template class GeodataXformBase<CompositeXform, ICompositeXform>;
template class GeodataXformBase<ApproximationXform, IApproximationXform>;
template class GeodataXformBase<SensorXform, ISensorXform>;

TOVI_PLATFORM_VALUE_CLASS(CLSID_IdentityXform, IdentityXform)
TOVI_PLATFORM_VALUE_CLASS(CLSID_AffineTransformation2D, AffineTransformation2D)
