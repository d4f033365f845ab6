/*
 * Implements a point as x, y and z with a spatial reference slot, where a NaN in x or y means the
 * point is empty. Projection, assignment and loading work on local copies and store them once the
 * calls that can fail are done, so a failure does not leave a half-changed point. The envelope
 * calls answer a box of no size at the point, carrying the same spatial reference.
 */
#include "platform/geometry/Point.h"

#include "platform/geometry/Envelope.h"
#include "platform/geometry/SpatialReference.h"

Point::Point(double x, double y, ISpatialReference* reference) : m_x(x), m_y(y)
{
    m_reference.Put(reference);
}

HRESULT Point::Make(double x, double y, ISpatialReference* reference, IPoint** out)
{
    return CreateInstance(IID_IPoint, reinterpret_cast<void**>(out), x, y, reference);
}

HRESULT Point::get_GeometryType(toviGeometryType* type)
{
    return GetOut(toviGeometryPoint, type);
}

HRESULT Point::get_SpatialReference(ISpatialReference** reference)
{
    return m_reference.Get(reference);
}

HRESULT Point::putref_SpatialReference(ISpatialReference* reference)
{
    m_reference.Put(reference);
    return S_OK;
}

HRESULT Point::get_IsEmpty(VARIANT_BOOL* empty)
{
    return GetOut<VARIANT_BOOL>(IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE, empty);
}

HRESULT Point::SetEmpty()
{
    // z and the spatial reference stay as they are, since IsEmpty looks at x and y alone.
    m_x = m_y = c_emptyCoordinate;
    return S_OK;
}

HRESULT Point::QueryEnvelope(IEnvelope* target)
{
    if (!target)
        return E_INVALIDARG;
    // An empty point passes its NaN coordinates on to target instead of failing.
    HRESULT hr = target->PutCoords(m_x, m_y, m_x, m_y);
    return FAILED(hr) ? hr : target->putref_SpatialReference(m_reference.Raw());
}

HRESULT Point::get_Envelope(IEnvelope** envelope)
{
    return Envelope::Make(WKSEnvelope{m_x, m_y, m_x, m_y}, m_reference.Raw(), envelope);
}

HRESULT Point::Project(ISpatialReference* target)
{
    if (!target)
        return E_INVALIDARG;
    // An empty point has no position to move, but it still takes target as its spatial reference
    // below.
    if (!IsEmpty()) {
        // A copy is projected, so on failure the point keeps both its old coordinates and the
        // reference they belong to.
        WKSPoint moved{m_x, m_y};
        HRESULT hr = ProjectPoints(m_reference.Raw(), target, 1, &moved);
        if (FAILED(hr))
            return hr;
        m_x = moved.X;
        m_y = moved.Y;
    }
    m_reference.Put(target);
    return S_OK;
}

HRESULT Point::get_X(double* x)
{
    return GetOut(m_x, x);
}

HRESULT Point::put_X(double x)
{
    m_x = x;
    return S_OK;
}

HRESULT Point::get_Y(double* y)
{
    return GetOut(m_y, y);
}

HRESULT Point::put_Y(double y)
{
    m_y = y;
    return S_OK;
}

HRESULT Point::get_Z(double* z)
{
    return GetOut(m_z, z);
}

HRESULT Point::put_Z(double z)
{
    m_z = z;
    return S_OK;
}

HRESULT Point::PutCoords(double x, double y)
{
    // z is left alone; put_Z is the setter for it.
    m_x = x;
    m_y = y;
    return S_OK;
}

HRESULT Point::QueryCoords(double* x, double* y)
{
    if (!x || !y)
        return E_POINTER;
    *x = m_x;
    *y = m_y;
    return S_OK;
}

void Point::AssignFrom(IPoint* source)
{
    double x = 0, y = 0, z = 0;
    ComPtr<ISpatialReference> reference;
    // All three getters run before the first member changes. A source that fails halfway therefore
    // leaves this point as it was.
    ThrowIfFailed(source->QueryCoords(&x, &y));
    ThrowIfFailed(source->get_Z(&z));
    ThrowIfFailed(source->get_SpatialReference(reference.Put()));
    m_x = x;
    m_y = y;
    m_z = z;
    m_reference.Take(std::move(reference));
}

bool Point::Equals(IPoint* other)
{
    double x = 0, y = 0, z = 0;
    ComPtr<ISpatialReference> reference;
    ThrowIfFailed(other->QueryCoords(&x, &y));
    ThrowIfFailed(other->get_Z(&z));
    ThrowIfFailed(other->get_SpatialReference(reference.Put()));
    // z and the spatial reference count too: the same x and y at another height is a different
    // point.
    return SameCoordinate(m_x, x) && SameCoordinate(m_y, y) && SameCoordinate(m_z, z) &&
           IsSameSpatialReference(m_reference.Raw(), reference.Get());
}

void Point::SaveData(IStream* stream, BOOL clearDirty)
{
    persist::Write(stream, m_x);
    persist::Write(stream, m_y);
    persist::Write(stream, m_z);
    m_reference.Save(stream, clearDirty);
}

void Point::LoadData(IStream* stream)
{
    const double x = persist::Read<double>(stream);
    const double y = persist::Read<double>(stream);
    const double z = persist::Read<double>(stream);
    // The reference comes last in the stream, as SaveData wrote it, and is read before x, y and z
    // are stored.
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_x = x;
    m_y = y;
    m_z = z;
}

void Point::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"X", m_x);
    xml_value::Write(data, L"Y", m_y);
    xml_value::Write(data, L"Z", m_z);
    m_reference.WriteXml(data);
}

void Point::ReadXml(IXMLSerializeData* data)
{
    // The starting values are those of a new, empty point.
    double x = c_emptyCoordinate, y = c_emptyCoordinate, z = 0.0;
    xml_value::Read(data, L"X", &x);
    xml_value::Read(data, L"Y", &y);
    xml_value::Read(data, L"Z", &z);
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_x = x;
    m_y = y;
    m_z = z;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_Point, Point)
