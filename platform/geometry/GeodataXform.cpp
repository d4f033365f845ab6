/*
 * Supplies what coordinate transformations share and implements the identity and affine ones. A
 * class provides Map for a single point and its own JSON reading and writing; GeodataXformBase
 * reaches these by a static cast to the derived class and builds arrays, rectangles and cell sizes
 * on them. A rectangle is mapped by moving points along its outline and taking the bounds of the
 * results. The JSON helpers report trouble by throwing HRESULT values, which the base's methods
 * turn into return codes through GuardedCall.
 */
#include "platform/geometry/GeodataXform.h"

#include "platform/geometry/GeodataXformChain.h"
#include "platform/geometry/PolynomialXform.h"

#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/RunningObject.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

bool IsDirection(toviTransformDirection direction)
{
    // An enum argument can hold any number, and the affine Map takes whatever is not forward as
    // reverse, so the base's methods check the direction before they map.
    return direction == toviTransformForward || direction == toviTransformReverse;
}

// The bounds of the points that are numbers; E_FAIL when none is.
WKSEnvelope BoundsOf(const std::vector<WKSPoint>& points)
{
    // Starts inside out, so that the first finite point sets all four sides. The points (1, 5),
    // (NaN, 2) and (4, 3) give X 1 to 4 and Y 3 to 5; the middle one is skipped whole, its valid Y
    // included.
    WKSEnvelope bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const WKSPoint& point : points) {
        if (!std::isfinite(point.X) || !std::isfinite(point.Y))
            continue;
        bounds.XMin = std::min(bounds.XMin, point.X);
        bounds.YMin = std::min(bounds.YMin, point.Y);
        bounds.XMax = std::max(bounds.XMax, point.X);
        bounds.YMax = std::max(bounds.YMax, point.Y);
    }
    // Still inside out, so no point was finite.
    if (bounds.XMin > bounds.XMax)
        throw E_FAIL;
    return bounds;
}

// Points taken along each edge of a rectangle whose transformed bounds are wanted: enough for the
// curved edges of a polynomial or sensor model, and exact for an affine transformation.
constexpr int c_pointsPerEdge = 16;

}  // namespace

// ---- JSON pieces --------------------------------------------------------------------------------

namespace xform_json {

namespace {

constexpr LPCWSTR c_referenceName = L"spatialReference";

// A member's value, or false when it is absent.
bool Member(IJSONObject* json, LPCWSTR name, VARIANT* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetValue(name, value, &found));
    return found != VARIANT_FALSE;
}

// Null means that the member is absent, which lets each caller decide whether it is optional. A
// member that is present but does not offer the wanted interface is an error, never treated as
// absent.
template <class I>
ComPtr<I> MemberOfKind(IJSONObject* json, LPCWSTR name)
{
    Variant value;
    if (!Member(json, name, &value))
        return nullptr;
    ComPtr<I> wanted = QueryTo<I>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
    if (!wanted)
        throw E_INVALIDARG;
    return wanted;
}

ComPtr<IJSONObjectEx> TypedForm(IGeodataXform* xform)
{
    ComPtr<IJSONObjectEx> json = ToTypedJSON(xform);
    if (!json)
        throw E_INVALIDARG;
    return json;
}

}  // namespace

void WriteNumbers(IJSONObject* json, LPCWSTR name, const std::vector<double>& numbers)
{
    auto array = CreateObject<IJSONArray>(CLSID_JSONArray);
    for (double number : numbers)
        ThrowIfFailed(array->AddDouble(number));
    ThrowIfFailed(json->AddArray(name, array.Get()));
}

