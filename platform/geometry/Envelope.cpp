/*
 * Keeps a rectangle as four doubles and a spatial reference. There is no separate flag for
 * emptiness: a NaN in one coordinate is enough, so the methods that measure or combine rectangles
 * test for it instead of trusting arithmetic or comparisons to show it. Methods that take another
 * geometry pass it through BoundsOf, which brings its bounds into this envelope's reference, so
 * that what follows works in one system. Copying, loading and projecting gather their results in
 * locals and change the members once the calls that can fail are over.
 */
#include "platform/geometry/Envelope.h"

#include "platform/geometry/Point.h"
#include "platform/geometry/SpatialReference.h"

#include <algorithm>

namespace {

// Also the starting value of ReadXml, so that a coordinate the XML lacks stays NaN.
constexpr WKSEnvelope c_emptyBounds{c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate};

bool IsEmptyBounds(const WKSEnvelope& b)
{
    // One NaN empties the whole rectangle. After SetEmpty, put_XMin alone does not end the
    // emptiness; all four coordinates must be numbers again.
    return std::isnan(b.XMin) || std::isnan(b.YMin) || std::isnan(b.XMax) || std::isnan(b.YMax);
}

}  // namespace

Envelope::Envelope(const WKSEnvelope& bounds, ISpatialReference* reference) : m_bounds(bounds)
{
    m_reference.Put(reference);
}

HRESULT Envelope::Make(const WKSEnvelope& bounds, ISpatialReference* reference, IEnvelope** out)
{
    return CreateInstance(IID_IEnvelope, reinterpret_cast<void**>(out), bounds, reference);
}

bool Envelope::IsEmpty() const
{
    return IsEmptyBounds(m_bounds);
}

// Reports failure by throwing, so callers run it inside GuardedCall.
WKSEnvelope Envelope::BoundsOf(IGeometry* other) const
{
    ComPtr<IEnvelope> envelope;
    ThrowIfFailed(other->get_Envelope(envelope.Put()));
    if (!envelope)
        throw E_FAIL;
    WKSEnvelope bounds{};
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(envelope->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
    ThrowIfFailed(envelope->get_SpatialReference(reference.Put()));
    // Empty bounds come back unprojected. Projecting can itself leave nothing, so callers test the
    // returned bounds, not the geometry they passed in.
    if (!IsEmptyBounds(bounds))
        ThrowIfFailed(ProjectBounds(reference.Get(), m_reference.Raw(), &bounds));
    return bounds;
}

// ---- IGeometry ------------------------------------------------------------------------------

HRESULT Envelope::get_GeometryType(toviGeometryType* type)
{
    return GetOut(toviGeometryEnvelope, type);
}

HRESULT Envelope::get_SpatialReference(ISpatialReference** reference)
{
    return m_reference.Get(reference);
}

HRESULT Envelope::putref_SpatialReference(ISpatialReference* reference)
{
    // Only relabels the coordinates; Project is the method that converts them.
    m_reference.Put(reference);
    return S_OK;
}

HRESULT Envelope::get_IsEmpty(VARIANT_BOOL* empty)
{
    return GetOut<VARIANT_BOOL>(IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE, empty);
}

HRESULT Envelope::SetEmpty()
{
    m_bounds = c_emptyBounds;
    return S_OK;
}

HRESULT Envelope::QueryEnvelope(IEnvelope* target)
{
    if (!target)
        return E_INVALIDARG;
    // An empty envelope passes its NaN coordinates on. The target's reference is replaced only
    // after its coordinates were accepted.
    HRESULT hr = target->PutCoords(m_bounds.XMin, m_bounds.YMin, m_bounds.XMax, m_bounds.YMax);
    return FAILED(hr) ? hr : target->putref_SpatialReference(m_reference.Raw());
}

HRESULT Envelope::get_Envelope(IEnvelope** envelope)
{
    return Make(m_bounds, m_reference.Raw(), envelope);
}

HRESULT Envelope::Project(ISpatialReference* target)
{
    if (!target)
        return E_INVALIDARG;
    // An empty envelope has nothing to convert and merely takes the new reference.
    if (!IsEmpty()) {
        // Projects a copy, so that a failure leaves the coordinates and the reference as they
        // were, still matching each other.
        WKSEnvelope bounds = m_bounds;
        HRESULT hr = ProjectBounds(m_reference.Raw(), target, &bounds);
        if (FAILED(hr))
            return hr;
        m_bounds = bounds;
    }
    m_reference.Put(target);
    return S_OK;
}

HRESULT Envelope::QueryWKSCoords(WKSEnvelope* bounds)
{
    return GetOut(m_bounds, bounds);
}

// ---- IEnvelope ------------------------------------------------------------------------------

HRESULT Envelope::get_XMin(double* value)
{
    return GetOut(m_bounds.XMin, value);
}

HRESULT Envelope::put_XMin(double value)
{
    m_bounds.XMin = value;
    return S_OK;
}

HRESULT Envelope::get_YMin(double* value)
{
    return GetOut(m_bounds.YMin, value);
}

HRESULT Envelope::put_YMin(double value)
{
    m_bounds.YMin = value;
    return S_OK;
}

HRESULT Envelope::get_XMax(double* value)
{
    return GetOut(m_bounds.XMax, value);
}

HRESULT Envelope::put_XMax(double value)
{
    m_bounds.XMax = value;
    return S_OK;
}

HRESULT Envelope::get_YMax(double* value)
{
    return GetOut(m_bounds.YMax, value);
}

HRESULT Envelope::put_YMax(double value)
{
    m_bounds.YMax = value;
    return S_OK;
}

HRESULT Envelope::get_Width(double* width)
{
    // The test is needed although NaN spreads through subtraction: with X from 0 to 10 and only
    // YMin NaN, the difference would be 10 for an envelope that counts as empty.
    return GetOut(IsEmpty() ? c_emptyCoordinate : m_bounds.XMax - m_bounds.XMin, width);
}

HRESULT Envelope::get_Height(double* height)
{
    return GetOut(IsEmpty() ? c_emptyCoordinate : m_bounds.YMax - m_bounds.YMin, height);
}

HRESULT Envelope::QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax)
{
    // Checked before the first write, so a null pointer leaves the other outputs untouched. An
    // empty envelope still succeeds and hands out its coordinates, NaN included.
    if (!xMin || !yMin || !xMax || !yMax)
        return E_POINTER;
    *xMin = m_bounds.XMin;
    *yMin = m_bounds.YMin;
    *xMax = m_bounds.XMax;
    *yMax = m_bounds.YMax;
    return S_OK;
}

