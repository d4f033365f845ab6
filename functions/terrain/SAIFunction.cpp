#include "functions/terrain/SAIFunction.h"

#include "platform/raster/KeyProperties.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// Metres per degree of a geographic DEM whose z-factor is 1.
constexpr double c_metresPerDegree = 111319.49079327357;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_AcquisitionDate,  RasterDB::c_name_DataType,        RasterDB::c_name_CloudCover,
    RasterDB::c_name_SensorName,       RasterDB::c_name_SensorAzimuth,   RasterDB::c_name_SensorElevation,
    RasterDB::c_name_SunElevation,     RasterDB::c_name_OffNadir,        RasterDB::c_name_ParentRasterType,
    RasterDB::c_name_BandName,         RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin,    RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

// An angle in [0, range] as a byte: 255 at range, rounded; 0 for the NaN angle of a NaN
// elevation beside the cell (which no conversion to an integer may be given).
std::uint32_t AngleByte(double angle, double range)
{
    const double scaled = angle * 255.0 / range + 0.5;
    return scaled >= 0.0 ? static_cast<std::uint32_t>(scaled) & 0xFFu : 0u;
}

std::uint32_t Packed(double gx, double gy)
{
    constexpr double pi = std::numbers::pi;
    const double slope = std::atan(std::sqrt(gx * gx + gy * gy));
    double aspect = pi / 2 - std::atan2(static_cast<float>(gy), static_cast<float>(-gx));
    if (aspect < 0.0)
        aspect += 2 * pi;
    return 0xFF000000u | AngleByte(aspect, 2 * pi) << 8 | AngleByte(slope, pi / 2);
}

// The packed pixel as a number (every 32-bit value is exact in double).
struct PackedMeasure : terrain::RowIndependent {
    double operator()(double gx, double gy) const { return Packed(gx, gy); }
};

}  // namespace

SAIFunction::SAIFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT SAIFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<ISAIFunctionArguments>(arguments, [&](ISAIFunctionArguments* sai) -> HRESULT {
        ComPtr<IUnknown> dem;
        sai->get_DEM(dem.Put());
        ComPtr<IRaster> raster;
        HRESULT hr = OpenDem(dem.Get(), &raster);
        if (FAILED(hr))
            return hr;
        ComPtr<IRasterInfo> info;
        if (FAILED(hr = TakeElevationRaster(raster.Get(), c_resampleBilinear, &info)))
            return hr;
        // Described before the cell size is checked: a Bind refused for it leaves the helper's
        // description published, which would pass off the packed pixels the Reads still give as
        // the DEM's type with the DEM's statistics and colormap.
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = PT_ULONG}));
        if (FAILED(hr = CheckElevation()))
            return hr;
        double zFactor = 1.0;
        sai->get_ZFactor(&zFactor);
        if (zFactor == 1.0 && terrain::IsGeographic(m_demReference.Get()))
            zFactor /= c_metresPerDegree;
        m_zFactor = zFactor;
        return S_OK;
    });
}

HRESULT SAIFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // The packed pixels are unsigned 32-bit: written into a block of narrower pixels they would
    // run past its planes, and into one of another 32- or 64-bit type they would be read as
    // numbers they are not, so any block but an unsigned 32-bit one is refused.
    const bool served = OutputType(block) == PT_ULONG && m_inputType >= PT_UCHAR;
    terrain::ScalingParameters scaling;
    scaling.zFactor = m_zFactor;
    return ReadGradients(topLeft, raster, block, 1, served, scaling, GradientCells::OfDem,
                         [](auto, const terrain::BlockFrame&) { return PackedMeasure{}; });
}
