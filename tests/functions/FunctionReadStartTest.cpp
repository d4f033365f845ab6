// How a function's Read starts, made by its CLSID and never bound: a missing corner, block or
// needed raster gets one answer across the library (E_INVALIDARG), or the one the function's own
// rule names; a complete call to an unbound function gets the answer for not being bound. Every
// function of the class table is asked.
#include "interfaces/function.h"
#include "runtime/ClassIds.h"
#include "tests/functions/ClassTable.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The functions whose own rule answers a missing corner or block otherwise.
struct OwnMissingAnswer {
    const CLSID& clsid;
    HRESULT missing;
};

const OwnMissingAnswer c_ownMissingAnswers[] = {
    {CLSID_TransposeBitsFunction, E_POINTER},
    {CLSID_ArgStatisticsFunction, E_POINTER},
    {CLSID_ClassifyFunction, E_POINTER},
    {CLSID_RegionGrowFunction, E_POINTER},
    {CLSID_SegmentToIndexFunction, E_POINTER},
    {CLSID_RasterizeFeatureClassFunction, E_POINTER},
    {CLSID_DownsampleFunction, E_POINTER},
    {CLSID_RemoveHazeFunction, E_POINTER},
    {CLSID_PanSharpenGramSchmidtFunction, E_POINTER},
    {CLSID_SegmentMeanShiftFunction, E_POINTER},
    // A template or a collection without a function to hand the read to is not bound, whatever
    // the call holds.
    {CLSID_RasterFunctionTemplate, E_PENDING},
    {CLSID_RasterFunctionCollection, E_PENDING},
    // The calculator function answers that it is not bound before it looks at the call.
    {CLSID_RasterCalculatorFunction, E_PENDING},
};

HRESULT MissingAnswerOf(const CLSID& clsid)
{
    for (const OwnMissingAnswer& own : c_ownMissingAnswers)
        if (own.clsid == clsid)
            return own.missing;
    return E_INVALIDARG;
}

}  // namespace

TEST_P(ClassTable, AsAFunctionAMissingCornerOrBlockGetsItsOneAnswer)
{
    auto function = QueryTo<IRasterFunction>(Create<IUnknown>(GetParam().clsid).Get());
    if (!function)
        return;
    const HRESULT missing = MissingAnswerOf(GetParam().clsid);
    auto corner = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR).As<IPixelBlock>();
    EXPECT_EQ(missing, function->Read(nullptr, nullptr, block.Get()));
    EXPECT_EQ(missing, function->Read(corner.Get(), nullptr, nullptr));
}

TEST(FunctionReadStartUnbound, ACompleteReadOfAnUnboundFunctionAnswersThatItIsNotBound)
{
    auto corner = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR).As<IPixelBlock>();
    for (const CLSID* clsid : {&CLSID_SelectionFunction, &CLSID_RemapFunction, &CLSID_NDVIFunction,
                               &CLSID_BandArithmeticFunction, &CLSID_ThresholdFunction,
                               &CLSID_RasterCalculatorFunction}) {
        auto function = Create<IRasterFunction>(*clsid);
        ASSERT_TRUE(function);
        EXPECT_EQ(E_PENDING, function->Read(corner.Get(), nullptr, block.Get()));
    }
}
