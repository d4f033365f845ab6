/*
 * Answers which x and y cell sizes belong to the level nearest a requested value. Init copies the
 * flagged levels into three parallel lists, and Find searches the first list linearly and uses the
 * index it finds in the other two. One index must therefore mean the same level in all three
 * lists.
 */
#include "functions/mosaic/CellsizeLevels.h"

#include "platform/framework/ComCall.h"
#include "platform/win/ComPtr.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <limits>

CellsizeLevels::CellsizeLevels() = default;

CellsizeLevels::~CellsizeLevels() = default;

HRESULT CellsizeLevels::Init(ICellSizeLevels* levels)
{
    if (!levels)
        return E_INVALIDARG;
    Empty();
    const HRESULT hr = GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed(levels->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            ThrowIfFailed(levels->get_Element(i, element.Put()));
            ComPtr<ICellSizeLevel2> level;
            ThrowIfFailed(RequireInterface(element.Get(), &level));
            LONG flags = 0;
            ThrowIfFailed(level->get_Flags(&flags));
            if (!(flags & c_keptFlag))
                continue;
            double value = 0.0, x = 0.0, y = 0.0;
            ThrowIfFailed(level->QueryLevel(&value, &x, &y));
            if (!m_levels.Insert(value, -1) || !m_cellsizeX.Insert(x, -1) || !m_cellsizeY.Insert(y, -1))
                throw E_OUTOFMEMORY;
        }
        return S_OK;
    });
    // A failure can strike between the three inserts and leave the lists unequal in length, so all
    // are emptied together.
    if (FAILED(hr))
        Empty();
    return hr;
}

void CellsizeLevels::Empty()
{
    m_levels.Empty();
    m_cellsizeX.Empty();
    m_cellsizeY.Empty();
}

HRESULT CellsizeLevels::Find(double value, double& x, double& y) const
{
    const LONG count = m_levels.Count();
    if (count == 0)
        return E_FAIL;
    LONG nearest = 0;
    double distance = std::numeric_limits<double>::max();
    // Strictly less, so a tie keeps the earlier level: with levels 10 and 20, a value of 15 gives
    // 10. A NaN value is never nearer and falls to index 0.
    for (LONG i = 0; i < count; ++i)
        if (std::fabs(m_levels[i] - value) < distance) {
            distance = std::fabs(m_levels[i] - value);
            nearest = i;
        }
    x = m_cellsizeX[nearest];
    y = m_cellsizeY[nearest];
    return S_OK;
}
