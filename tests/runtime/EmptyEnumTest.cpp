/*
 * Checks an enumerator template that has no items to deliver: Next reports the end and clears its
 * out pointer, and Reset changes nothing about that. The object comes from a static Create and is
 * held by the caller's single reference.
 */
#include "runtime/EmptyEnum.h"

#include <gtest/gtest.h>

TOVI_DECLARE_IID(ITestItem, "0E6B52A4-8C1D-4A7E-9F30-2B5D7C8E9A01")
TOVI_DECLARE_IID(IEnumTestItem, "0E6B52A4-8C1D-4A7E-9F30-2B5D7C8E9A02")

struct ITestItem : IUnknown {
    using InterfaceBase = IUnknown;
};

struct IEnumTestItem : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT Next(ITestItem** item) = 0;
    virtual HRESULT Reset() = 0;
};

namespace {

using EmptyTestEnum = EmptyEnum<IEnumTestItem, ITestItem, IID_IEnumTestItem>;

TEST(EmptyEnum, NextNeverDeliversAnItem)
{
    IEnumTestItem* created = nullptr;
    ASSERT_EQ(EmptyTestEnum::Create(&created), S_OK);
    // Adopt takes over the reference from Create, so the count below reads 1.
    auto items = ComPtr<IEnumTestItem>::Adopt(created);
    EXPECT_EQ(static_cast<EmptyTestEnum*>(created)->GetReferenceCount(), 1);
    EXPECT_STREQ(static_cast<EmptyTestEnum*>(created)->GetClassNameW(), L"ENUM_INTERFACE");

    // The second round shows that Reset succeeds without making an item appear.
    for (int round = 0; round < 2; ++round) {
        // A non-null marker, so that the null check proves Next wrote to it.
        ITestItem* item = reinterpret_cast<ITestItem*>(1);
        EXPECT_EQ(items->Next(&item), S_FALSE);
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(items->Reset(), S_OK);
    }
    EXPECT_EQ(items->Next(nullptr), E_POINTER);
    EXPECT_EQ(EmptyTestEnum::Create(nullptr), E_POINTER);
}

TEST(EmptyEnum, AnswersItsEnumeratorInterfaceOnly)
{
    IEnumTestItem* created = nullptr;
    ASSERT_EQ(EmptyTestEnum::Create(&created), S_OK);
    auto items = ComPtr<IEnumTestItem>::Adopt(created);
    EXPECT_EQ(items.As<IEnumTestItem>().Get(), created);
    EXPECT_TRUE(items.As<IUnknown>());
    // The item type is only a template argument; the enumerator does not answer its interface.
    EXPECT_FALSE(items.As<ITestItem>());
}

}  // namespace
