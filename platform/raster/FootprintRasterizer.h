// The footprints of a catalog painted into cells (CLSID_FootprintRasterizer), and the one-colour
// fill symbol they are painted with (CLSID_SimpleFillSymbol). A cell belongs to a footprint when
// its centre lies inside (PolygonRasterizer, by the rules of GDAL's rasterizer); a shape that is no
// polygon paints nothing.
//
// The symbol's stream form (after the value objects' int16 version 1) is its colour.
#pragma once

#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/mosaic.h"
#include "platform/framework/PersistValue.h"
#include "platform/raster/ColorRamps.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformObject.h"

#include <string>

class SimpleFillSymbol final
    : public PlatformObject<SimpleFillSymbol, IFillSymbol, PersistValue<SimpleFillSymbol>> {
public:
    const CLSID& ClassId() const { return CLSID_SimpleFillSymbol; }
    HRESULT get_Color(IColor** color) override;
    HRESULT put_Color(IColor* color) override;

    void SaveData(IStream* stream, BOOL) { m_color.Save(stream); }
    void LoadData(IStream* stream) { m_color = ColorValue::Load(stream); }

private:
    ColorValue m_color;
};

class FootprintRasterizer final : public PlatformObject<FootprintRasterizer, IFootprintRasterizer> {
public:
    HRESULT putref_FeatureClass(IFeatureClass* features) override;
    HRESULT putref_Symbol(ISymbol* symbol) override;
    HRESULT put_DefinitionExpression(BSTR expression) override;
    HRESULT Rasterize(IEnvelope* envelope, LONG width, LONG height, ULONG* values) override;

private:
    ComPtr<IFeatureClass> m_features;
    ComPtr<ISymbol> m_symbol;
    std::wstring m_definitionExpression;
};
