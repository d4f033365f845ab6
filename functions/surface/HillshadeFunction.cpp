#include "functions/surface/HillshadeFunction.h"

#include "platform/raster/KeyProperties.h"

#include <cmath>
#include <numbers>

namespace {

constexpr UINT c_nameResource = 2631;
constexpr UINT c_descriptionResource = 2632;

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

// 255 times the cosine between the light and the surface normal, 0 where the surface turns away.
struct ShadeMeasure : terrain::RowIndependent {
    Light light;

    double operator()(double gx, double gy) const
    {
        const double shade =
            (light.cosZenith + gy * light.northward - gx * light.eastward) * 255.0 / std::sqrt(1.0 + gx * gx + gy * gy);
        return shade < 0.0 ? 0.0 : shade;
    }
};

}  // namespace

HillshadeFunction::HillshadeFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    m_pixelType = PT_UCHAR;
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Processed));
}

HRESULT HillshadeFunction::Bind(IUnknown* arguments)
{
    return BindWith<IHillshadeFunctionArguments>(arguments, [&](IHillshadeFunctionArguments* hillshade) -> HRESULT {
        ComPtr<IRasterInfo> info;
        terrain::ScalingParameters scaling;
        const HRESULT hr = BindScaledElevation(hillshade, &info, &scaling);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->put_PixelType(PT_UCHAR));
        ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        hillshade->get_Azimuth(&m_azimuth);
        hillshade->get_Altitude(&m_altitude);
        scaling.scaledCellsInMetres = true;
        m_scaling = scaling;
        return S_OK;
    });
}

HRESULT HillshadeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const Light light(m_azimuth, m_altitude);
    return ReadGradients(topLeft, raster, block, 1, ServedOutput(OutputType(block)), m_scaling, false,
                         [&](auto, const terrain::BlockFrame&) { return ShadeMeasure{{}, light}; });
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
    return ReadJsonWithScaling(json, mapper, [&](IJSONObject* members) {
        ReadJson(members, terrain::c_zFactor.name, &IJSONObject::GetDouble, [&](double v) { put_ZFactor(v); });
        ReadJson(members, terrain::c_azimuth.name, &IJSONObject::GetDouble, [&](double v) { put_Azimuth(v); });
        ReadJson(members, terrain::c_altitude.name, &IJSONObject::GetDouble, [&](double v) { put_Altitude(v); });
    });
}
