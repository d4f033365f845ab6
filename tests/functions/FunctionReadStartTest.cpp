// How a function's Read starts, made by its CLSID and never bound: a missing corner, block or
// needed raster gets one answer across the library (E_INVALIDARG), or the one the function's own
// rule names; a complete call to an unbound function gets the answer for not being bound.
#include "interfaces/function.h"
#include "runtime/ClassIds.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ReadStartRow {
    const char* name;
    const CLSID& clsid;
    HRESULT missing;
};

const ReadStartRow c_rows[] = {
    // No rule of their own: the library's one answer.
    {"Mosaic", CLSID_MosaicFunction, E_INVALIDARG},
    {"MergeRasters", CLSID_MergeRastersFunction, E_INVALIDARG},
    {"Clip", CLSID_ClipFunction, E_INVALIDARG},
    {"Mask", CLSID_MaskFunction, E_INVALIDARG},
    {"Footprint", CLSID_FootprintFunction, E_INVALIDARG},
    {"ExcludedArea", CLSID_ExcludedAreaFunction, E_INVALIDARG},
    {"NDVI", CLSID_NDVIFunction, E_INVALIDARG},
    {"Slope", CLSID_SlopeFunction, E_INVALIDARG},
    {"Convolution", CLSID_ConvolutionFunction, E_INVALIDARG},
    {"ColormapToRGB", CLSID_ColormapToRGBFunction, E_INVALIDARG},
    // Their own rules name E_POINTER.
    {"TransposeBits", CLSID_TransposeBitsFunction, E_POINTER},
    {"ArgStatistics", CLSID_ArgStatisticsFunction, E_POINTER},
    {"Classify", CLSID_ClassifyFunction, E_POINTER},
    {"RegionGrow", CLSID_RegionGrowFunction, E_POINTER},
    {"SegmentToIndex", CLSID_SegmentToIndexFunction, E_POINTER},
    {"RasterizeFeatureClass", CLSID_RasterizeFeatureClassFunction, E_POINTER},
    {"Downsample", CLSID_DownsampleFunction, E_POINTER},
};

class FunctionReadStart : public testing::TestWithParam<ReadStartRow> {};

}  // namespace

TEST_P(FunctionReadStart, AMissingCornerOrBlockGetsItsOneAnswer)
{
    auto function = Create<IRasterFunction>(GetParam().clsid);
    ASSERT_TRUE(function);
    auto corner = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR).As<IPixelBlock>();
    EXPECT_EQ(GetParam().missing, function->Read(nullptr, nullptr, block.Get()));
    EXPECT_EQ(GetParam().missing, function->Read(corner.Get(), nullptr, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Functions, FunctionReadStart, testing::ValuesIn(c_rows),
                         [](const testing::TestParamInfo<ReadStartRow>& info) { return info.param.name; });

TEST(FunctionReadStartUnbound, ACompleteReadOfAnUnboundFunctionAnswersThatItIsNotBound)
{
    auto corner = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR).As<IPixelBlock>();
    for (const CLSID* clsid : {&CLSID_SelectionFunction, &CLSID_RemapFunction, &CLSID_NDVIFunction,
                               &CLSID_BandArithmeticFunction, &CLSID_ThresholdFunction}) {
        auto function = Create<IRasterFunction>(*clsid);
        ASSERT_TRUE(function);
        EXPECT_EQ(E_PENDING, function->Read(corner.Get(), nullptr, block.Get()));
    }
}
