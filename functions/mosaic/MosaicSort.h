// The comparison behind the item order of a mosaic: the table sort hands it the values of two
// catalog rows field by field, in the order of the sort list, and moves to the next field only
// on a tie. Each field it knows is compared by its own rule (z-order, seamline order, distance
// of an attribute to a base value, cell size against the request, distance of a point to a
// reference, position in a lock list); fields it does not know tie.
//
// Not creatable by CLSID: the mosaic function makes one and sets it up for every search.
#pragma once

#include "interfaces/gdb.h"
#include "runtime/Unknown.h"

#include <vector>

class MosaicSort final : public ComClass<MosaicSort, ITableSortCallBack> {
public:
    MosaicSort() : ComClass(nullptr) {}
    const wchar_t* GetClassNameW() override { return L"MosaicSort"; }

    // A field position below 0 leaves its rule out. lockIds: item ids separated by commas.
    HRESULT Init(int ascending, LONG zOrderField, LONG cellsizeField, double cellsize, double tolerance,
                 double factor, LONG xField, LONG yField, double referenceX, double referenceY, LONG orderByField,
                 double baseValue, LONG lockField, const wchar_t* lockIds, LONG sOrderField);
    // Below 0: the first value's row goes first; above 0: the second's; 0: the next field decides.
    HRESULT Compare(VARIANT value1, VARIANT value2, LONG fieldIndex, LONG fieldSortIndex, LONG* result) override;
    // The position of id in the lock list; -1 when it is not there.
    LONG Map(LONG id) const;
    void Clear();

private:
    LONG Ordered(bool greater) const;
    LONG ByDistance(double first, double second) const;
    HRESULT CompareLock(const VARIANT& a, const VARIANT& b, LONG* result) const;
    HRESULT CompareOrderBy(const VARIANT& a, const VARIANT& b, LONG* result) const;
    HRESULT CompareCellsize(const VARIANT& a, const VARIANT& b, LONG* result) const;
    HRESULT CompareY(const VARIANT& a, const VARIANT& b, LONG* result);

    double m_baseValue = 0.0;
    double m_requestCellsize = 0.0;
    double m_cellsizeFactor = 0.0;
    double m_tolerance = 0.0;
    double m_referenceX = 0.0;
    double m_referenceY = 0.0;
    double m_firstX = 0.0;
    double m_firstY = 0.0;
    double m_secondX = 0.0;
    double m_secondY = 0.0;
    LONG m_zOrderField = -1;
    LONG m_sOrderField = -1;
    LONG m_orderByField = -1;
    LONG m_cellsizeField = -1;
    LONG m_xField = -1;
    LONG m_yField = -1;
    LONG m_lockField = -1;
    std::vector<LONG> m_lockIds;
    int m_ascending = -1;
};
