#include "functions/surface/HillshadeFunction.h"

#include "platform/raster/KeyProperties.h"

#include <cmath>
#include <numbers>

namespace {

constexpr UINT c_nameResource = 2631;
constexpr UINT c_descriptionResource = 2632;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

// The light as the shade formula takes it: the cosine of the zenith angle and the sine of the
// zenith angle times the cosine and sine of the light's direction counter-clockwise from east.
struct Light {
    Light(double azimuth, double altitude)
    {
        constexpr double radians = std::numbers::pi / 180.0;
        const double zenith = (90.0 - altitude) * radians;
        const double direction = (360.0 - azimuth + 90.0) * radians;
        cosZenith = std::cos(zenith);
        eastward = std::cos(direction) * std::sin(zenith);
        northward = std::sin(direction) * std::sin(zenith);
    }

    double cosZenith;
    double eastward;
    double northward;
};

template <class OutTag>
class HillshadeRows final : public terrain::GradientRowSink {
public:
    HillshadeRows(const PlaneView& out, const Light& light)
        : m_out(static_cast<typename OutTag::Value*>(out.pixels)), m_light(light)
    {
    }

    void Row(LONG row, const double* gx, const double* gy, const BYTE* valid, LONG count) override
    {
        const Light light = m_light;
        terrain::StoreRow<OutTag>(m_out + static_cast<size_t>(row) * count, gx, gy, valid, count,
                                  [light](double x, double y) {
                                      const double shade = (light.cosZenith + y * light.northward - x * light.eastward) *
                                                           255.0 / std::sqrt(1.0 + x * x + y * y);
                                      return shade < 0.0 ? 0.0 : shade;
                                  });
    }

private:
    typename OutTag::Value* m_out;
    Light m_light;
};

}  // namespace

HillshadeFunction::HillshadeFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_pixelType = PT_UCHAR;
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Processed));
}

HRESULT HillshadeFunction::Bind(IUnknown* arguments)
{
    return BindWith<IHillshadeFunctionArguments>(arguments, [&](IHillshadeFunctionArguments* hillshade) -> HRESULT {
        ComPtr<ISlopeScalingArguments> scaling = QueryTo<ISlopeScalingArguments>(hillshade);
        if (!scaling)
            return E_POINTER;
        ComPtr<IUnknown> dem;
        hillshade->get_DEM(dem.Put());
        short removeEdgeEffect = 0;
        scaling->get_RemoveEdgeEffect(&removeEdgeEffect);
        ComPtr<IRasterInfo> info;
        const HRESULT hr =
            BindElevation(dem.Get(), removeEdgeEffect ? c_resampleEdgePreserving : c_resampleBilinear, &info);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->put_PixelType(PT_UCHAR));
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        terrain::ScalingParameters parameters;
        toviSlopeType type = toviSlopeDegree;
        hillshade->get_Azimuth(&m_azimuth);
        hillshade->get_Altitude(&m_altitude);
        hillshade->get_ZFactor(&parameters.zFactor);
        scaling->get_PixelSizeFactor(&parameters.pixelSizeFactor);
        scaling->get_PixelSizePower(&parameters.pixelSizePower);
        scaling->get_ScalingType(&type);
        parameters.scalingType = type;
        parameters.scaledCellsInMetres = true;
        m_scaling = parameters;
        return S_OK;
    });
}

HRESULT HillshadeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool served = ServedOutput(OutputType(block));
    return ReadGrown(topLeft, raster, block, 1, served,
                     [&](LONG, const void* values, const BitMask& mask, const PlaneView& out, BitMask& outMask) {
                         terrain::BlockFrame frame;
                         const HRESULT hr = terrain::FrameOf(raster, topLeft, m_demReference.Get(), &frame);
                         if (FAILED(hr))
                             return hr;
                         const terrain::GradientFactors factors = terrain::ScaledFactors(
                             m_scaling, frame.cellX, frame.cellY, terrain::IsGeographic(m_demReference.Get()));
                         const Light light(m_azimuth, m_altitude);
                         return terrain::VisitTerrainOutputType(out.type, [&](auto tag) {
                             HillshadeRows<decltype(tag)> rows(out, light);
                             return terrain::SweepPlane(m_inputType, values, mask, m_grown.Width(), m_grown.Height(),
                                                        factors, outMask, rows);
                         });
                     });
}

// ---- HillshadeFunctionArguments -----------------------------------------------------------------

HRESULT HillshadeFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    return GuardedCall([&] {
        ResolveAndUpdate_ValueTypeDataset(this, terrain::c_DEM, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_azimuth.name, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_zFactor.name, row, properties);
        ResolveAndUpdate_ValueTypeDouble(this, terrain::c_altitude.name, row, properties);
        ResolveScaling(row, properties);
        return S_OK;
    });
}

HRESULT HillshadeFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                           IRasterFunctionArguments* templateArguments)
{
    return UpdateFromTemplateArg(this, CLSID_HillshadeFunction, row, properties, templateArguments);
}

HRESULT HillshadeFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const HRESULT hr = UpdateRasterValue(terrain::c_DEM, json, mapper, 1, 0, 1);
        if (hr != S_OK)
            return hr;
        ReadJsonNumber(json, terrain::c_zFactor.name, [&](double v) { put_ZFactor(v); });
        ReadJsonNumber(json, terrain::c_azimuth.name, [&](double v) { put_Azimuth(v); });
        ReadJsonNumber(json, terrain::c_altitude.name, [&](double v) { put_Altitude(v); });
        ReadJsonScaling(json);
        return S_OK;
    });
}
