// The platform's object memoizer: keys, least-recently-used eviction and the references it holds.
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// What the memoizer answers for key: S_OK with the object, or S_FALSE with NULL.
IUnknown* Found(IObjectMemoizer* memoizer, const VARIANT& key)
{
    // A null answer means the key is unknown, because Store refuses null objects and so no entry
    // can hold one.
    ComPtr<IUnknown> found;
    const HRESULT hr = memoizer->Lookup(key, found.Put());
    EXPECT_EQ(hr, found ? S_OK : S_FALSE);
    return found.Get();  // the test's objects outlive the memoizer's reference
}

// Text and numeric keys live apart, so "1" and 1 are two entries, while numbers compare by value:
// 1.0 finds what was stored under the VT_I4 key 1.
TEST(ObjectMemoizer, TextAndNumberKeysNeverMatchEachOtherAndNumbersMatchAcrossTypes)
{
    auto memoizer = Create<IObjectMemoizer>(CLSID_ObjectMemoizer);
    CountedObject text, number;
    ASSERT_EQ(memoizer->Store(Variant(L"1"), &text), S_OK);
    ASSERT_EQ(memoizer->Store(Variant(1, VT_I4), &number), S_OK);

    EXPECT_EQ(Found(memoizer.Get(), Variant(L"1")), &text);
    EXPECT_EQ(Found(memoizer.Get(), Variant(1.0)), &number);
    // Text is compared as text, so "01" doesn't match "1" although both would read as the same
    // number.
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"01")), nullptr);
    EXPECT_EQ(Found(memoizer.Get(), Variant(2, VT_I4)), nullptr);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"C:\\data")), nullptr);

    CountedObject replacement;
    // Stores under 1.0 over the entry made with VT_I4 1. It replaces that entry rather than adding
    // a third, so the count below stays at 2.
    ASSERT_EQ(memoizer->Store(Variant(1.0), &replacement), S_OK);
    EXPECT_EQ(Found(memoizer.Get(), Variant(1, VT_I4)), &replacement);
    EXPECT_EQ(number.references, 1) << "the replaced object is released";
    LONG count = 0;
    memoizer->get_Count(&count);
    EXPECT_EQ(count, 2);
}

TEST(ObjectMemoizer, RefusesBadKeysValuesAndCapacities)
{
    auto memoizer = Create<IObjectMemoizer>(CLSID_ObjectMemoizer);
    CountedObject object;
    // Empty, null and object variants can't be keys, and Lookup must refuse them with an error
    // instead of reporting a plain miss.
    for (const Variant& key : {Variant(), Variant(0, VT_NULL), Variant(static_cast<IUnknown*>(&object))}) {
        EXPECT_EQ(memoizer->Store(key, &object), E_INVALIDARG) << key.vt;
        ComPtr<IUnknown> found;
        EXPECT_EQ(memoizer->Lookup(key, found.Put()), E_INVALIDARG) << key.vt;
    }
    EXPECT_EQ(memoizer->Store(Variant(L"k"), nullptr), E_INVALIDARG);
    EXPECT_EQ(memoizer->Lookup(Variant(L"k"), nullptr), E_POINTER);
    EXPECT_EQ(memoizer->put_Capacity(0), E_INVALIDARG);
    EXPECT_EQ(memoizer->get_Capacity(nullptr), E_POINTER);
    // Neither the refused Store calls nor the key variant that held the object may leave a
    // reference behind.
    EXPECT_EQ(object.references, 1);
}

// With room for two, a and b are stored and a is looked up, so b is the oldest when c arrives and
// is the one dropped. A lookup counts as a use, which makes the order of the Found calls part of
// the test.
TEST(ObjectMemoizer, DropsTheLeastRecentlyUsedBeyondItsCapacityAndReleasesWhatGoes)
{
    auto memoizer = Create<IObjectMemoizer>(CLSID_ObjectMemoizer);
    CountedObject a, b, c;
    ASSERT_EQ(memoizer->put_Capacity(2), S_OK);
    memoizer->Store(Variant(L"a"), &a);
    memoizer->Store(Variant(L"b"), &b);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"a")), &a);  // a becomes the most recent
    memoizer->Store(Variant(L"c"), &c);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"b")), nullptr);
    EXPECT_EQ(b.references, 1);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"a")), &a);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"c")), &c);

    // Lowering the capacity evicts at once, without waiting for the next Store. The lookups just
    // above touched a before c, so c is the one kept.
    ASSERT_EQ(memoizer->put_Capacity(1), S_OK);  // a is now the least recent
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"a")), nullptr);
    EXPECT_EQ(a.references, 1);
    LONG capacity = 0;
    memoizer->get_Capacity(&capacity);
    EXPECT_EQ(capacity, 1);

    ASSERT_EQ(memoizer->Clear(), S_OK);
    EXPECT_EQ(c.references, 1);
    EXPECT_EQ(Found(memoizer.Get(), Variant(L"c")), nullptr);
}

TEST(ObjectMemoizer, OneMemoizerSharedByThreadsKeepsEveryEntry)
{
    auto memoizer = Create<IObjectMemoizer>(CLSID_ObjectMemoizer);
    constexpr int c_threads = 8, c_keysPerThread = 50;
    // Room for exactly 8 * 50 = 400 entries; with any less, evictions would make the lookups and
    // the final count fail.
    ASSERT_EQ(memoizer->put_Capacity(c_threads * c_keysPerThread), S_OK);
    // Sized once and never grown, because the memoizer holds pointers to the elements and they
    // must not move.
    std::vector<CountedObject> objects(c_threads * c_keysPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < c_keysPerThread; ++k) {
                // Gives each thread its own range of keys: thread 2 with k = 10 uses 110. A wrong
                // answer therefore can't come from another thread storing under the same key.
                const int index = t * c_keysPerThread + k;
                memoizer->Store(Variant(index, VT_I4), &objects[static_cast<size_t>(index)]);
                ComPtr<IUnknown> found;
                memoizer->Lookup(Variant(index, VT_I4), found.Put());
                EXPECT_EQ(found.Get(), &objects[static_cast<size_t>(index)]);
            }
        });
    // All threads must end before the count is read, and before the locals they captured by
    // reference go away.
    for (std::thread& thread : threads)
        thread.join();
    LONG count = 0;
    memoizer->get_Count(&count);
    EXPECT_EQ(count, c_threads * c_keysPerThread);
    // Releases the memoizer's references so that each object should be back at 1; a higher number
    // would mean a count lost between threads.
    memoizer->Clear();
    for (const CountedObject& object : objects)
        EXPECT_EQ(object.references, 1);
}

}  // namespace
