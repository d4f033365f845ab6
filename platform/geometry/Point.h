// A point geometry. A new point is empty (NaN x and y, z 0). Stream form: x, y, z as doubles,
// then the spatial reference as an object record. XML form (type Point): elements X, Y, Z and
// SpatialReference.
#pragma once

#include "platform/geometry/GeometryValue.h"
#include "platform/win/PlatformObject.h"

class Point final
    : public PlatformObject<Point, IPoint, CloneValue<Point, IPoint>, PersistValue<Point>, XmlValue<Point>> {
public:
    Point() = default;
    Point(double x, double y, ISpatialReference* reference);

    const CLSID& ClassId() const { return CLSID_Point; }
    static LPCWSTR XmlType() { return L"Point"; }

    HRESULT get_GeometryType(toviGeometryType* type) override;
    HRESULT get_SpatialReference(ISpatialReference** reference) override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override;
    HRESULT SetEmpty() override;
    HRESULT QueryEnvelope(IEnvelope* target) override;
    HRESULT get_Envelope(IEnvelope** envelope) override;
    HRESULT Project(ISpatialReference* target) override;

    HRESULT get_X(double* x) override;
    HRESULT put_X(double x) override;
    HRESULT get_Y(double* y) override;
    HRESULT put_Y(double y) override;
    HRESULT get_Z(double* z) override;
    HRESULT put_Z(double z) override;
    HRESULT PutCoords(double x, double y) override;
    HRESULT QueryCoords(double* x, double* y) override;

    void AssignFrom(IPoint* source);
    bool Equals(IPoint* other);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

    // A new point handed out as IPoint.
    static HRESULT Make(double x, double y, ISpatialReference* reference, IPoint** out);

private:
    bool IsEmpty() const { return std::isnan(m_x) || std::isnan(m_y); }

    double m_x = c_emptyCoordinate;
    double m_y = c_emptyCoordinate;
    double m_z = 0.0;
    SpatialReferenceSlot m_reference;
};
