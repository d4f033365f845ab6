#include "functions/surface/HillshadeFunction.h"

#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace {

// The light as the shade formula takes it: the cosine of the zenith angle and the sine of the
// zenith angle times the cosine and sine of the light's direction counter-clockwise from east.
struct Light {
    Light(double azimuth, double altitude)
    {
        // Degrees times pi, then divided by 180: the order the shade is defined to round in.
        const double zenith = (90.0 - altitude) * std::numbers::pi / 180.0;
        const double direction = (360.0 - azimuth + 90.0) * std::numbers::pi / 180.0;
        cosZenith = std::cos(zenith);
        eastward = std::cos(direction) * std::sin(zenith);
        northward = std::sin(direction) * std::sin(zenith);
    }

    double cosZenith;
    double eastward;
    double northward;
};

// The light in single precision.
struct SingleLight {
    float cosZenith;
    float eastward;
    float northward;
};

// A single-precision shade differs from the double one by less than about 2e-4: a few roundings
// of terms that, over the normal's length, stay below the square root of 2, times 255. A byte
// rounded from a shade this far or further from a tie (k + 0.5) is the byte of the double shade.
constexpr float c_tieMargin = 1.0f / 512.0f;

// Bytes of count shades in single precision, without a branch so that the loop vectorises:
// unsure[c] is set (and the count of them answered) where the byte may differ from the rounded
// double shade: near a tie, or where the squares overflow.
TOVI_KERNEL_TARGETS LONG ShadeBytes(SingleLight light, const double* __restrict gx, const double* __restrict gy,
                                    BYTE* __restrict out, BYTE* __restrict unsure, LONG count)
{
    LONG unsureCount = 0;
    for (LONG c = 0; c < count; ++c) {
        const float x = static_cast<float>(gx[c]), y = static_cast<float>(gy[c]);
        const float squared = 1.0f + x * x + y * y;
        const float shade = (light.cosZenith + y * light.northward - x * light.eastward) * 255.0f / std::sqrt(squared);
        const float positive = shade > 0.0f ? shade : 0.0f;
        const float kept = positive < 255.0f ? positive : 255.0f;
        const int whole = static_cast<int>(kept);
        const float fraction = kept - static_cast<float>(whole);
        const int tied = (std::abs(fraction - 0.5f) < c_tieMargin) | (squared > FLT_MAX);
        out[c] = static_cast<BYTE>(whole + (fraction >= 0.5f));
        unsure[c] = static_cast<BYTE>(tied);
        unsureCount += tied;
    }
    return unsureCount;
}

// 255 times the cosine between the light and the surface normal, 0 where the surface turns away.
struct Hillshade2 : terrain::RowIndependent {
    Light light;

    double operator()(double gx, double gy) const
    {
        const double shade =
            (light.cosZenith + gy * light.northward - gx * light.eastward) * 255.0 / std::sqrt(1.0 + gx * gx + gy * gy);
        return shade < 0.0 ? 0.0 : shade;
    }

    // Bytes (as the gdaldem peer computes them, in single precision) in chunks; the few cells of
    // a chunk that single precision cannot settle are stored from the double shade.
    template <class OutTag>
        requires(OutTag::code == PT_UCHAR)
    void StoreRow(const double* gx, const double* gy, BYTE* out, LONG count) const
    {
        constexpr LONG chunk = 512;
        const SingleLight single{static_cast<float>(light.cosZenith), static_cast<float>(light.eastward),
                                 static_cast<float>(light.northward)};
        BYTE unsure[chunk];
        for (LONG first = 0; first < count; first += chunk) {
            const LONG n = std::min(chunk, count - first);
            if (ShadeBytes(single, gx + first, gy + first, out + first, unsure, n) == 0)
                continue;
            for (LONG c = 0; c < n; ++c)
                if (unsure[c])
                    out[first + c] = terrain::StoreMeasure<OutTag>((*this)(gx[first + c], gy[first + c]));
        }
    }
};

}  // namespace

HillshadeFunction::HillshadeFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    m_pixelType = PT_UCHAR;
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Processed));
}

HRESULT HillshadeFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IHillshadeFunctionArguments>(arguments, [&](IHillshadeFunctionArguments* hillshade) -> HRESULT {
        ComPtr<IRasterInfo> info;
        // The output is described as soon as the helper holds the DEM: a Bind refused later (a DEM
        // without IGeoDataset or a cell size) leaves the helper's description published, and
        // described only then it would pass off the bytes the Reads still give as the DEM's type
        // with the DEM's statistics and colormap.
        // A DEM whose IGeoDataset answers no spatial reference binds, its units taken as projected.
        return BindScaledElevation(hillshade, &info, &m_scaling, DemReference::Optional, [&] {
            ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = PT_UCHAR}));
            hillshade->get_Azimuth(&m_azimuth);
            hillshade->get_Altitude(&m_altitude);
        });
    });
}

HRESULT HillshadeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const Light light(m_azimuth, m_altitude);
    return ReadGradients(topLeft, raster, block, 1, ServedOutput(OutputType(block)), m_scaling, GradientCells::OfRaster,
                         [&](auto, const terrain::BlockFrame&) { return Hillshade2{{}, light}; });
}
