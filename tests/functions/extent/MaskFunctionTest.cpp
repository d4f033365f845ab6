// The mask and footprint functions through the function raster dataset, on one-row inputs whose
// pixels each show one rule.
#include "interfaces/extent.h"
#include "interfaces/values.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/support/DebugLines.h"
#include "tests/functions/extent/OneRowRasters.h"
#include "tests/functions/extent/ValueArrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace extent_test;

// Reads the whole dataset into one list of pixel values per band, in band order, with NoData
// pixels as NaN, which is the form ExpectValues compares. A failure to create the raster is
// recorded with EXPECT_EQ because the ASSERT macros return without a value and so cannot be used
// in a function that returns one.
std::vector<std::vector<double>> ReadAll(IFunctionRasterDataset2* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
    std::vector<std::vector<double>> planes;
    for (const Plane& plane : ReadRaster(raster.Get(), 4))
        planes.push_back(plane.values);
    return planes;
}

// Compares two rows of pixels exactly, without tolerance. NaN needs its own branch because it is
// unequal even to itself, so a plain EXPECT_EQ would fail on pixels that are rightly NoData.
void ExpectValues(const std::vector<double>& expected, const std::vector<double>& actual)
{
    // Guards the indexing below, since a shorter actual list would be read past its end. The
    // ASSERT leaves this helper alone; the calling test carries on with its next band.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        // The opposite mismatch, a number expected and NaN read, needs no branch of its own:
        // EXPECT_EQ fails there because NaN equals nothing.
        if (std::isnan(expected[n]))
            EXPECT_TRUE(std::isnan(actual[n])) << "pixel " << n << " reads " << actual[n];
        else
            EXPECT_EQ(expected[n], actual[n]) << "pixel " << n;
    }
}

struct MaskCase {
    const char* says;
    rstPixelType type;
    // One inner list per band, each holding that band's single row of pixels.
    Bands input;
    // Flat minimum and maximum pairs, one pair per band; bands past the list take the last
    // complete pair. Empty means that no list is put at all.
    std::vector<double> ranges;
    // One text per band, each of which may name several values separated by blanks.
    std::vector<const wchar_t*> noData;
    // With 0 a pixel becomes NoData as soon as one band fails; with 1 it does so only when each
    // band fails.
    LONG interpretation;
    Bands output;
};

class MaskRule : public testing::TestWithParam<MaskCase> {};

// Builds the arguments from the case, binds them to a new mask function through the dataset and
// compares what the dataset shows, band by band.
TEST_P(MaskRule, MarksNoDataAsTheRangesTextsAndInterpretationSay)
{
    const MaskCase& row = GetParam();
    // Declared first so that it is destroyed last, after the arguments and the dataset that use
    // the input made in it.
    TestFolder folder;
    auto arguments = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
    arguments->putref_Raster(Input(folder, row.input, row.type).Get());
    // An empty list is left unput instead of being put as an empty array, so the cases without
    // ranges or texts exercise arguments where that value is missing.
    if (!row.ranges.empty())
        arguments->putref_IncludedRanges(Doubles(row.ranges).Get());
    if (!row.noData.empty())
        arguments->putref_NoDataValues(Texts(row.noData).Get());
    arguments->put_NoDataInterpretation(static_cast<toviNoDataInterpretation>(row.interpretation));
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_MaskFunction).Get(), arguments.Get());
    const auto planes = ReadAll(dataset.Get());
    // Stops the test before row.output is indexed by a band it does not have.
    ASSERT_EQ(row.output.size(), planes.size());
    for (size_t b = 0; b < planes.size(); ++b)
        ExpectValues(row.output[b], planes[b]);
}

