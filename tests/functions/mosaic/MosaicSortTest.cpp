// The comparison behind the item order, on plain values: each rule of a field, the direction,
// and ties that keep the order consistent both ways round.
#include "functions/mosaic/MosaicSort.h"

#include "platform/framework/Variant.h"

#include <gtest/gtest.h>

namespace {

LONG Compare(MosaicSort& sort, const Variant& a, const Variant& b, LONG field)
{
    LONG result = 99;
    EXPECT_EQ(S_OK, sort.Compare(a, b, field, 0, &result));
    return result;
}

TEST(MosaicSortTest, CellsizesWithinTheToleranceTieElseNearestTheRequestFirst)
{
    MosaicSort sort;
    sort.Init(1, -1, 2, 1.0, 0.8, -0.5, -1, -1, 0, 0, -1, 0, -1, nullptr, -1);
    EXPECT_EQ(0, Compare(sort, Variant(1.0), Variant(1.5), 2));
    // 0.5 is 0.5 finer than the request (costing 0.25), 2.0 is 1.0 coarser.
    sort.Init(1, -1, 2, 1.0, 0.1, -0.5, -1, -1, 0, 0, -1, 0, -1, nullptr, -1);
    EXPECT_EQ(-1, Compare(sort, Variant(0.5), Variant(2.0), 2));
    EXPECT_EQ(1, Compare(sort, Variant(2.0), Variant(0.5), 2));
}

TEST(MosaicSortTest, SeamlineOrderPutsUnsetLast)
{
    MosaicSort sort;
    sort.Init(1, -1, -1, 0, 0, 0, -1, -1, 0, 0, -1, 0, -1, nullptr, 4);
    EXPECT_EQ(1, Compare(sort, Variant(0, VT_I4), Variant(3, VT_I4), 4));
    sort.Init(0, -1, -1, 0, 0, 0, -1, -1, 0, 0, -1, 0, -1, nullptr, 4);
    EXPECT_EQ(-1, Compare(sort, Variant(0, VT_I4), Variant(3, VT_I4), 4));
}

TEST(MosaicSortTest, LockListOrdersByPositionAndAbsentIdsTie)
{
    MosaicSort sort;
    sort.Init(1, -1, -1, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, L"7, 3", -1);
    EXPECT_EQ(0, sort.Map(7));
    EXPECT_EQ(1, sort.Map(3));
    EXPECT_EQ(-1, sort.Map(9));
    EXPECT_EQ(-1, Compare(sort, Variant(9, VT_I4), Variant(7, VT_I4), 0));
    EXPECT_EQ(-1, Compare(sort, Variant(7, VT_I4), Variant(3, VT_I4), 0));
    EXPECT_EQ(1, Compare(sort, Variant(3, VT_I4), Variant(7, VT_I4), 0));
    EXPECT_EQ(0, Compare(sort, Variant(9, VT_I4), Variant(11, VT_I4), 0));
    EXPECT_EQ(0, Compare(sort, Variant(L"7"), Variant(3, VT_I4), 0));
}

TEST(MosaicSortTest, PointNearestTheReferenceFirst)
{
    MosaicSort sort;
    sort.Init(1, -1, -1, 0, 0, 0, 5, 6, 10.0, 10.0, -1, 0, -1, nullptr, -1);
    EXPECT_EQ(0, Compare(sort, Variant(0.0), Variant(9.0), 5));
    EXPECT_EQ(1, Compare(sort, Variant(0.0), Variant(9.0), 6));
    // Values that are no numbers tie; unknown fields tie.
    EXPECT_EQ(0, Compare(sort, Variant(L"a"), Variant(9.0), 6));
    EXPECT_EQ(0, Compare(sort, Variant(1.0), Variant(9.0), 7));
}

}  // namespace
