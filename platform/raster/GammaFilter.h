// The gamma filter (IGammaFilter2): the per-band linear stretch, bent by a gamma, that the stretch
// function applies to its blocks. Blocks of 8- and 16-bit values go through a table of every input
// value per band, built once for each band and pixel type and kept until the parameters change;
// wider and floating values are computed pixel by pixel.
#pragma once

#include "interfaces/stretch.h"
#include "platform/win/PlatformObject.h"

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

class GammaFilter final : public PlatformObject<GammaFilter, IGammaFilter2, IPixelFilter> {
public:
    // E_INVALIDARG for ranges that are no finite numbers, and, while gammas are applied, for
    // gammas that are not finite and above zero; gammas that are not applied are not looked at.
    HRESULT SetBandRanges(IDoubleArray* minimums, IDoubleArray* maximums, IDoubleArray* gammas) override;
    // E_INVALIDARG, the flag as it was, for applying gammas the filter holds unusable.
    HRESULT put_UseGamma(LONG useGamma) override;
    HRESULT SetOutputRange(double from, double to) override;
    HRESULT get_BandCount(LONG* count) override;

    // E_PENDING before the band ranges are set; E_INVALIDARG for a block that is not a platform
    // block; E_NOTIMPL for a complex plane.
    HRESULT Filter(IPnt* topLeft, IPixelBlock* block) override;

    // How one band maps a value, before it is stored in the block's type.
    struct Mapping {
        double minimum = 0.0;
        double maximum = 0.0;
        double inverseGamma = 1.0;  // 1.0 when no gamma is applied
        double from = 0.0;
        double to = 0.0;

        double operator()(double value) const;
    };

private:
    static bool UsableGammas(const std::vector<double>& gammas);
    Mapping MappingOf(LONG plane) const;
    // The table of every value of the plane type's range for band b, built on first use.
    const std::vector<std::byte>& TableOf(LONG band, rstPixelType type);

    std::vector<double> m_minimums;
    std::vector<double> m_maximums;
    std::vector<double> m_gammas;
    bool m_useGamma = false;
    double m_from = 0.0;
    double m_to = 255.0;
    std::map<std::pair<LONG, rstPixelType>, std::vector<std::byte>> m_tables;
};