// Worked example: the list 0, 2, 4, 6, 99 gives band 0 the range 0 to 2 and bands 1 and 2 the
// range 4 to 6, with 99 dropped. Pixel value 1 passes in band 0 only and 5 passes in bands 1 and 2
// only, so under interpretation 1 both stay valid. In the text "-1" case the number becomes 255 as
// an unsigned byte, so 255 is masked and 254 stays. In the floating-point case 3.5 lies inside 0
// to 10 but is named by the text, while 100 lies outside the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskRule,
    testing::Values(
        MaskCase{"NoListsLeavesTheInput", PT_UCHAR, {{0, 9, 255}}, {}, {}, 0, {{0, 9, 255}}},
        MaskCase{"ARangeKeepsBothEnds", PT_UCHAR, {{9, 10, 20, 21}}, {10, 20}, {}, 0, {{X, 10, 20, X}}},
        MaskCase{"AReversedPairTestsNothing", PT_UCHAR, {{9, 10, 20, 21}}, {20, 10}, {}, 0, {{9, 10, 20, 21}}},
        MaskCase{"AnOddLastElementIsIgnoredAndLaterBandsTakeTheLastPair", PT_UCHAR,
                 {{1, 5}, {1, 5}, {1, 5}}, {0, 2, 4, 6, 99}, {}, 1, {{1, 5}, {1, 5}, {1, 5}}},
        MaskCase{"TextsOfBlankSeparatedNumbersAWordCountingAsZero", PT_UCHAR, {{0, 7, 255, 3}}, {}, {L"255 word 3"},
                 0, {{X, 7, X, X}}},
        MaskCase{"MinusOneMasks255OfUnsignedBytes", PT_UCHAR, {{254, 255}}, {}, {L"-1"}, 0, {{254, X}}},
        MaskCase{"ThirdBandTakesTheSecondBandsText", PT_USHORT, {{4, 8}, {4, 8}, {4, 8}}, {}, {L"4", L"8"}, 1,
                 {{4, 8}, {4, 8}, {4, 8}}},
        MaskCase{"AnyBandFailingMakesAllBandsNoData", PT_UCHAR, {{1, 2}, {1, 50}}, {0, 10}, {}, 0,
                 {{1, X}, {1, X}}},
        MaskCase{"OnlyAllBandsFailingMakesNoDataAndAValidPixelKeepsItsValues", PT_UCHAR, {{1, 2, 60}, {1, 50, 70}},
                 {0, 10}, {}, 1, {{1, 2, X}, {1, 50, X}}},
        MaskCase{"ANaNPixelStaysValid", PT_FLOAT, {{NAN, 3.5, 100}}, {0, 10}, {L"3.5"}, 0, {{NAN, X, X}}},
        MaskCase{"APairWithANaNBoundTestsNothing", PT_UCHAR, {{9, 50}, {9, 50}}, {NAN, 10, 0, NAN}, {}, 0,
                 {{9, 50}, {9, 50}}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.says); });

// The values a read leaves (the dataset shows NoData pixels as NaN, not their values): a pixel
// that ends NoData, by the bands' verdict or because the input marked it so, reads 0 in the bands
// where it failed; one that stays valid keeps its values.
TEST(MaskFunction, APixelThatEndsNoDataReadsZeroInTheBandsWhereItFailed)
{
    // The second pixel decides each case. Its 50 fails band 0, while its 5 passes band 1:
    // toviNoDataMatchAny makes it NoData and band 0 reads 0, while toviNoDataMatchAll keeps it
    // valid and the 50 survives. In the middle case toviNoDataMatchAll alone would keep the pixel,
    // but the input had already marked band 0 NoData, so the failing value there is still cleared.
    // Band 1 keeps its 5 throughout.
    const struct {
        const char* says;
        Bands input;  // 99: NoData in the input
        LONG interpretation;
        Bands values;
    } cases[] = {
        {"failing in band 0 makes it NoData", {{1, 50}, {1, 5}}, toviNoDataMatchAny, {{1, 0}, {1, 5}}},
        {"NoData in the input and failing in band 0", {{1, 99}, {1, 5}}, toviNoDataMatchAll, {{1, 0}, {1, 5}}},
        {"failing in band 0 alone keeps it valid", {{1, 50}, {1, 5}}, toviNoDataMatchAll, {{1, 50}, {1, 5}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.says);
        TestFolder folder;
        auto arguments = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
        arguments->putref_Raster(Input(folder, row.input, PT_UCHAR, 99.0).Get());
        // Band 0 accepts 0 to 10 and band 1 accepts 0 to 200, which covers the values used there,
        // so a failure can come from band 0 alone.
        arguments->putref_IncludedRanges(Doubles({0, 10, 0, 200}).Get());
        arguments->put_NoDataInterpretation(static_cast<toviNoDataInterpretation>(row.interpretation));
        auto function = Create<IRasterFunction>(CLSID_MaskFunction);
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        auto size = Create<IPnt>(CLSID_Pnt);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        size->SetCoords(2, 1);
        ComPtr<IPixelBlock> block;
        // The raster makes the block, so its planes suit the function; the next test hands in a
        // block of its own making instead.
        ASSERT_EQ(S_OK, raster->CreatePixelBlock(size.Get(), block.Put()));
        // Calls the function itself on the raster, since the number left under a NoData pixel can
        // be seen in the block but not through ReadAll. BindDataset must come first, as nothing
        // else in this test binds the function.
        ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.Get()));
        for (LONG b = 0; b < 2; ++b)
            EXPECT_EQ(row.values[b], Read(block.As<IPixelBlock3>().Get(), b, 2)) << "band " << b;
    }
}