// The member is required and its length must match exactly: a caller asking for 6 numbers is
// refused 5 as well as 7.
std::vector<double> ReadNumbers(IJSONObject* json, LPCWSTR name, size_t count)
{
    ComPtr<IJSONArray> array = MemberOfKind<IJSONArray>(json, name);
    if (!array)
        throw E_INVALIDARG;
    LONG length = 0;
    ThrowIfFailed(array->get_Count(&length));
    if (length < 0 || static_cast<size_t>(length) != count)
        throw E_INVALIDARG;
    std::vector<double> numbers(static_cast<size_t>(length));
    for (LONG i = 0; i < length; ++i) {
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(array->GetDouble(i, &numbers[static_cast<size_t>(i)], &found));
        if (!found)
            throw E_INVALIDARG;
    }
    return numbers;
}

double ReadNumber(IJSONObject* json, LPCWSTR name, double fallback)
{
    Variant value;
    // Asks for presence first, so that the fallback stands in only for an absent member. One that
    // is present but cannot be read as a number is refused.
    if (!Member(json, name, &value))
        return fallback;
    double number = 0.0;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetDouble(name, &number, &found));
    if (!found)
        throw E_INVALIDARG;
    return number;
}

void WriteXform(IJSONObject* json, LPCWSTR name, IGeodataXform* xform)
{
    ThrowIfFailed(json->AddObject(name, TypedForm(xform).Get()));
}

void AppendXform(IJSONArray* json, IGeodataXform* xform)
{
    ThrowIfFailed(json->AddObject(TypedForm(xform).Get()));
}

ComPtr<IGeodataXform> ReadXform(IJSONObject* json, LPCWSTR name)
{
    ComPtr<IJSONObject> member = MemberOfKind<IJSONObject>(json, name);
    if (!member)
        return nullptr;
    // A null result of this function thus means an absent member only; one that yields no
    // transformation throws.
    ComPtr<IGeodataXform> xform = ToGeodataXForm(member.Get());
    if (!xform)
        throw E_INVALIDARG;
    return xform;
}

void WriteReference(IJSONObject* json, ISpatialReference* reference)
{
    // No member is written for a null reference, and ReadReference answers null for a missing
    // member, so having no reference survives a round trip.
    if (!reference)
        return;
    auto converter = CreateObject<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    auto member = CreateObject<IJSONObject>(CLSID_JSONObject);
    ThrowIfFailed(converter->WriteSpatialReference(reference, member.Get()));
    ThrowIfFailed(json->AddObject(c_referenceName, member.Get()));
}

ComPtr<ISpatialReference> ReadReference(IJSONObject* json)
{
    ComPtr<IJSONObject> member = MemberOfKind<IJSONObject>(json, c_referenceName);
    if (!member)
        return nullptr;
    auto converter = CreateObject<IJSONConverterGeometry>(CLSID_JSONConverterGeometry);
    ComPtr<ISpatialReference> reference;
    // Whatever code the converter fails with, the caller sees E_INVALIDARG.
    if (FAILED(converter->ReadSpatialReference(member.Get(), reference.Put())) || !reference)
        throw E_INVALIDARG;
    return reference;
}

}  // namespace xform_json

// ---- GeodataXformBase -----------------------------------------------------------------------

std::vector<WKSPoint> OutlineOf(const WKSEnvelope& b, int pointsPerEdge)
{
    // The corners follow one another around the rectangle, so each edge runs from one corner to
    // the next and the last closes the ring.
    const WKSPoint corners[] = {{b.XMin, b.YMin}, {b.XMin, b.YMax}, {b.XMax, b.YMax}, {b.XMax, b.YMin}};
    std::vector<WKSPoint> outline;
    outline.reserve(static_cast<size_t>(4 * pointsPerEdge));
    for (int edge = 0; edge < 4; ++edge) {
        const WKSPoint& from = corners[edge];
        const WKSPoint& to = corners[(edge + 1) % 4];
        // Stops short of the end corner, which the next edge adds as its start, so no corner is
        // taken twice. With 2 points per edge, a square from 0 to 10 begins (0, 0), (0, 5), (0,
        // 10), (5, 10).
        for (int i = 0; i < pointsPerEdge; ++i) {
            const double t = static_cast<double>(i) / pointsPerEdge;
            outline.push_back(WKSPoint{from.X + t * (to.X - from.X), from.Y + t * (to.Y - from.Y)});
        }
    }
    return outline;
}

