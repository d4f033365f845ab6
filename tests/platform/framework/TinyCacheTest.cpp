// The tiny cache: entries by object ID, the least recently used going first past its size.
#include "interfaces/values.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

namespace {

TEST(TinyCacheTest, KeepsItsSizeOfEntriesDroppingTheLeastRecentlyUsed)
{
    auto cache = Create<ICache>(CLSID_TinyCache);
    LONG size = 0;
    ASSERT_EQ(S_OK, cache->get_Size(&size));
    EXPECT_EQ(8, size);
    // IDs 1 to 8 use the object of the same index; objects[0] is kept for ID 9.
    CountedObject objects[9];
    for (LONG id = 1; id <= 8; ++id)
        ASSERT_EQ(S_OK, cache->Add(id, &objects[id]));
    ComPtr<IUnknown> entry;
    ASSERT_EQ(S_OK, cache->Lookup(1, entry.Put()));  // 1 is now the most recently used
    EXPECT_EQ(&objects[1], entry.Get());
    // After the lookup of 1 the order of use, oldest first, is 2, 3 up to 8, then 1. The ninth
    // entry therefore pushes out 2, not 1.
    ASSERT_EQ(S_OK, cache->Add(9, &objects[0]));
    EXPECT_EQ(S_FALSE, cache->Lookup(2, entry.Put()));
    EXPECT_FALSE(entry);
    EXPECT_EQ(S_OK, cache->Lookup(1, entry.Put()));
    EXPECT_EQ(S_OK, cache->EndRead());
    EXPECT_EQ(S_OK, cache->Lookup(9, entry.Put()));

    EXPECT_EQ(E_INVALIDARG, cache->Add(10, nullptr));
    EXPECT_EQ(E_INVALIDARG, cache->put_Size(0));
    ASSERT_EQ(S_OK, cache->Empty());
    EXPECT_EQ(S_FALSE, cache->Lookup(9, entry.Put()));
    entry.Reset();
    // A count of 1 is the test's own reference. Anything higher would mean that the cache kept a
    // reference after eviction or after Empty.
    for (const CountedObject& object : objects)
        EXPECT_EQ(1, object.references);
}

}  // namespace
