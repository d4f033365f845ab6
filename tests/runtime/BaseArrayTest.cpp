/*
 * Checks how an array template sizes its buffer, moves its elements and behaves when an allocation
 * fails or the buffer is borrowed. The typed tests run once per element size and compare
 * capacities with a hand-worked table, while identifiers stored in the elements show that order
 * survives growth and removal. The plain tests use mostly LONG elements, where a new array holds
 * 16, and arm a scoped heap failure to reach the out-of-memory paths. A failed insert or reserve
 * answers 0, whereas misuse of a borrowed buffer throws a text.
 */
#include "runtime/BaseArray.h"

#include "tests/runtime/AllocationFailure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// An element of N bytes whose first bytes carry an identifier (its low byte when N is 1).
template <int N>
struct Element {
    unsigned char bytes[N];
};

template <int N>
Element<N> Make(int id)
{
    // Value-initialization zeroes the bytes after the identifier, so elements with equal
    // identifiers are equal throughout.
    Element<N> element{};
    std::memcpy(element.bytes, &id, N < 4 ? N : 4);
    return element;
}

template <int N>
int IdOf(const Element<N>& element)
{
    int id = 0;
    std::memcpy(&id, element.bytes, N < 4 ? N : 4);
    return id;
}

// The identifier as it reads back from N bytes: with N = 1, 300 becomes 300 & 255 = 44. From four
// bytes up the whole int fits, and the shift, which would be too wide for an int, is not
// evaluated.
template <int N>
int Wrapped(int id)
{
    return N < 4 ? id & ((1 << (8 * N)) - 1) : id;
}

// Removing one element from an owned array of `capacity` leaves `countAfter`; the capacity is
// then `capacityAfter`.
struct ShrinkRow {
    LONG capacity;
    LONG countAfter;
    LONG capacityAfter;
};

// What the size rules give for one element size, worked out by hand from the rules.
struct SizeRules {
    LONG constructed;           // capacity of a new array
    LONG firstBlock;            // capacity after Empty and one Insert
    // Each step is (old + 1) * 3 / 2, rounded down: 16 gives 17 * 3 / 2 = 25, then 26 * 3 / 2 =
    // 39.
    std::vector<LONG> growth;   // capacities of a new array as appends fill it
    // The rows fit n + 1 elements rounded up to whole blocks, of 64 bytes while n elements take at
    // most 1024 bytes and of 1024 bytes beyond that. For 4-byte elements, n = 256 needs 1028 bytes
    // and gets 1088, or 272 elements; n = 257 needs 1032 and gets 2048, or 512.
    std::vector<std::pair<LONG, LONG>> reserves;  // SetReserved(n, true) -> capacity
    // The rows shrink only if the free room exceeds both 1024 bytes and half the remaining count.
    // With 4-byte elements, 300 - 44 = 256 free is exactly 1024 bytes and stays, while 257 free
    // shrinks. At capacity 1000, 667 left means 333 free against 333, which stays; 666 left means
    // 334 against 333, which shrinks.
    std::vector<ShrinkRow> shrinks;
};