// The kernels run in the first plane's type: a caller's block with a narrower later plane is
// refused, nothing masked in it and nothing written past its end.
TEST(MaskFunction, ACallersBlockOfMixedPlaneTypesIsRefused)
{
    TestFolder folder;
    auto arguments = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
    arguments->putref_Raster(Input(folder, {{1, 50}, {1, 5}}, PT_UCHAR).Get());
    // The 50 in band 0 lies outside 0 to 10, so a read that went ahead would have something to
    // mask; that gives the validity check at the end its meaning.
    arguments->putref_IncludedRanges(Doubles({0, 10, 0, 200}).Get());
    auto function = Create<IRasterFunction>(CLSID_MaskFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // Two pixels of PT_DOUBLE take 16 bytes, but the second plane holds two bytes, so handling it
    // in the first plane's type would run far past its end.
    auto mixed = MakeBlockOfPlaneTypes(2, 1, {PT_DOUBLE, PT_UCHAR});
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), raster.Get(), mixed.As<IPixelBlock>().Get()));
    // Both pixels of plane 0 are still valid, which shows that the refusal came before any masking
    // and not halfway through the planes.
    EXPECT_EQ((std::vector<int>{1, 1}), Validity(mixed.Get(), 0, 2));
}

// Mask arguments of another maker that answer the first interface and fail unexpectedly on the
// second.
class FirstInterfaceOnly final : public IMaskFunctionArguments {
public:
    // The real arguments object that the getters and setters forward to. A test must set it before
    // use, since the forwarding methods do not check for null.
    ComPtr<IMaskFunctionArguments2> inner;

    // Clears the out pointer whenever it fails, as COM requires. It takes no reference on success,
    // which is harmless here because the counts are fixed.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown || iid == IID_IMaskFunctionArguments ? static_cast<IMaskFunctionArguments*>(this)
                                                                         : nullptr;
        // E_FAIL for the second interface stands apart from E_NOINTERFACE for unknown ones: the
        // first is an unexpected failure, the second an ordinary refusal.
        return *out ? S_OK : iid == IID_IMaskFunctionArguments2 ? E_FAIL : E_NOINTERFACE;
    }
    // Fixed counts: the object lives on the test's stack, so Release must not delete it, and its
    // lifetime is that of the variable.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_NoDataValues(IStringArray** values) override { return inner->get_NoDataValues(values); }
    HRESULT putref_NoDataValues(IStringArray* values) override { return inner->putref_NoDataValues(values); }
    HRESULT get_IncludedRanges(IDoubleArray** ranges) override { return inner->get_IncludedRanges(ranges); }
    HRESULT putref_IncludedRanges(IDoubleArray* ranges) override { return inner->putref_IncludedRanges(ranges); }
};

// Arguments whose second interface fails otherwise than by refusing bind with interpretation 0
// and say so in a debug line.
TEST(MaskFunction, ArgumentsFailingOnTheSecondInterfaceBindWithInterpretationZeroAndADebugLine)
{
    TestFolder folder;
    // Declared before the function that is bound to it, so it is destroyed after that function has
    // let go of its pointer.
    FirstInterfaceOnly arguments;
    arguments.inner = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
    arguments.inner->putref_Raster(Input(folder, {{1, 50}, {1, 5}}, PT_UCHAR).Get());
    arguments.inner->putref_IncludedRanges(Doubles({0, 10, 0, 200}).Get());
    // Set on the inner object, where it cannot be reached through the first interface. The result
    // tells which interpretation ran: under toviNoDataMatchAll the second pixel would stay valid
    // because its 5 passes in band 1, while under 0 its failing 50 makes both bands NoData.
    arguments.inner->put_NoDataInterpretation(toviNoDataMatchAll);
    auto function = Create<IRasterFunction>(CLSID_MaskFunction);
    // Starts as a failure so that the check below cannot pass unless the lambda ran and assigned
    // it.
    HRESULT hr = E_FAIL;
    // The capture covers this Bind alone, so lines from making the input or from the later
    // BindDataset do not enter the comparison, which expects exactly one line.
    const auto lines = CaptureDebugLines([&] { hr = function->Bind(&arguments); });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IMaskFunctionArguments2, E_FAIL)}, lines);
    const auto planes = ReadAll(BindDataset(function.Get(), &arguments).Get());
    ASSERT_EQ(2u, planes.size());
    for (const auto& plane : planes)
        ExpectValues({1, X}, plane);
}

