/*
 * Answers questions about pyramid levels from three values: the base cell size in x and y, and a
 * level count. Init and LoadData set the three together once IsValid accepts them, and the queries
 * then work out a level on demand by doubling the base cells, so no per-level table is kept. While
 * the count is still 0, Snap fails with E_FAIL and GetResolution rejects every level.
 */
#include "platform/raster/RasterLODInfos.h"

#include "platform/framework/OutParameter.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsCellSize(double size)
{
    return std::isfinite(size) && size > 0.0;
}

}  // namespace

bool RasterLODInfos::IsValid(double cellX, double cellY, LONG levelCount)
{
    return IsCellSize(cellX) && IsCellSize(cellY) && levelCount >= 1 && levelCount <= c_maximumLevels;
}

HRESULT RasterLODInfos::get_NumLevels(LONG* count)
{
    return GetOut(m_levels, count);
}

HRESULT RasterLODInfos::Snap(double cellX, double cellY, LONG* level)
{
    return Snap2(cellX, cellY, toviRasterResamplingHint{}, level);
}

// The coarsest level whose cells are not larger than the requested ones (in the direction where
// the request is finest); level 0 for requests finer than the base.
HRESULT RasterLODInfos::Snap2(double cellX, double cellY, toviRasterResamplingHint, LONG* level)
{
    if (!level)
        return E_POINTER;
    if (m_levels == 0)
        return E_FAIL;
    if (!IsCellSize(cellX) || !IsCellSize(cellY))
        return E_INVALIDARG;
    // The smaller ratio decides, so the level's cells exceed the request in neither direction.
    // With a base of 10 x 10, a request of 45 x 80 gives 4.5 and 8; 4.5 wins, its log2 is about
    // 2.17, and level 2 has cells of 40.
    const double ratio = std::min(cellX / m_cellX, cellY / m_cellY);
    // The 1e-9 lets a ratio that rounding left just below a power of two, such as 7.9999999999,
    // still reach level 3. The cap below is applied while the value is a double, so even an
    // infinite ratio is cut to the last level before the cast to LONG.
    const double steps = ratio <= 1.0 ? 0.0 : std::floor(std::log2(ratio) + 1e-9);
    *level = static_cast<LONG>(std::min(steps, static_cast<double>(m_levels - 1)));
    return S_OK;
}

HRESULT RasterLODInfos::GetResolution(LONG level, double* cellX, double* cellY)
{
    if (!cellX || !cellY)
        return E_POINTER;
    if (level < 0 || level >= m_levels)
        return E_INVALIDARG;
    *cellX = std::ldexp(m_cellX, level);
    *cellY = std::ldexp(m_cellY, level);
    return S_OK;
}

HRESULT RasterLODInfos::Init(double cellX, double cellY, LONG levelCount)
{
    if (!IsValid(cellX, cellY, levelCount))
        return E_INVALIDARG;
    m_cellX = cellX;
    m_cellY = cellY;
    m_levels = levelCount;
    return S_OK;
}

void RasterLODInfos::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_cellX);
    persist::Write(stream, m_cellY);
    persist::Write(stream, m_levels);
}

void RasterLODInfos::LoadData(IStream* stream)
{
    const double cellX = persist::Read<double>(stream);
    const double cellY = persist::Read<double>(stream);
    const LONG levels = persist::Read<LONG>(stream);
    // A count of 0 is what an object saved before Init writes, so it is accepted without looking
    // at the cell sizes. The fields are assigned after this check, so a rejected stream leaves the
    // object as it was.
    if (levels != 0 && !IsValid(cellX, cellY, levels))
        throw E_FAIL;
    m_cellX = cellX;
    m_cellY = cellY;
    m_levels = levels;
}

TOVI_PLATFORM_CLASS(CLSID_RasterLODInfos, RasterLODInfos)