template <class Derived, class... Interfaces>
WKSEnvelope GeodataXformBase<Derived, Interfaces...>::MapBounds(toviTransformDirection direction,
                                                                const WKSEnvelope& b)
{
    // The corners alone would not do, since a curved edge can bulge beyond them. Points that map
    // to no finite position are left out of the bounds, and the call fails only if none remains.
    std::vector<WKSPoint> outline = OutlineOf(b, c_pointsPerEdge);
    for (WKSPoint& point : outline)
        static_cast<Derived&>(*this).Map(direction, point);
    return BoundsOf(outline);
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::Transform(toviTransformDirection direction, LONG count,
                                                            WKSPoint* points)
{
    // A null array is accepted when count is 0.
    if (!IsDirection(direction) || count < 0 || (count > 0 && !points))
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Maps a copy, so that if Map throws partway the caller's array is not left half
        // transformed.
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
        // An empty envelope is a success and stays as it is; its NaN coordinates would leave
        // nothing to take bounds of.
        if (empty)
            return S_OK;
        const WKSEnvelope mapped = MapBounds(direction, b);
        // Only the coordinates are replaced; the envelope's spatial reference is not touched.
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
    // The scale of a transformation can vary from place to place, so the cell is measured around
    // the centre of the envelope, or around the origin when none is given.
    return GuardedCall([&] {
        double x = 0, y = 0;
        if (envelope) {
            WKSEnvelope b{};
            ThrowIfFailed(envelope->QueryCoords(&b.XMin, &b.YMin, &b.XMax, &b.YMax));
            x = (b.XMin + b.XMax) / 2;
            y = (b.YMin + b.YMax) / 2;
        }
        const WKSEnvelope cell{x - *cellX / 2, y - *cellY / 2, x + *cellX / 2, y + *cellY / 2};
        // The new size is that of the bounds of the mapped cell. Doubling turns a cell of 10 at
        // the origin, -5 to 5, into -10 to 10, hence 20; a 10 by 10 cell turned by 45 degrees
        // measures about 14.14 each way.
        const WKSEnvelope mapped = MapBounds(direction, cell);
        *cellX = mapped.XMax - mapped.XMin;
        *cellY = mapped.YMax - mapped.YMin;
        return S_OK;
    });
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        static_cast<Derived&>(*this).WriteJson(json);
        return S_OK;
    });
}

// A failure leaves the transformation as it was: each class reads every member before it
// changes a field. Anything the reader throws other than running out of memory is the form's
// fault.
template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    const HRESULT hr = GuardedCall([&] {
        static_cast<Derived&>(*this).ReadJson(json);
        return S_OK;
    });
    return FAILED(hr) && hr != E_OUTOFMEMORY ? E_INVALIDARG : hr;
}

template <class Derived, class... Interfaces>
HRESULT GeodataXformBase<Derived, Interfaces...>::get_TypeName(BSTR* typeName)
{
    // The JSON type name is the one the XML form uses.
    return GuardedCall([&] { return GetOutText(Derived::XmlType(), typeName); });
}

// ---- IdentityXform --------------------------------------------------------------------------

void IdentityXform::SaveData(IStream* stream, BOOL clearDirty)
{
    // The spatial reference is all that this class writes, here as in its XML and JSON forms.
    m_reference.Save(stream, clearDirty);
}

