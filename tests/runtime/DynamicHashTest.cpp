/*
 * Pins down the hash table for double keys: its hash values, its growth steps and what a failed
 * growth leaves behind. Lookups need the same hash and an equal key, which decides how zeros and
 * NaN behave. Growth moves entries to new buckets, so several tests look up earlier keys again
 * afterwards.
 */
#include "runtime/DynamicHash.h"

#include "tests/runtime/AllocationFailure.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Table = toviSystem::DynamicHash<double, double>;

double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(DynamicHash, HashFoldsTheKeyBits)
{
    struct Row {
        double key;
        std::uint32_t hash;
    };
    // The halves of 1.0 add up to 0x3FF00000. Adding that shifted right by 16 gives 0x3FF03FF0,
    // and adding this shifted right by 8 gives 0x4030302F.
    const Row rows[] = {
        {1.0, 0x4030302Fu},
        {0.0, 0u},
        {-0.0, 0x80808080u},
        {FromBits(0x0000000100000002), 3u},  // the halves add up to 3
        {FromBits(0x0000000200000001), 3u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Table::Hash(row.key), row.hash) << row.key;
}

TEST(DynamicHash, GrowsThroughThePrimesAtTwoThirdsFull)
{
    // Two thirds of 3, 7 and 11, rounded down, are 2, 4 and 7 entries, so the insert after each of
    // these grows the table.
    Table table;
    EXPECT_EQ(table.BucketCount(), 3);
    // Bucket count after each insert: the 3rd, 5th and 8th inserts grow the table.
    const LONG expected[] = {3, 3, 7, 7, 11, 11, 11, 23};
    for (int i = 0; i < 8; ++i) {
        table.Insert(i + 1.0, 10.0 * (i + 1));
        EXPECT_EQ(table.BucketCount(), expected[i]) << "after insert " << i + 1;
        for (int j = 0; j <= i; ++j) {
            double value = 0;
            ASSERT_TRUE(table.Lookup(j + 1.0, value)) << "key " << j + 1 << " after insert " << i + 1;
            EXPECT_EQ(value, 10.0 * (j + 1));
        }
    }
    EXPECT_EQ(table.Count(), 8);
}

TEST(DynamicHash, InsertingAKeyAgainReplacesItsValue)
{
    Table table;
    table.Insert(2.5, 1.0);
    table.Insert(2.5, 7.0);
    double value = 0;
    ASSERT_TRUE(table.Lookup(2.5, value));
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(table.Count(), 1);
}

TEST(DynamicHash, KeysMatchByValueWithinTheirHash)
{
    Table table;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    table.Insert(0.0, 1.0);
    table.Insert(nan, 2.0);
    // Stays -1 through the failed lookups, which must not write to the out value.
    double value = -1;
    EXPECT_FALSE(table.Lookup(-0.0, value)) << "-0.0 has another hash than 0.0";
    EXPECT_FALSE(table.Lookup(nan, value)) << "NaN equals nothing";
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(table.Lookup(0.0, value));
}

TEST(DynamicHash, KeysSharingAHashStayApartThroughGrowth)
{
    // Bit patterns whose halves add up to the same sum share one hash.
    std::vector<double> keys;
    // The high half is 0x40000000 minus the low half, so each sum is 0x40000000 while the 36 keys
    // differ.
    for (std::uint64_t low = 1; low <= 36; ++low)
        keys.push_back(FromBits(((0x40000000 - low) << 32) | low));
    ASSERT_EQ(Table::Hash(keys.front()), Table::Hash(keys.back()));
    Table table;
    for (size_t i = 0; i < keys.size(); ++i)
        table.Insert(keys[i], double(i));
    // Replaces one value inside the shared hash; the count must stay at 36.
    table.Insert(keys[3], -3.0);
    ASSERT_EQ(table.Count(), LONG(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        double value = 0;
        ASSERT_TRUE(table.Lookup(keys[i], value)) << i;
        EXPECT_EQ(value, i == 3 ? -3.0 : double(i));
    }
}

TEST(DynamicHash, ManyKeysAreAllFound)
{
    // Steps of 0.25 are exact in binary, so the lookups compute the same key bits as the inserts.
    // The key 0.1 is no such multiple and must be missing.
    Table table;
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        table.Insert(i * 0.25 - 1000.0, i);
    EXPECT_EQ(table.Count(), count);
    EXPECT_EQ(table.BucketCount(), 49157);  // 24571 buckets hold at most 16388 entries
    for (int i = 0; i < count; ++i) {
        double value = -1;
        ASSERT_TRUE(table.Lookup(i * 0.25 - 1000.0, value)) << i;
        ASSERT_EQ(value, i);
    }
    double value;
    EXPECT_FALSE(table.Lookup(0.1, value));
}

TEST(DynamicHash, ClearKeepsTheBuckets)
{
    Table table;
    for (int i = 0; i < 5; ++i)
        table.Insert(i, i);
    // The fifth insert grew the table to 11 buckets, and these remain for reuse.
    table.Clear();
    EXPECT_EQ(table.BucketCount(), 11);
    EXPECT_EQ(table.Count(), 0);
    double value;
    EXPECT_FALSE(table.Lookup(1.0, value));
    table.Insert(1.0, 4.0);
    EXPECT_TRUE(table.Lookup(1.0, value));
    EXPECT_EQ(value, 4.0);
}

TEST(DynamicHash, FailedGrowthLeavesAnEmptyTableThatRefusesInserts)
{
    Table table;
    table.Insert(1.0, 1.0);
    table.Insert(2.0, 2.0);
    {
        // Two entries fill three buckets to the limit, so this third insert has to allocate and
        // fails. The entries already stored are lost with it.
        ScopedNothrowArrayFailure failing;
        table.Insert(3.0, 3.0);
    }
    EXPECT_EQ(table.BucketCount(), 0);
    EXPECT_EQ(table.Count(), 0);
    double value;
    for (double key : {1.0, 2.0, 3.0})
        EXPECT_FALSE(table.Lookup(key, value)) << key;
    // Allocation works again here, yet a table without buckets stays unusable.
    table.Insert(4.0, 4.0);
    EXPECT_FALSE(table.Lookup(4.0, value));
    EXPECT_EQ(table.Count(), 0);
    // Clearing must also cope with having no buckets.
    table.Clear();
}

}  // namespace
