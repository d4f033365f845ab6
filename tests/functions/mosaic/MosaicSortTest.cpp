// The comparison behind the item order, on plain values: each rule of a field, the direction,
// and ties that keep the order consistent both ways round.
#include "functions/mosaic/MosaicSort.h"

#include "platform/framework/Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

LONG Compare(MosaicSort& sort, const Variant& a, const Variant& b, LONG field)
{
    LONG result = 99;
    EXPECT_EQ(S_OK, sort.Compare(a, b, field, 0, &result));
    return result;
}

// An integer value of the given VARIANT type.
Variant Integer(VARTYPE type, LONGLONG value)
{
    Variant integer;
    integer.vt = type;
    switch (type) {
    case VT_I2: integer.iVal = static_cast<SHORT>(value); break;
    case VT_UI4: integer.ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: integer.uintVal = static_cast<UINT>(value); break;
    default: integer.llVal = value; break;
    }
    return integer;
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
    // The list's order holds whichever way the other fields sort.
    for (int ascending : {1, 0}) {
        SCOPED_TRACE(ascending);
        sort.Init(ascending, -1, -1, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0, L"7, 3", -1);
        EXPECT_EQ(0, sort.Map(7));
        EXPECT_EQ(1, sort.Map(3));
        EXPECT_EQ(-1, sort.Map(9));
        EXPECT_EQ(-1, Compare(sort, Variant(9, VT_I4), Variant(7, VT_I4), 0));
        EXPECT_EQ(-1, Compare(sort, Variant(7, VT_I4), Variant(3, VT_I4), 0));
        EXPECT_EQ(1, Compare(sort, Variant(3, VT_I4), Variant(7, VT_I4), 0));
        EXPECT_EQ(0, Compare(sort, Variant(9, VT_I4), Variant(11, VT_I4), 0));
        EXPECT_EQ(0, Compare(sort, Variant(L"7"), Variant(3, VT_I4), 0));
        EXPECT_EQ(-1, Compare(sort, Integer(VT_UI4, 7), Integer(VT_I2, 3), 0));
    }
    // An id beyond the long range fails the comparison; 64-bit and machine-sized integers are
    // refused.
    const struct {
        Variant value;
        HRESULT expected;
    } refused[] = {{Integer(VT_UI4, 0xFFFFFFFF), DISP_E_OVERFLOW},
                   {Integer(VT_I8, 7), E_INVALIDARG},
                   {Integer(VT_UINT, 7), E_INVALIDARG}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.value.vt);
        LONG result = 99;
        EXPECT_EQ(r.expected, sort.Compare(r.value, Variant(7, VT_I4), 0, 0, &result));
        EXPECT_EQ(r.expected, sort.Compare(Variant(7, VT_I4), r.value, 0, 0, &result));
    }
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

// A distance that is no number (a base value, reference point or request that is none, or a
// value that is none) goes after every number and ties with another: the same answer both ways
// round.
TEST(MosaicSortTest, DistancesThatAreNoNumberGoLastAndTie)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* says;
        std::function<void(MosaicSort&)> init;
        LONG field;
        double first, second;
        LONG expected;
    };
    // The fields: 2 the cell size, 3 the attribute, 5 and 6 the point's x and y.
    auto withBase = [](double base) {
        return [base](MosaicSort& s) { s.Init(1, -1, -1, 0, 0, 0, -1, -1, 0, 0, 3, base, -1, nullptr, -1); };
    };
    auto withRequest = [](double request) {
        return [request](MosaicSort& s) { s.Init(1, -1, 2, request, 0.1, -0.5, -1, -1, 0, 0, -1, 0, -1, nullptr, -1); };
    };
    const Case cases[] = {
        {"a base value that is none", withBase(none), 3, 1.0, 2.0, 0},
        {"an attribute that is none", withBase(0.0), 3, none, 2.0, 1},
        {"a reference point that is none",
         [&](MosaicSort& s) { s.Init(1, -1, -1, 0, 0, 0, 5, 6, none, 0, -1, 0, -1, nullptr, -1); }, 6, 1.0, 2.0, 0},
        {"a request that is none", withRequest(none), 2, 1.0, 4.0, 0},
        {"a cell size that is none", withRequest(1.0), 2, none, 4.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        MosaicSort sort;
        c.init(sort);
        Compare(sort, Variant(0.0), Variant(0.0), 5);
        EXPECT_EQ(c.expected, Compare(sort, Variant(c.first), Variant(c.second), c.field));
        Compare(sort, Variant(0.0), Variant(0.0), 5);
        EXPECT_EQ(-c.expected, Compare(sort, Variant(c.second), Variant(c.first), c.field));
    }
}

}  // namespace
