/*
 * Holds a pair of doubles and moves it between its accessors, a binary stream and XML. Both
 * loaders finish reading before they change a member, so a read that throws leaves the old pair
 * whole.
 */
#include "platform/geometry/Pnt.h"

#include "platform/framework/OutParameter.h"

HRESULT Pnt::get_X(double* x)
{
    return GetOut(m_x, x);
}

HRESULT Pnt::put_X(double x)
{
    m_x = x;
    return S_OK;
}

HRESULT Pnt::get_Y(double* y)
{
    return GetOut(m_y, y);
}

HRESULT Pnt::put_Y(double y)
{
    m_y = y;
    return S_OK;
}

HRESULT Pnt::SetCoords(double x, double y)
{
    m_x = x;
    m_y = y;
    return S_OK;
}

HRESULT Pnt::QueryCoords(double* x, double* y)
{
    // Both pointers are checked before either is written, so a failing call leaves both outputs
    // untouched.
    if (!x || !y)
        return E_POINTER;
    *x = m_x;
    *y = m_y;
    return S_OK;
}

void Pnt::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_x);
    persist::Write(stream, m_y);
}

void Pnt::LoadData(IStream* stream)
{
    // x waits in a local until y has been read as well; the order is that of SaveData.
    const double x = persist::Read<double>(stream);
    m_y = persist::Read<double>(stream);
    m_x = x;
}

void Pnt::WriteXml(IXMLSerializeData* data)
{
    xml_value::Write(data, L"X", m_x);
    xml_value::Write(data, L"Y", m_y);
}

void Pnt::ReadXml(IXMLSerializeData* data)
{
    double x = 0.0, y = 0.0;
    xml_value::Read(data, L"X", &x);
    xml_value::Read(data, L"Y", &y);
    m_x = x;
    m_y = y;
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_Pnt, Pnt)
