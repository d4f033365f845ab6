/*
 * Checks that SafeArray holds the array of a VARIANT, given directly or by reference, locked for
 * its lifetime without copying or owning it. A VARIANT with no array gives a holder with a null
 * array and a count of zero.
 */
#include "runtime/SafeArray.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeArray, HoldsTheArrayLockedWhileItLives)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 5);
    ASSERT_NE(array, nullptr);
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = VT_ARRAY | VT_I4;
    direct.parray = array;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    byReference.pparray = &array;

    for (const VARIANT* value : {&direct, &byReference}) {
        {
            SafeArray holder(*value);
            EXPECT_EQ(holder.Array(), array);
            EXPECT_EQ(holder.Count(), 5);
            void* data = nullptr;
            ASSERT_EQ(holder.AccessData(&data), S_OK);
            static_cast<LONG*>(data)[4] = 42;
            EXPECT_EQ(holder.UnaccessData(), S_OK);
            // UnaccessData has already undone the lock of AccessData, so the refusal comes from
            // the holder's own lock. The SafeArrayDestroy after the loop succeeds because both
            // holders have released theirs.
            EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
        }
        LONG index = 4;
        LONG element = 0;
        ASSERT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
        EXPECT_EQ(element, 42);
    }
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, ValueWithoutAnArrayGivesAnEmptyHolder)
{
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 3;
    VARIANT noArray;
    VariantInit(&noArray);
    noArray.vt = VT_ARRAY | VT_I4;
    noArray.parray = nullptr;
    VARIANT noTarget;
    VariantInit(&noTarget);
    noTarget.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    noTarget.pparray = nullptr;
    // These are a plain number, a null array and a null pointer to an array.
    for (const VARIANT* value : {&number, &noArray, &noTarget}) {
        SafeArray holder(*value);
        EXPECT_EQ(holder.Array(), nullptr);
        EXPECT_EQ(holder.Count(), 0);
    }
}

}  // namespace