HRESULT Envelope::PutCoords(double xMin, double yMin, double xMax, double yMax)
{
    // Stores the values as given, without putting minimum and maximum in order.
    m_bounds = WKSEnvelope{xMin, yMin, xMax, yMax};
    return S_OK;
}

HRESULT Envelope::Corner(double x, double y, IPoint** corner)
{
    if (!corner)
        return E_POINTER;
    *corner = nullptr;
    // The callers compute x and y without looking at emptiness, and one of them may be a number
    // while another coordinate is NaN. Both are replaced here, so the point never gets half a
    // position.
    return IsEmpty() ? Point::Make(c_emptyCoordinate, c_emptyCoordinate, m_reference.Raw(), corner)
                     : Point::Make(x, y, m_reference.Raw(), corner);
}

HRESULT Envelope::get_UpperLeft(IPoint** corner)
{
    return Corner(m_bounds.XMin, m_bounds.YMax, corner);
}

HRESULT Envelope::get_LowerLeft(IPoint** corner)
{
    return Corner(m_bounds.XMin, m_bounds.YMin, corner);
}

HRESULT Envelope::Expand(double dx, double dy, VARIANT_BOOL asRatio)
{
    if (IsEmpty())
        return S_OK;
    // As a ratio, dx and dy multiply the size about a fixed centre: X from 0 to 10 with dx 1.5 has
    // centre 5 and half width 7.5, giving -2.5 to 12.5.
    if (asRatio) {
        const double cx = (m_bounds.XMin + m_bounds.XMax) / 2;
        const double cy = (m_bounds.YMin + m_bounds.YMax) / 2;
        const double halfWidth = (m_bounds.XMax - m_bounds.XMin) * dx / 2;
        const double halfHeight = (m_bounds.YMax - m_bounds.YMin) * dy / 2;
        m_bounds = WKSEnvelope{cx - halfWidth, cy - halfHeight, cx + halfWidth, cy + halfHeight};
    } else {
        // As a distance, dx is added on both sides, so the width grows by twice as much: 0 to 10
        // with dx 2 becomes -2 to 12.
        m_bounds = WKSEnvelope{m_bounds.XMin - dx, m_bounds.YMin - dy, m_bounds.XMax + dx, m_bounds.YMax + dy};
    }
    return S_OK;
}

HRESULT Envelope::Union(IEnvelope* other)
{
    if (!other)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const WKSEnvelope b = BoundsOf(other);
        // An empty other adds nothing, and leaving here also keeps its spatial reference from
        // being adopted.
        if (IsEmptyBounds(b))
            return S_OK;
        // Without a spatial reference of its own, the envelope takes other's.
        if (!m_reference.Raw())
            ThrowIfFailed(other->get_SpatialReference(m_reference.Put()));
        // An empty envelope takes b whole, because std::min and std::max would return their first
        // argument, the NaN, and the result would stay empty.
        m_bounds = IsEmpty() ? b
                             : WKSEnvelope{std::min(m_bounds.XMin, b.XMin), std::min(m_bounds.YMin, b.YMin),
                                           std::max(m_bounds.XMax, b.XMax), std::max(m_bounds.YMax, b.YMax)};
        return S_OK;
    });
}