const SizeRules& RulesFor(int size)
{
    static const SizeRules s1{64, 64, {64, 97, 147, 222, 334},
                              {{0, 64}, {63, 64}, {64, 128}, {1024, 1088}, {1025, 2048}},
                              {{1068, 44, 1068}, {1068, 43, 64}, {1000, 0, 1000}}};
    static const SizeRules s4{16, 16, {16, 25, 39, 60, 91}, {{0, 16}, {256, 272}, {257, 512}},
                              {{300, 44, 300}, {300, 43, 48}, {1000, 667, 1000}, {1000, 666, 768}}};
    static const SizeRules s8{8, 8, {8, 13, 21, 33, 51}, {{0, 8}, {128, 136}, {129, 256}},
                              {{172, 44, 172}, {172, 43, 48}, {1000, 667, 1000}, {1000, 666, 768}}};
    // Twelve does not divide 64, so the two first capacities differ: 5 elements (60 bytes) on
    // construction, 6 (72 bytes) on the first insert after Empty.
    static const SizeRules s12{5, 6, {5, 9, 15, 24, 37}, {{0, 5}, {85, 90}, {86, 170}},
                               {{129, 44, 129}, {129, 43, 48}, {1000, 667, 1000}, {1000, 666, 682}}};
    static const SizeRules s16{4, 4, {4, 7, 12, 19, 30}, {{0, 4}, {64, 68}, {65, 128}},
                               {{108, 44, 108}, {108, 43, 44}, {1000, 667, 1000}, {1000, 666, 704}}};
    static const SizeRules s32{2, 2, {2, 4, 7, 12, 19}, {{0, 2}, {32, 34}, {33, 64}},
                               {{76, 44, 76}, {76, 43, 64}, {1000, 667, 1000}, {1000, 666, 672}}};
    // A size without its own case gets the 32-byte rules, so a new entry in ElementTypes needs a
    // table and a case here.
    switch (size) {
    case 1: return s1;
    case 4: return s4;
    case 8: return s8;
    case 12: return s12;
    case 16: return s16;
    default: return s32;
    }
}

template <class E>
class BaseArraySizes : public testing::Test {};
using ElementTypes = testing::Types<Element<1>, Element<4>, Element<8>, Element<12>, Element<16>, Element<32>>;
TYPED_TEST_SUITE(BaseArraySizes, ElementTypes);

