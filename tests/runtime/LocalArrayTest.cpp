/*
 * Checks where LocalArray<LONG, 8> puts its elements: up to eight lie within the object itself and
 * nine or more on the heap, told apart by comparing the data address with the object's own bytes.
 */
#include "runtime/LocalArray.h"

#include "tests/runtime/AllocationFailure.h"

#include <gtest/gtest.h>

#include <new>

namespace {

bool Inside(const void* address, const void* object, size_t size)
{
    auto* begin = static_cast<const char*>(object);
    return static_cast<const char*>(address) >= begin && static_cast<const char*>(address) < begin + size;
}

TEST(LocalArray, EightElementsStayInsideNineGoToTheHeap)
{
    struct Row {
        LONG count;
        bool throwing;
        bool onHeap;
    };
    for (Row row : {Row{0, true, false}, Row{8, true, false}, Row{8, false, false}, Row{9, false, true},
                    Row{9, true, true}, Row{1000, false, true}}) {
        LocalArray<LONG, 8> array(row.count, row.throwing);
        EXPECT_EQ(array.OnHeap(), row.onHeap) << row.count;
        ASSERT_NE(array.Data(), nullptr);
        EXPECT_EQ(Inside(array.Data(), &array, sizeof(array)), !row.onHeap) << row.count;
        for (LONG i = 0; i < row.count; ++i)
            array[i] = i;  // every element is writable (the sanitizer build checks the bounds)
    }
}

TEST(LocalArray, HeapShortageWithoutThrowingGivesNoData)
{
    // While heap allocation fails, nine elements without throwing leave Data() null, so a caller
    // must test it; eight need no heap and still get storage.
    ScopedNothrowArrayFailure failing;
    LocalArray<LONG, 8> quiet(9, false);
    EXPECT_EQ(quiet.Data(), nullptr);
    LocalArray<LONG, 8> inside(8, false);
    EXPECT_NE(inside.Data(), nullptr);
}

}  // namespace