HRESULT Envelope::Intersect(IEnvelope* other)
{
    if (!other)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const WKSEnvelope b = BoundsOf(other);
        // The larger minimum and the smaller maximum bound the overlap. For X ranges 0 to 10 and
        // 20 to 30 this gives 20 to 10, and the reversed order shows that they are apart.
        const WKSEnvelope shared{std::max(m_bounds.XMin, b.XMin), std::max(m_bounds.YMin, b.YMin),
                                 std::min(m_bounds.XMax, b.XMax), std::min(m_bounds.YMax, b.YMax)};
        // Emptiness is tested by itself since comparisons with NaN are false. Ranges that only
        // touch, such as 0 to 10 and 10 to 20, are kept as a rectangle of no width.
        const bool none = IsEmpty() || IsEmptyBounds(b) || shared.XMin > shared.XMax || shared.YMin > shared.YMax;
        m_bounds = none ? c_emptyBounds : shared;
        return S_OK;
    });
}

// ---- IRelationalOperator, IArea -------------------------------------------------------------

// An envelope contains another geometry exactly when it contains that geometry's bounds.
HRESULT Envelope::Contains(IGeometry* other, VARIANT_BOOL* contains)
{
    if (!contains)
        return E_POINTER;
    *contains = VARIANT_FALSE;
    if (!other)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const WKSEnvelope b = BoundsOf(other);
        // Shared edges count as inside, so an envelope contains its own bounds. An empty one
        // neither contains anything nor is contained.
        const bool inside = !IsEmpty() && !IsEmptyBounds(b) && m_bounds.XMin <= b.XMin && b.XMax <= m_bounds.XMax &&
                            m_bounds.YMin <= b.YMin && b.YMax <= m_bounds.YMax;
        *contains = inside ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT Envelope::get_Area(double* area)
{
    // An empty envelope has area 0, while its width and height are NaN.
    return GetOut(IsEmpty() ? 0.0 : (m_bounds.XMax - m_bounds.XMin) * (m_bounds.YMax - m_bounds.YMin), area);
}

HRESULT Envelope::get_Centroid(IPoint** centroid)
{
    return Corner((m_bounds.XMin + m_bounds.XMax) / 2, (m_bounds.YMin + m_bounds.YMax) / 2, centroid);
}

// ---- IClone, IPersistStream -----------------------------------------------------------------

void Envelope::AssignFrom(IEnvelope* source)
{
    // Both reads go to locals, so a source that fails halfway leaves this envelope unchanged.
    WKSEnvelope bounds{};
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(source->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
    ThrowIfFailed(source->get_SpatialReference(reference.Put()));
    m_bounds = bounds;
    m_reference.Take(std::move(reference));
}

bool Envelope::Equals(IEnvelope* other)
{
    WKSEnvelope b{};
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(other->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
    ThrowIfFailed(other->get_SpatialReference(reference.Put()));
    // Nothing is projected here: the same ground expressed in two different systems is not equal.
    return SameCoordinate(m_bounds.XMin, b.XMin) && SameCoordinate(m_bounds.YMin, b.YMin) &&
           SameCoordinate(m_bounds.XMax, b.XMax) && SameCoordinate(m_bounds.YMax, b.YMax) &&
           IsSameSpatialReference(m_reference.Raw(), reference.Get());
}

void Envelope::SaveData(IStream* stream, BOOL clearDirty)
{
    // LoadData reads in this same order, so the two must change together.
    persist::Write(stream, m_bounds);
    m_reference.Save(stream, clearDirty);
}

void Envelope::LoadData(IStream* stream)
{
    const WKSEnvelope bounds = persist::Read<WKSEnvelope>(stream);
    // Reading the reference can throw, so the bounds are stored after it.
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_bounds = bounds;
}

void Envelope::WriteXml(IXMLSerializeData* data)
{
    // Leaving the elements out is how emptiness is written; ReadXml then keeps its NaN start
    // values.
    if (!IsEmpty()) {
        xml_value::Write(data, L"XMin", m_bounds.XMin);
        xml_value::Write(data, L"YMin", m_bounds.YMin);
        xml_value::Write(data, L"XMax", m_bounds.XMax);
        xml_value::Write(data, L"YMax", m_bounds.YMax);
    }
    m_reference.WriteXml(data);
}

void Envelope::ReadXml(IXMLSerializeData* data)
{
    WKSEnvelope bounds = c_emptyBounds;
    xml_value::Read(data, L"XMin", &bounds.XMin);
    xml_value::Read(data, L"YMin", &bounds.YMin);
    xml_value::Read(data, L"XMax", &bounds.XMax);
    xml_value::Read(data, L"YMax", &bounds.YMax);
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_bounds = bounds;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_Envelope, Envelope)
