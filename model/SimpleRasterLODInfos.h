// The levels of detail that the function helper gives the raster info of a bound input. Either
// the input's own levels answer every request (pass-through), or, when the helper resamples the
// input, there are no stored levels: each requested cell size (held to at least half the input's)
// is its own level, and the level number moves on whenever that cell size changes, so that each
// new resolution is seen under a new number.
#pragma once

#include "interfaces/raster.h"
#include "runtime/Unknown.h"

class SimpleRasterLODInfos final : public ComClass<SimpleRasterLODInfos, IRasterLODInfos2> {
public:
    // levels: the input's levels of detail (may be NULL; kept only when they answer
    // IRasterLODInfos2 and resampling is not VARIANT_TRUE). resampling VARIANT_TRUE selects the
    // dynamic levels. cellX, cellY: the input's cell size.
    SimpleRasterLODInfos(IRasterLODInfos* levels, VARIANT_BOOL resampling, double cellX, double cellY);

    const wchar_t* GetClassNameW() override { return L"SimpleRasterLODInfos"; }

    HRESULT get_NumLevels(LONG* count) override;
    HRESULT Snap(double cellX, double cellY, LONG* level) override;
    HRESULT GetResolution(LONG level, double* cellX, double* cellY) override;
    HRESULT Snap2(double cellX, double cellY, toviRasterResamplingHint hint, LONG* level) override;

    // Levels of the dynamic mode: the first, and how many there are before the numbers repeat.
    static constexpr LONG c_firstDynamicLevel = 42;
    static constexpr LONG c_dynamicLevelCount = 8;

private:
    bool IsDynamic() const { return m_resampling == VARIANT_TRUE; }
    LONG CurrentLevel() const { return m_firstLevel + m_changeCount; }

    ComPtr<IRasterLODInfos2> m_inner;
    VARIANT_BOOL m_resampling;
    double m_minimumCellX;
    double m_minimumCellY;
    double m_lastCellX = 0.0;
    double m_lastCellY = 0.0;
    LONG m_firstLevel = 30;
    LONG m_changeCount = 0;  // 0 .. c_dynamicLevelCount - 1
};
