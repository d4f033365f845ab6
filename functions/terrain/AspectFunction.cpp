#include "functions/terrain/AspectFunction.h"

#include "platform/raster/FastMath.h"
#include "platform/raster/KernelTargets.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double c_degreesPerRadian = 57.29578;
constexpr double c_flat = -1.0;

// The direction of steepest descent in degrees clockwise from north, [0, 360), of the arctangent
// of (gy, -gx); -1 when flat.
double Aspect(double gx, double gy, double angle)
{
    if (gx == 0.0 && gy == 0.0)
        return c_flat;
    const double degrees = angle * -c_degreesPerRadian + 90.0;
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

// The arctangent in Real precision.
template <class Real>
double Aspect(double gx, double gy)
{
    return Aspect(gx, gy, std::atan2(static_cast<Real>(gy), static_cast<Real>(-gx)));
}

// The single-precision arctangents of count cells, in one vectorised pass; unsure[c] is set (and
// the count of them answered) where the library's arctangent is still to be asked.
TOVI_KERNEL_TARGETS LONG Arctangents(const double* __restrict gx, const double* __restrict gy, float* __restrict angle,
                                     BYTE* __restrict unsure, LONG count)
{
    LONG unsureCount = 0;
    for (LONG c = 0; c < count; ++c) {
        angle[c] = fast_math::Atan2Single(static_cast<float>(gy[c]), static_cast<float>(-gx[c]), &unsure[c]);
        unsureCount += unsure[c];
    }
    return unsureCount;
}

// An aspect as the output type holds it: integers take whole degrees, flat cells 0; a direction
// that is not below 360 once held is north, 0: one that comes to 360, and NaN (the aspect of a
// NaN elevation beside the cell).
template <class OutTag>
double Stored(double aspect)
{
    if constexpr (OutTag::isInteger) {
        if (aspect < 0.0)
            return 0.0;
        const double whole = std::floor(aspect + 0.5);
        return whole < 360.0 ? whole : 0.0;
    } else {
        return static_cast<typename OutTag::Value>(aspect) < 360.0 ? aspect : 0.0;
    }
}

template <class OutTag>
struct Aspect2 : terrain::RowIndependent {
    double operator()(double gx, double gy) const { return Stored<OutTag>(Aspect<terrain::AngleReal<OutTag>>(gx, gy)); }

    // Outputs of single-precision arctangents by whole rows, in chunks: the vectorised ones,
    // and the library's for the few cells those leave to it.
    template <class Tag>
        requires(std::is_same_v<terrain::AngleReal<Tag>, float>)
    void StoreRow(const double* gx, const double* gy, typename Tag::Value* out, LONG count) const
    {
        constexpr LONG chunk = 512;
        float angle[chunk];
        BYTE unsure[chunk];
        for (LONG first = 0; first < count; first += chunk) {
            const LONG n = std::min(chunk, count - first);
            const double* x = gx + first;
            const double* y = gy + first;
            if (Arctangents(x, y, angle, unsure, n) != 0)
                for (LONG c = 0; c < n; ++c)
                    if (unsure[c])
                        angle[c] = std::atan2(static_cast<float>(y[c]), static_cast<float>(-x[c]));
            for (LONG c = 0; c < n; ++c)
                out[first + c] = terrain::StoreMeasure<Tag>(Stored<Tag>(Aspect(x[c], y[c], angle[c])));
        }
    }
};

}  // namespace

AspectFunction::AspectFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
}

HRESULT AspectFunction::BindOwn(IUnknown* dem)
{
    if (!dem)
        return E_INVALIDARG;
    const HRESULT bound = GuardedCall([&] {
        ComPtr<IRasterInfo> info;
        const HRESULT hr = BindElevation(dem, c_resampleBilinear, &info);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->put_PixelType(PT_SHORT));
        return BasicFunction::PutMinimumMaximum(info.Get(), c_flat, 360.0);
    });
    return SettleBind(dem, bound);
}

HRESULT AspectFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // The unit z-factor of the slope factors: the direction depends only on their ratio. Their
    // cell size is that of the raster being read, not the DEM's: the grown block lies on that
    // raster's grid, and a grid whose cells are shaped unlike the DEM's would turn every
    // direction taken with the DEM's cell size.
    return ReadGradients(topLeft, raster, block, 0, ServedOutput(OutputType(block)), {}, GradientCells::OfRasterElseDem,
                         [](auto tag, const terrain::BlockFrame&) { return Aspect2<decltype(tag)>{}; });
}
