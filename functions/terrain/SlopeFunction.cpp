/*
 * Turns the gradients of an elevation plane into slope values. Binding stores the scaling settings
 * and whether the DEM's spatial reference has a Mercator name; a read then passes the base class a
 * Slope2 built from those two, which turns each gradient pair into degrees or percent. A read
 * therefore depends on what the latest bind stored.
 */
#include "functions/terrain/SlopeFunction.h"

#include "platform/framework/BString.h"
#include "platform/geometry/TerrainScale.h"

#include <cmath>
#include <cwctype>
#include <string>

namespace {

// Degrees per radian as the slope has always been scaled (a hair above 180 / pi).
constexpr double c_degreesPerRadian = 57.29578;

bool NamesMercator(ISpatialReference* reference)
{
    BString name;
    // A missing reference or an unreadable name counts as not Mercator, so the bind goes on and
    // the row factor stays 1.
    if (!reference || FAILED(reference->get_Name(&name)) || !static_cast<BSTR>(name))
        return false;
    std::wstring text(static_cast<BSTR>(name));
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text.find(L"mercator") != std::wstring::npos;
}

// The gradient magnitude, scaled by the row's Mercator factor (none: 1), as degrees or percent.
template <class OutTag>
struct Slope2 {
    bool percent;
    const terrain::BlockFrame* mercator;
    double k = 1.0;

    void StartRow(LONG row)
    {
        // Y falls as rows go down: with firstRowY 945 and rowStepY 10, row 2 looks up the factor
        // at 925.
        if (mercator)
            MercatorUtil::LookupScaleFactor(mercator->firstRowY - mercator->rowStepY * row, &k);
    }
    double operator()(double gx, double gy) const
    {
        const double magnitude = std::sqrt(gx * gx + gy * gy) * k;
        using Real = terrain::AngleReal<OutTag>;
        // A magnitude of 1 gives 100 percent, or atan(1) = 0.7854 radians and so 45 degrees.
        return percent ? magnitude * 100.0 : std::atan(static_cast<Real>(magnitude)) * c_degreesPerRadian;
    }
};

}  // namespace

SlopeFunction::SlopeFunction(IUnknown* outer) : TerrainFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(terrain::c_bandKeyProperties);
}

HRESULT SlopeFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<ISlopeFunctionArguments>(arguments, [&](ISlopeFunctionArguments* slope) -> HRESULT {
        ComPtr<IRasterInfo> info;
        const HRESULT hr = BindScaledElevation(slope, &info, &m_scaling, DemReference::Required, [] {});
        if (FAILED(hr))
            return hr;
        // Has to follow the bind above, which is what sets m_demReference to this DEM's reference.
        m_mercator = NamesMercator(m_demReference.Get());
        if (m_scaling.scalingType == toviSlopeDegree)
            return BasicFunction::PutMinimumMaximum(info.Get(), 0.0, 90.0);
        return BasicFunction::RemoveColormapStatsHistograms(info.Get());
    });
}

HRESULT SlopeFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const bool percent = m_scaling.scalingType == toviSlopePercentRise;
    return ReadGradients(topLeft, raster, block, 1, ServedOutput(OutputType(block)), m_scaling, GradientCells::OfRaster,
                         [&](auto tag, const terrain::BlockFrame& frame) {
                             // ReadGradients fills the frame before it calls this and keeps it
                             // alive through the sweep, so Slope2 may hold a pointer to it.
                             return Slope2<decltype(tag)>{percent, m_mercator ? &frame : nullptr};
                         });
}
