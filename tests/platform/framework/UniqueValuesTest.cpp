// The platform's set of distinct numbers: positions in the order of first addition, exact
// comparison, and its stream and XML forms.
#include "interfaces/uniquevalues.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

LONG PositionOf(IUniqueDoubleValues* set, double value)
{
    // Starts at a value that is neither a valid position nor the -1 of a missing number, so a call
    // that leaves the output unset shows up.
    LONG position = -7;
    EXPECT_EQ(S_OK, set->FindPosition(value, &position));
    return position;
}

TEST(UniqueValues, KeepsEachNumberOnceAtItsFirstPosition)
{
    auto set = Create<IUniqueDoubleValues>(CLSID_UniqueValues);
    EXPECT_EQ(S_OK, set->AddDouble(4.5));
    // Negative and positive zero compare equal, so the second is a duplicate. NaN never equals
    // itself under ==, so the set needs its own rule to recognise the second NaN.
    EXPECT_EQ(S_OK, set->AddDouble(-0.0));
    EXPECT_EQ(S_FALSE, set->AddDouble(0.0));
    EXPECT_EQ(S_OK, set->AddDouble(NAN));
    EXPECT_EQ(S_FALSE, set->AddDouble(NAN));
    // An integer goes in as the double 7 at position 3, while text is refused and adds nothing,
    // leaving a count of 4.
    EXPECT_EQ(S_OK, set.As<IUniqueValues>()->Add(Variant(7L, VT_I4)));
    EXPECT_EQ(DISP_E_TYPEMISMATCH, set.As<IUniqueValues>()->Add(Variant(L"seven")));
    LONG count = 0;
    set.As<IUniqueValues>()->get_Count(&count);
    EXPECT_EQ(4, count);
    EXPECT_EQ(0, PositionOf(set.Get(), 4.5));
    EXPECT_EQ(1, PositionOf(set.Get(), 0.0));
    EXPECT_EQ(2, PositionOf(set.Get(), NAN));
    EXPECT_EQ(3, PositionOf(set.Get(), 7));
    EXPECT_EQ(-1, PositionOf(set.Get(), 4.5000001));
    double value = 0;
    EXPECT_EQ(E_INVALIDARG, set->get_Value(4, &value));
    EXPECT_EQ(E_POINTER, set->FindPosition(1, nullptr));

    // Both persisted forms must keep the order of addition as well as the numbers, including a NaN
    // that can still be found.
    for (const auto& copy : {RoundTripAs<IUniqueDoubleValues>(set.Get()), XmlRoundTrip(set.Get()).As<IUniqueDoubleValues>()}) {
        ASSERT_TRUE(copy);
        EXPECT_EQ(3, PositionOf(copy.Get(), 7));
        EXPECT_EQ(2, PositionOf(copy.Get(), NAN));
    }
    ExpectTruncatedDataFails(set.Get());
}

}  // namespace
