// The raster dataset enumerator before and at its setup; its walk over a container is tested
// with the sub-datasets of a raster product.
#include "interfaces/dataset.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

TEST(EnumRasterDatasetTest, EnumeratesNothingUntilGivenAContainer)
{
    auto enumerator = Create<IEnumDataset>(CLSID_EnumRasterDataset);
    ASSERT_TRUE(enumerator);
    ComPtr<IDataset> dataset;
    EXPECT_EQ(E_PENDING, enumerator->Next(dataset.Put()));
    EXPECT_FALSE(dataset);
    EXPECT_EQ(E_POINTER, enumerator->Next(nullptr));
    EXPECT_EQ(E_INVALIDARG, enumerator.As<IEnumRasterDatasetImpl>()->Init(nullptr));
}