void IdentityXform::LoadData(IStream* stream)
{
    // The read finishes before Take runs, so a read that throws keeps the old reference.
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

void IdentityXform::WriteJson(IJSONObject* json)
{
    xform_json::WriteReference(json, m_reference.Raw());
}

void IdentityXform::ReadJson(IJSONObject* json)
{
    // A form without a reference clears the one held before.
    m_reference.Take(xform_json::ReadReference(json));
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
        // The scale is target size over source size, and the offset then sends minimum to minimum.
        // From X 10 to 20 onto 100 to 120 the scale is 2 and the offset 100 - 2 * 10 = 80, so 15
        // maps to 110. The cross terms are 0: the result never rotates.
        const double scaleX = (t.XMax - t.XMin) / (s.XMax - s.XMin);
        const double scaleY = (t.YMax - t.YMin) / (s.YMax - s.YMin);
        const Coefficients k{scaleX, 0, t.XMin - scaleX * s.XMin, 0, scaleY, t.YMin - scaleY * s.YMin};
        // Map divides by the determinant when it runs in reverse, so coefficients are checked
        // before they replace m_forward, here and in each of the readers below. A target of no
        // width, for one, gives a scale of 0.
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
    // The reverse takes off the offset and solves the two equations by the determinant. With
    // scales of 2, no cross terms and an X offset of 80, x = 110 gives u = 30 and a determinant of
    // 4, so the result is 2 * 30 / 4 = 15.
    const double determinant = k.a * k.e - k.b * k.d;
    const double u = x - k.c;
    const double v = y - k.f;
    point = WKSPoint{(k.e * u - k.b * v) / determinant, (k.a * v - k.d * u) / determinant};
}

void AffineTransformation2D::SaveData(IStream* stream, BOOL clearDirty)
{
    // Coefficients first, then the reference, the order in which LoadData reads them.
    persist::Write(stream, m_forward);
    m_reference.Save(stream, clearDirty);
}

void AffineTransformation2D::LoadData(IStream* stream)
{
    const Coefficients k = persist::Read<Coefficients>(stream);
    // Refused before the reference is taken, so a bad record changes neither member.
    if (!Invertible(k))
        throw E_FAIL;
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_forward = k;
}

namespace {

// Paired by index with c_members, in writing and in reading, so the two lists must keep the same
// order.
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
    // A set of coefficients that cannot be reversed is E_FAIL here and in the stream, but
    // E_INVALIDARG in JSON.
    if (!Invertible(k))
        throw E_FAIL;
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_forward = k;
}

void AffineTransformation2D::WriteJson(IJSONObject* json)
{
    std::vector<double> numbers;
    // The array carries no names, so the order of c_members is itself part of the JSON form;
    // ReadJson fills the fields by the same positions.
    for (auto member : c_members)
        numbers.push_back(m_forward.*member);
    xform_json::WriteNumbers(json, L"coefficients", numbers);
    xform_json::WriteReference(json, m_reference.Raw());
}

void AffineTransformation2D::ReadJson(IJSONObject* json)
{
    const std::vector<double> numbers = xform_json::ReadNumbers(json, L"coefficients", 6);
    Coefficients k{};
    for (size_t i = 0; i < 6; ++i)
        k.*c_members[i] = numbers[i];
    if (!Invertible(k))
        throw E_INVALIDARG;
    // Reading the reference may still throw, so the coefficients are stored last and a failure
    // leaves both members as they were.
    m_reference.Take(xform_json::ReadReference(json));
    m_forward = k;
}

// The template bodies stand in this source file, so other sources can link only to the
// instantiations listed here. A new transformation class needs its own line, with its full
// definition included above, because the base calls its Map and JSON methods directly.
template class GeodataXformBase<IdentityXform, IIdentityXform>;
template class GeodataXformBase<AffineTransformation2D, IAffineTransformation2D>;
template class GeodataXformBase<CompositeXform, ICompositeXform>;
template class GeodataXformBase<ApproximationXform, IApproximationXform>;
template class GeodataXformBase<SensorXform, ISensorXform>;
template class GeodataXformBase<PolynomialXform, IPolynomialXform>;

TOVI_PLATFORM_VALUE_CLASS(CLSID_IdentityXform, IdentityXform)
TOVI_PLATFORM_VALUE_CLASS(CLSID_AffineTransformation2D, AffineTransformation2D)