TEST(MaskFunctionArguments, AStoredInterpretationThatIsNoNumberIsRefusedAndLeavesTheOutParameter)
{
    auto arguments = Create<IMaskFunctionArguments2>(CLSID_MaskFunctionArguments);
    // A marker outside the values the tests use, which shows whether the getter wrote to the
    // parameter.
    auto interpretation = static_cast<toviNoDataInterpretation>(7);
    // Nothing has been stored yet: the getter reports that with S_FALSE but still writes the
    // default.
    EXPECT_EQ(S_FALSE, arguments->get_NoDataInterpretation(&interpretation));
    EXPECT_EQ(toviNoDataMatchAny, interpretation);
    // Stores text under the property's name through the generic interface, because the typed
    // setter takes an enum value and could not bring in "abc".
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments>()->PutValue(L"NoDataInterpretation", Variant(L"abc")));
    // Restores the marker, since the first call overwrote it and the check that a refusal writes
    // nothing depends on it.
    interpretation = static_cast<toviNoDataInterpretation>(7);
    EXPECT_EQ(E_INVALIDARG, arguments->get_NoDataInterpretation(&interpretation));
    EXPECT_EQ(7, interpretation);
    // The unusable "abc" is still stored, so this also shows that a null pointer is reported ahead
    // of the bad value.
    EXPECT_EQ(E_POINTER, arguments->get_NoDataInterpretation(nullptr));
}

struct FootprintCase {
    const char* says;
    rstPixelType type;
    Bands input;
    // Pairs laid out as in MaskCase, but put in each case, because a footprint does not bind
    // without ranges.
    std::vector<double> ranges;
    // A single list and not one per band, since several input bands become one footprint band.
    std::vector<double> output;
};

class FootprintRule : public testing::TestWithParam<FootprintCase> {};

// A pixel reads 1 when at least one band admits it. Unusable pairs therefore work the other way
// round from the mask: a reversed pair or a NaN bound masks nothing there, but admits nothing here
// and leaves NoData.
TEST_P(FootprintRule, IsOneWhereAnyBandIsValidAndInItsRangeAndNoDataElsewhere)
{
    const FootprintCase& row = GetParam();
    TestFolder folder;
    auto arguments = Create<IFootprintFunctionArguments>(CLSID_FootprintFunctionArguments);
    arguments->putref_Raster(Input(folder, row.input, row.type).Get());
    arguments->putref_IncludedRanges(Doubles(row.ranges).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_FootprintFunction).Get(), arguments.Get());
    const auto planes = ReadAll(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectValues(row.output, planes[0]);
}

// Worked example for the pairs 0 to 0 and 5 to 5 over three bands, where band 2 reuses 5 to 5.
// Pixel 0 holds 0 in band 0 and is in; pixel 1 holds 5, 1, 1 and matches no band's own range,
// although 5 would suit the other bands; pixel 2 holds 1, 5, 5 and is in through bands 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FootprintRule,
    testing::Values(
        FootprintCase{"ARangeIncludesBothEnds", PT_UCHAR, {{9, 10, 15, 20, 21}}, {10, 20}, {X, 1, 1, 1, X}},
        FootprintCase{"BandsPastTheListTakeTheLastPair", PT_SHORT, {{0, 5, 1}, {1, 1, 5}, {1, 1, 5}}, {0, 0, 5, 5},
                      {1, X, 1}},
        FootprintCase{"AReversedPairAdmitsNothing", PT_UCHAR, {{10, 15}}, {20, 10}, {X, X}},
        FootprintCase{"ASingleElementIsNoPair", PT_UCHAR, {{10, 15}}, {10}, {X, X}},
        FootprintCase{"ANaNValueIsNeverIn", PT_DOUBLE, {{NAN, 1}}, {-1e300, 1e300}, {X, 1}},
        FootprintCase{"APairWithANaNBoundAdmitsNothing", PT_UCHAR, {{10, 15}, {10, 15}}, {NAN, 20, 0, NAN}, {X, X}}),
    [](const testing::TestParamInfo<FootprintCase>& info) { return std::string(info.param.says); });

