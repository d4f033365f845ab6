// A pair of numbers (a raster position, size or cell size). Stream form: x, y as doubles. XML
// form (type Pnt): elements X and Y.
#pragma once

#include "interfaces/geometry.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/XmlValue.h"
#include "platform/win/PlatformObject.h"

class Pnt final : public PlatformObject<Pnt, IPnt, PersistValue<Pnt>, XmlValue<Pnt>> {
public:
    const CLSID& ClassId() const { return CLSID_Pnt; }
    static LPCWSTR XmlType() { return L"Pnt"; }

    HRESULT get_X(double* x) override;
    HRESULT put_X(double x) override;
    HRESULT get_Y(double* y) override;
    HRESULT put_Y(double y) override;
    HRESULT SetCoords(double x, double y) override;
    HRESULT QueryCoords(double* x, double* y) override;

    void SaveData(IStream* stream, BOOL clearDirty);
    void LoadData(IStream* stream);
    void WriteXml(IXMLSerializeData* data);
    void ReadXml(IXMLSerializeData* data);

private:
    double m_x = 0.0;
    double m_y = 0.0;
};
