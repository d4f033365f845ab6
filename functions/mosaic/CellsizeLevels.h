// The cell-size levels a mosaic function was handed: per kept level its level value and its x and
// y cell sizes, in three lists of the same length. Only the levels flagged for the mosaic (bit 4
// of their flags) are kept.
#pragma once

#include "interfaces/mosaic.h"
#include "runtime/BaseArray.h"

class CellsizeLevels {
public:
    CellsizeLevels();
    virtual ~CellsizeLevels();
    CellsizeLevels(const CellsizeLevels&) = delete;
    CellsizeLevels& operator=(const CellsizeLevels&) = delete;

    // Replaces the kept levels by those of levels. E_INVALIDARG for NULL; a level that cannot be
    // asked fails the call (E_POINTER after the query's line) and leaves no level kept.
    HRESULT Init(ICellSizeLevels* levels);
    // The cell sizes of the level whose value is nearest to value (the first of equally near
    // ones). E_FAIL, x and y untouched, when no level is kept.
    HRESULT Find(double value, double& x, double& y) const;

private:
    void Empty();

    static constexpr LONG c_keptFlag = 4;

    BaseArray<double> m_levels;
    BaseArray<double> m_cellsizeX;
    BaseArray<double> m_cellsizeY;
};