TEST(FootprintFunction, DescribesOneUnsignedByteBandWithNoDataZeroAndNeedsRanges)
{
    TestFolder folder;
    // Three 16-bit bands, so that the one band of unsigned bytes checked below cannot have been
    // carried over from the input.
    auto input = Input(folder, {{1, 2}, {3, 4}, {5, 6}}, PT_USHORT);
    auto arguments = Create<IFootprintFunctionArguments>(CLSID_FootprintFunctionArguments);
    arguments->putref_Raster(input.Get());
    auto function = Create<IRasterFunction>(CLSID_FootprintFunction);
    // Without ranges the bind is refused. The same function object then binds once they are put,
    // so a failed Bind does not spoil it for later use.
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    arguments->putref_IncludedRanges(Doubles({0, 1}).Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    LONG bands = 0;
    rstPixelType type = PT_UNKNOWN;
    info->get_BandCount(&bands);
    info->get_PixelType(&type);
    EXPECT_EQ(1, bands);
    EXPECT_EQ(PT_UCHAR, type);
    VARIANT_BOOL valid = VARIANT_FALSE;
    function->get_Valid(&valid);
    EXPECT_NE(VARIANT_FALSE, valid);

    auto size = Create<IPnt>(CLSID_Pnt);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(2, 1);
    ComPtr<IRaster> raster;
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    // The block's shape is judged through IPixelBlock alone, before its planes are asked for.
    const struct {
        const char* says;
        ComPtr<IPixelBlock> block;
        HRESULT expected;
    } blocks[] = {
        {"three planes", MakeBlock(3, 2, 1, PT_UCHAR).As<IPixelBlock>(), E_FAIL},
        {"16-bit", MakeBlock(1, 2, 1, PT_USHORT).As<IPixelBlock>(), E_FAIL},
        {"three planes, none lent", MakeBlockWithoutPlanes(3, 2, 1, PT_UCHAR), E_FAIL},
        {"16-bit, no plane lent", MakeBlockWithoutPlanes(1, 2, 1, PT_USHORT), E_FAIL},
        {"a byte plane not lent", MakeBlockWithoutPlanes(1, 2, 1, PT_UCHAR), E_POINTER},
    };
    for (const auto& c : blocks) {
        SCOPED_TRACE(c.says);
        // Shape comes before access: a block with three planes or 16-bit pixels gives E_FAIL
        // whether or not it lends its planes. E_POINTER appears only for the block whose shape is
        // right, one plane of bytes, but whose plane cannot be had.
        EXPECT_EQ(c.expected, function->Read(topLeft.Get(), raster.Get(), c.block.Get()));
    }
}

// A block handed in again holds no footprint of the read before: a cell the new ranges leave out
// is 0 and invalid, whatever it held.
TEST(FootprintFunction, ABlockReadAgainKeepsNothingOfTheFootprintBefore)
{
    TestFolder folder;
    auto input = Input(folder, {{1, 2}}, PT_UCHAR);
    auto arguments = Create<IFootprintFunctionArguments>(CLSID_FootprintFunctionArguments);
    arguments->putref_Raster(input.Get());
    // The range 0 to 1 admits the pixel holding 1 and leaves out the one holding 2, hence the
    // validity 1, 0 after the first read.
    arguments->putref_IncludedRanges(Doubles({0, 1}).Get());
    auto function = Create<IRasterFunction>(CLSID_FootprintFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRaster> raster;
    // The raster comes from the input dataset and not from a footprint dataset, so the function
    // reads the source pixels 1 and 2 directly.
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(input.Get())->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 2, 1, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    EXPECT_EQ((std::vector<int>{1, 0}), Validity(block.Get(), 0, 2));

    // The range 2 to 2 swaps the two pixels' roles, so one read tests both directions: a cell that
    // was valid has to be cleared and one that was invalid has to become valid again.
    arguments->putref_IncludedRanges(Doubles({2, 2}).Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // The same block as before, still holding the first footprint; a fresh one would not show
    // leftovers.
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
    EXPECT_EQ((std::vector<int>{0, 1}), Validity(block.Get(), 0, 2));
    // Validity alone would miss a stale number: pixel 0 held 1 after the first read and has to be
    // 0 now, even though it is marked invalid.
    EXPECT_EQ((std::vector<double>{0, 1}), Read(block.Get(), 0, 2));
}

}  // namespace
