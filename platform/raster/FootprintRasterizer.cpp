/*
 * Paints the polygon shapes found in a feature class into a caller's block of 32-bit cells, all in
 * one colour. The setters only store the features, the symbol and an optional where clause;
 * features and symbol must be set before Rasterize does any work. Rasterize then searches by
 * envelope and clause, hands projected copies of the shapes to a PolygonRasterizer, and turns the
 * runs of cells it gives back into writes to the block. The fill symbol that carries the colour is
 * implemented here too.
 */
#include "platform/raster/FootprintRasterizer.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PolygonRasterizer.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>

namespace {

// The colour as 0xAARRGGBB: red in the third byte, so that the bands of an RGB block, taken from
// the highest of their bytes down, come out red, green, blue. A null colour paints nothing.
ULONG PackedColor(ISymbol* symbol)
{
    auto fill = QueryTo<IFillSymbol>(symbol);
    ComPtr<IColor> color;
    if (!fill || FAILED(fill->get_Color(color.Put())) || !color)
        return 0;
    const ColorValue value = ColorValueOf(color.Get());
    if (value.isNull)
        return 0;
    const ULONG rgb = static_cast<ULONG>(value.rgb);
    const ULONG red = rgb & 0xFF, green = (rgb >> 8) & 0xFF, blue = (rgb >> 16) & 0xFF;
    // The stored value has red in its lowest byte, so red and blue change places: 0x00332211 with
    // transparency 255 packs to 0xFF112233. Black with transparency 0 packs to 0, which Rasterize
    // treats like no colour.
    return (static_cast<ULONG>(value.transparency) << 24) | (red << 16) | (green << 8) | blue;
}

// A copy of the geometry in reference (the stored shape stays as it is).
ComPtr<IGeometry> CopyIn(IUnknown* shape, ISpatialReference* reference)
{
    ComPtr<IClone> copy;
    auto clone = QueryTo<IClone>(shape);
    if (!clone || FAILED(clone->Clone(copy.Put())))
        return ComPtr<IGeometry>();
    auto geometry = QueryTo<IGeometry>(copy.Get());
    // Project changes the geometry in place, hence the clone above. A failed projection throws, so
    // the caller must be inside a GuardedCall.
    if (geometry && reference)
        ThrowIfFailed(geometry->Project(reference));
    return geometry;
}

}  // namespace

HRESULT SimpleFillSymbol::get_Color(IColor** color) { return NewColor(m_color, color); }

HRESULT SimpleFillSymbol::put_Color(IColor* color)
{
    return GuardedCall([&] {
        m_color = ColorValueOf(color);
        return S_OK;
    });
}

HRESULT FootprintRasterizer::putref_FeatureClass(IFeatureClass* features)
{
    m_features = ComPtr<IFeatureClass>(features);
    return S_OK;
}

HRESULT FootprintRasterizer::putref_Symbol(ISymbol* symbol)
{
    m_symbol = ComPtr<ISymbol>(symbol);
    return S_OK;
}

HRESULT FootprintRasterizer::put_DefinitionExpression(BSTR expression)
{
    // A std::wstring must not be assigned a null pointer, so a null expression is replaced by
    // empty text.
    m_definitionExpression = expression ? expression : L"";
    return S_OK;
}

HRESULT FootprintRasterizer::Rasterize(IEnvelope* envelope, LONG width, LONG height, ULONG* values)
{
    if (!envelope || !values || width < 1 || height < 1)
        return E_INVALIDARG;
    auto table = QueryTo<ITable>(m_features.Get());
    if (!table || !m_symbol)
        return E_PENDING;
    return GuardedCall([&] {
        // Clearing comes before the early returns, so a block with nothing to paint holds zeros
        // and not the caller's old contents. Both factors are widened first because the product of
        // two LONGs can overflow.
        std::fill_n(values, static_cast<size_t>(width) * static_cast<size_t>(height), ULONG{0});
        const ULONG color = PackedColor(m_symbol.Get());
        BString shapeName;
        LONG shapeField = -1;
        ThrowIfFailed(m_features->get_ShapeFieldName(&shapeName));
        ThrowIfFailed(table->FindField(shapeName, &shapeField));
        if (color == 0 || shapeField < 0)
            return S_OK;
        ComPtr<ISpatialReference> reference;
        envelope->get_SpatialReference(reference.Put());
        auto filter = CreateObject<ISpatialFilter>(CLSID_SpatialFilter);
        ThrowIfFailed(filter->putref_Geometry(QueryTo<IGeometry>(envelope).Get()));
        ThrowIfFailed(filter->put_WhereClause(BString(m_definitionExpression.c_str())));
        ComPtr<ICursor> cursor;
        HRESULT hr = table->Search(filter.Get(), VARIANT_TRUE, cursor.Put());
        if (FAILED(hr))
            return hr;
        PolygonRasterizer rasterizer;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.Put()) == S_OK && row) {
            Variant shape;
            // A row whose shape cannot be read, is null or is no polygon is passed over and does
            // not fail the call.
            if (SUCCEEDED(row->get_Value(shapeField, &shape)) && shape.vt == VT_UNKNOWN && shape.punkVal)
                if (auto footprint = CopyIn(shape.punkVal, reference.Get()); QueryTo<IPolygon>(footprint.Get()))
                    rasterizer.Add(footprint.Get(), 1);
        }
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        ThrowIfFailed(envelope->QueryCoords(&xMin, &yMin, &xMax, &yMax));
        // The cell size is the extent divided by the cell count: 0 to 100 over a width of 50 gives
        // 2.
        if (rasterizer.Init((xMax - xMin) / width, (yMax - yMin) / height, envelope, 0.0, 0.0) != 0)
            return S_OK;
        PolygonRasterizer::Run run{};
        // run.last is inclusive, hence the + 1 for the end of the fill. Columns are clipped to the
        // block: with width 10, a run from -3 to 12 fills columns 0 to 9.
        while (rasterizer.Next(&run) == 0)
            if (run.row >= 0 && run.row < height)
                std::fill(values + static_cast<size_t>(run.row) * width + std::max<LONG>(run.first, 0),
                          values + static_cast<size_t>(run.row) * width + std::min<LONG>(run.last + 1, width), color);
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_SimpleFillSymbol, SimpleFillSymbol)
TOVI_PLATFORM_CLASS(CLSID_FootprintRasterizer, FootprintRasterizer)