// The assertions leave only this helper when they fail; the calling test goes on.
template <int N>
void ExpectIds(const BaseArray<Element<N>>& array, int first, int count)
{
    ASSERT_EQ(array.Count(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(IdOf(array[i]), Wrapped<N>(first + i)) << "element " << i;
}

TYPED_TEST(BaseArraySizes, AppendsGrowByHalfFromOneBlockAndKeepOrder)
{
    constexpr int N = sizeof(TypeParam);
    const SizeRules& rules = RulesFor(N);
    BaseArray<TypeParam> array;
    std::vector<LONG> capacities{array.Capacity()};
    // Stops as soon as the last listed capacity appears. For 4-byte elements that is the 61st
    // append, which finds 60 slots full and moves to 91.
    for (int id = 0; capacities.size() < rules.growth.size(); ++id) {
        ASSERT_EQ(array.Insert(Make<N>(id), -1), 1);
        if (array.Capacity() != capacities.back())
            capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, rules.growth);
    EXPECT_EQ(rules.growth.front(), rules.constructed);
    ExpectIds<N>(array, 0, array.Count());

    array.Empty();
    EXPECT_EQ(array.Capacity(), 0);
    ASSERT_EQ(array.Insert(Make<N>(7), -1), 1);
    EXPECT_EQ(array.Capacity(), rules.firstBlock);
}

TYPED_TEST(BaseArraySizes, SetReservedHoldsOneMoreThanAsked)
{
    constexpr int N = sizeof(TypeParam);
    BaseArray<TypeParam> array;
    for (auto [n, capacity] : RulesFor(N).reserves) {
        ASSERT_EQ(array.SetReserved(n, true), 1);
        EXPECT_EQ(array.Capacity(), capacity) << "n = " << n;
        EXPECT_EQ(array.Count(), 0);
    }
}

TYPED_TEST(BaseArraySizes, RemoveShrinksOnlyWithMuchRoomFree)
{
    constexpr int N = sizeof(TypeParam);
    for (const ShrinkRow& row : RulesFor(N).shrinks) {
        BaseArray<TypeParam> array;
        // The array is told below that it owns this buffer and will replace or free it, so it has
        // to come from the process heap.
        auto* buffer = static_cast<TypeParam*>(HeapAlloc(GetProcessHeap(), 0, size_t(row.capacity) * N));
        for (int i = 0; i <= row.countAfter; ++i)
            buffer[i] = Make<N>(i);
        // One element more than the row's count goes in, so that the single Remove lands exactly
        // on the limit under test. Identifier 0 is the one removed, hence the check from 1.
        array.Attach(buffer, row.capacity, row.countAfter + 1, true);
        array.Remove(0);
        EXPECT_EQ(array.Capacity(), row.capacityAfter)
            << "capacity " << row.capacity << ", " << row.countAfter << " left";
        ExpectIds<N>(array, 1, row.countAfter);
    }
}

TEST(BaseArray, InsertPlacesTheValue)
{
    struct Row {
        const char* description;
        std::vector<int> before;
        LONG index;
        std::vector<int> after;
    };
    // In the last row 16 values fill the first block, so the insert must move to a larger buffer
    // and open the gap at index 4 as well.
    const Row rows[] = {
        {"index 0 shifts everything up", {1, 2, 3}, 0, {9, 1, 2, 3}},
        {"index in the middle", {1, 2, 3}, 2, {1, 2, 9, 3}},
        {"index = count appends", {1, 2, 3}, 3, {1, 2, 3, 9}},
        {"a negative index appends", {1, 2, 3}, -1, {1, 2, 3, 9}},
        {"an index past the count appends", {1, 2, 3}, 7, {1, 2, 3, 9}},
        {"an empty array takes index 5 as slot 0", {}, 5, {9}},
        {"the insert that grows puts the value at its index", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         4, {1, 2, 3, 4, 9, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Row& row : rows) {
        BaseArray<LONG> array;
        for (int value : row.before)
            array.Insert(value, -1);
        ASSERT_EQ(array.Insert(9, row.index), 1) << row.description;
        std::vector<int> after(array.Buffer(), array.Buffer() + array.Count());
        EXPECT_EQ(after, row.after) << row.description;
    }
}

TEST(BaseArray, FailedAllocationLeavesTheArrayAsItWas)
{
    BaseArray<LONG> full;
    for (LONG i = 0; i < 16; ++i)
        full.Insert(i, -1);
    // Without a full buffer the insert below would not need to allocate, and the armed failure
    // would go unnoticed.
    ASSERT_EQ(full.Count(), full.Capacity());
    BaseArray<LONG> empty;
    empty.Empty();
    {
        ScopedHeapFailure failing;
        EXPECT_EQ(full.Insert(99, 0), 0);
        EXPECT_EQ(empty.Insert(99, 0), 0);
        EXPECT_EQ(empty.SetReserved(10, true), 0);
        // A new array allocates its first block at once, and a constructor has no result to
        // return, so here the failure arrives as an exception.
        EXPECT_THROW(BaseArray<LONG>(), std::bad_alloc);
    }
    EXPECT_EQ(full.Capacity(), 16);
    for (LONG i = 0; i < 16; ++i)
        EXPECT_EQ(full[i], i);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.Buffer(), nullptr);
}

TEST(BaseArray, FailedShrinkKeepsTheLargerBuffer)
{
    BaseArray<LONG> array;
    // 1000 elements take 4000 bytes, rounded up to 4096, which gives the capacity of 1024 checked
    // at the end.
    ASSERT_EQ(array.SetReserved(999, true), 1);
    for (LONG i = 0; i < 668; ++i)
        array.Insert(i, -1);
    ScopedHeapFailure failing;
    // 667 left means 357 free, above both 333 and 256 (1024 bytes), so each of the two removals
    // calls for a smaller buffer. The refusal must not undo the removal itself.
    array.Remove(0);
    array.Remove(0);
    EXPECT_EQ(array.Capacity(), 1024);
    EXPECT_EQ(array.Count(), 666);
    EXPECT_EQ(array[0], 2);
}

// Catches only thrown string literals; an exception of another type passes through to the test
// framework.
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

TEST(BaseArray, BorrowedBufferIsNeverGrownOrFreed)
{
    LONG storage[3] = {};  // on the stack: freeing or growing it would be caught
    BaseArray<LONG> array;
    array.Attach(storage, 3, 0, false);
    for (LONG value : {1, 2, 3})
        ASSERT_EQ(array.Insert(value, -1), 1);
    // The throw must come before elements are shifted, or storage[0] would no longer be 1.
    EXPECT_EQ(ThrownText([&] { array.Insert(4, 0); }), "You do not own the buffer!");
    EXPECT_EQ(array.Count(), 3);
    EXPECT_EQ(storage[0], 1);

    array.Remove(0);  // no shrinking of a borrowed buffer
    EXPECT_EQ(array.Buffer(), storage);
    EXPECT_EQ(storage[0], 2);

    // With no capacity at all the insert fails on a different check, and so with a different text,
    // than a full borrowed buffer.
    array.Attach(storage, 0, 0, false);
    EXPECT_EQ(ThrownText([&] { array.Insert(4, 0); }), "Reserved is less than elements");
    EXPECT_EQ(array.Count(), 0);

    array.Attach(storage, 3, 2, false);
    // Three slots would be enough for 2 and nothing is forced, yet the array still switches to
    // memory of its own.
    ASSERT_EQ(array.SetReserved(2, false), 1);  // a borrowed buffer is replaced by an owned one
    EXPECT_TRUE(array.OwnsBuffer());
    EXPECT_NE(array.Buffer(), storage);

    array.Attach(storage, 3, 2, false);
    // Empty also ends the borrowing, which is why the next insert may allocate a first block
    // instead of throwing.
    array.Empty();
    EXPECT_TRUE(array.OwnsBuffer());
    EXPECT_EQ(array.Buffer(), nullptr);
    ASSERT_EQ(array.Insert(5, -1), 1);
    EXPECT_EQ(array.Capacity(), 16);
}

TEST(BaseArray, SetReservedKeepsALargeEnoughBufferUnlessForced)
{
    BaseArray<unsigned char> bytes;
    ASSERT_EQ(bytes.SetReserved(64, true), 1);
    ASSERT_EQ(bytes.Capacity(), 128);
    bytes.Insert('a', -1);
    unsigned char* kept = bytes.Buffer();

    // Keeping the buffer does not keep the contents: the count drops to 0 either way.
    ASSERT_EQ(bytes.SetReserved(100, false), 1);
    EXPECT_EQ(bytes.Buffer(), kept);
    EXPECT_EQ(bytes.Capacity(), 128);
    EXPECT_EQ(bytes.Count(), 0);

    // 101 bytes round up to 128 again. The address is not compared, since a new block may land
    // where the old one was.
    ASSERT_EQ(bytes.SetReserved(100, true), 1);
    EXPECT_EQ(bytes.Capacity(), 128);
    EXPECT_EQ(bytes.Count(), 0);

    ASSERT_EQ(bytes.SetReserved(200, false), 1);
    EXPECT_EQ(bytes.Capacity(), 256);
}

TEST(BaseArray, CopyHasItsOwnBufferOfTheSameShape)
{
    BaseArray<LONG> original;
    for (LONG i = 0; i < 20; ++i)
        original.Insert(i, -1);
    // Twenty appends have grown the original from 16 to 25, and the copy takes over that capacity
    // rather than one fitted to 20.
    BaseArray<LONG> copy(original);
    EXPECT_EQ(copy.Count(), 20);
    EXPECT_EQ(copy.Capacity(), original.Capacity());
    EXPECT_NE(copy.Buffer(), original.Buffer());
    copy[0] = 42;
    EXPECT_EQ(original[0], 0);

    BaseArray<LONG> none;
    none.Empty();
    // A copy of an emptied array has no buffer either, unlike a newly constructed array, which
    // starts with a block.
    BaseArray<LONG> noneCopy(none);
    EXPECT_EQ(noneCopy.Buffer(), nullptr);
    EXPECT_EQ(noneCopy.Capacity(), 0);
}

}  // namespace
