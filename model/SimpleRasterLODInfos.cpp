/*
 * Answers level-of-detail requests in one of two ways. When the input's own levels are held, calls
 * are forwarded to them unchanged. Otherwise, in dynamic mode, Snap2 stores the clamped cell size
 * and hands out a level number for it, and GetResolution turns that number back into the stored
 * size. Only the latest size is remembered, so a level has to be resolved before a Snap2 call with
 * another size replaces it.
 */
#include "model/SimpleRasterLODInfos.h"

#include "runtime/QueryOptional.h"

#include <cmath>

SimpleRasterLODInfos::SimpleRasterLODInfos(IRasterLODInfos* levels, VARIANT_BOOL resampling, double cellX,
                                           double cellY)
    : ComClass(nullptr), m_resampling(resampling), m_minimumCellX(cellX * 0.5), m_minimumCellY(cellY * 0.5)
{
    m_inner = QueryOptional<IRasterLODInfos2>(levels);
    if (IsDynamic()) {
        m_firstLevel = c_firstDynamicLevel;
        m_inner.Reset();
    }
}

HRESULT SimpleRasterLODInfos::get_NumLevels(LONG* count)
{
    if (m_inner)
        return m_inner->get_NumLevels(count);
    if (!count)
        return E_POINTER;
    *count = m_firstLevel;
    return S_OK;
}

HRESULT SimpleRasterLODInfos::Snap(double cellX, double cellY, LONG* level)
{
    return Snap2(cellX, cellY, toviRasterResamplingHint{}, level);
}

HRESULT SimpleRasterLODInfos::GetResolution(LONG level, double* cellX, double* cellY)
{
    if (!cellX || !cellY)
        return E_POINTER;
    if (m_inner)
        return m_inner->GetResolution(level, cellX, cellY);
    // An earlier level fails here because its cell size has been overwritten, until the numbers
    // wrap round and the same number stands for the newer size.
    if (!IsDynamic() || level != CurrentLevel())
        return E_FAIL;
    *cellX = m_lastCellX;
    *cellY = m_lastCellY;
    return S_OK;
}

HRESULT SimpleRasterLODInfos::Snap2(double cellX, double cellY, toviRasterResamplingHint hint, LONG* level)
{
    if (m_inner)
        return m_inner->Snap2(cellX, cellY, hint, level);
    if (!IsDynamic())
        return E_FAIL;
    if (!level)
        return E_POINTER;
    // Finer than half the input's cell is no finer than that; a NaN request passes through.
    const double x = m_minimumCellX > cellX ? m_minimumCellX : cellX;
    // With an input cell of 10 the minimum is 5, so a request for 3 is answered as 5.
    const double y = m_minimumCellY > cellY ? m_minimumCellY : cellY;
    // A comparison with NaN is false, so a NaN cell size never counts as a change.
    const bool changed = std::fabs(m_lastCellX - x) / x > 1e-10 || std::fabs(m_lastCellY - y) / y > 1e-10;
    // The stored sizes start at 0, so a first request of 5 differs by a ratio of 1 and gets level
    // 43, not 42; the eighth change wraps back to 42.
    if (changed) {
        m_lastCellX = x;
        m_lastCellY = y;
        m_changeCount = (m_changeCount + 1) % c_dynamicLevelCount;
    }
    *level = CurrentLevel();
    return S_OK;
}
