// An axis-parallel rectangle. A new envelope is empty (NaN coordinates); an envelope is empty
// while any coordinate is NaN. Projected into a system whose horizon is known, an envelope is cut
// to what that horizon holds, and one wholly past it becomes empty. Stream form: xmin, ymin, xmax,
// ymax as doubles, then the spatial reference as an object record. XML form (type Envelope):
// elements XMin, YMin, XMax, YMax (absent when empty) and SpatialReference.
#pragma once

#include "platform/geometry/GeometryValue.h"
#include "platform/win/PlatformObject.h"

class Envelope final : public PlatformObject<Envelope, IEnvelope, IGeometry3, IRelationalOperator, IArea,
                                             CloneValue<Envelope, IEnvelope>, PersistValue<Envelope>,
                                             XmlValue<Envelope>> {
public:
    Envelope() = default;
    Envelope(const WKSEnvelope& bounds, ISpatialReference* reference);

    const CLSID& ClassId() const { return CLSID_Envelope; }
    static LPCWSTR XmlType() { return L"Envelope"; }

    HRESULT get_GeometryType(toviGeometryType* type) override;
    HRESULT get_SpatialReference(ISpatialReference** reference) override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) override;
    HRESULT get_IsEmpty(VARIANT_BOOL* empty) override;
    HRESULT SetEmpty() override;
    HRESULT QueryEnvelope(IEnvelope* target) override;
    HRESULT get_Envelope(IEnvelope** envelope) override;
    HRESULT Project(ISpatialReference* target) override;
    HRESULT QueryWKSCoords(WKSEnvelope* bounds) override;

    HRESULT get_XMin(double* value) override;
    HRESULT put_XMin(double value) override;
    HRESULT get_YMin(double* value) override;
    HRESULT put_YMin(double value) override;
    HRESULT get_XMax(double* value) override;
    HRESULT put_XMax(double value) override;
    HRESULT get_YMax(double* value) override;
    HRESULT put_YMax(double value) override;
    HRESULT get_Width(double* width) override;
    HRESULT get_Height(double* height) override;
    HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) override;
    HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) override;
    HRESULT get_UpperLeft(IPoint** corner) override;
    HRESULT get_LowerLeft(IPoint** corner) override;
    HRESULT Expand(double dx, double dy, VARIANT_BOOL asRatio) override;
    HRESULT Union(IEnvelope* other) override;
    HRESULT Intersect(IEnvelope* other) override;

    HRESULT Contains(IGeometry* other, VARIANT_BOOL* contains) override;

    HRESULT get_Area(double* area) override;
    HRESULT get_Centroid(IPoint** centroid) override;

    void AssignFrom(IEnvelope* source);
    bool Equals(IEnvelope* other);
    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

    // A new envelope handed out as IEnvelope.
    static HRESULT Make(const WKSEnvelope& bounds, ISpatialReference* reference, IEnvelope** out);

private:
    bool IsEmpty() const;
    // The bounds of other in this envelope's spatial reference.
    WKSEnvelope BoundsOf(IGeometry* other) const;
    HRESULT Corner(double x, double y, IPoint** corner);

    WKSEnvelope m_bounds{c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate, c_emptyCoordinate};
    SpatialReferenceSlot m_reference;
};
