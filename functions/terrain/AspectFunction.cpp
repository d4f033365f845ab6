#include "functions/terrain/AspectFunction.h"

#include <cmath>

namespace {

constexpr UINT c_nameResource = 2607;
constexpr UINT c_descriptionResource = 2608;

constexpr double c_degreesPerRadian = 57.29578;
constexpr double c_flat = -1.0;

// The direction of steepest descent in degrees clockwise from north, [0, 360); -1 when flat. The
// arctangent in Real precision.
template <class Real>
double Aspect(double gx, double gy)
{
    if (gx == 0.0 && gy == 0.0)
        return c_flat;
    const double degrees = std::atan2(static_cast<Real>(gy), static_cast<Real>(-gx)) * -c_degreesPerRadian + 90.0;
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

// An aspect as the output type holds it: integers take whole degrees, flat cells 0; a direction
// that comes to 360 is north, 0.
template <class OutTag>
double Stored(double aspect)
{
    if constexpr (OutTag::isInteger) {
        if (aspect < 0.0)
            return 0.0;
        const double whole = std::floor(aspect + 0.5);
        return whole >= 360.0 ? 0.0 : whole;
    } else {
        return static_cast<typename OutTag::Value>(aspect) >= 360.0 ? 0.0 : aspect;
    }
}

template <class OutTag>
struct AspectMeasure : terrain::RowIndependent {
    double operator()(double gx, double gy) const { return Stored<OutTag>(Aspect<terrain::AngleReal<OutTag>>(gx, gy)); }
};

}  // namespace

AspectFunction::AspectFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4)
{
    m_name.LoadStringW(g_hResInstance, c_nameResource);
    m_description.LoadStringW(g_hResInstance, c_descriptionResource);
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
}

HRESULT AspectFunction::Bind(IUnknown* dem)
{
    if (!dem)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterInfo> info;
        const HRESULT hr = BindElevation(dem, c_resampleBilinear, &info);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->put_PixelType(PT_SHORT));
        ThrowIfFailed(BasicFunction::PutMinimumMaximum(info.Get(), c_flat, 360.0));
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(dem);
        return S_OK;
    });
}

HRESULT AspectFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // The unit z-factor of the slope factors: the direction depends only on their ratio.
    return ReadGradients(topLeft, raster, block, 0, ServedOutput(OutputType(block)), {}, false,
                         [](auto tag, const terrain::BlockFrame&) { return AspectMeasure<decltype(tag)>{}; });
}
