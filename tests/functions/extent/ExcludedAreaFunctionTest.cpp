// The excluded-area function through the function raster dataset, on one-row inputs whose pixels
// each show one rule; and the redaction function, which has no class factory.
#include "functions/extent/RedactionFunction.h"

#include "interfaces/extent.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/win/PlatformObject.h"
#include "runtime/ClassFactory.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/functions/extent/OneRowRasters.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using namespace extent_test;

// Band 0 gets the histogram of its values.
void GiveHistogram(IRasterDataset* dataset)
{
    // Must run before the function reads, which is when the histogram is asked for. An ASSERT that
    // fails here ends this helper and not the test that called it.
    ComPtr<IRasterBand> band;
    QueryTo<IRasterBandCollection>(dataset)->Item(0, band.Put());
    ASSERT_TRUE(band);
    ASSERT_EQ(S_OK, band->ComputeStatsAndHist());
}

// Gives 100 pixels in which pixel v holds v, with NaN outside low to high, both ends included.
// Ramp(0, 99) is therefore a full input, and Ramp(14, 84) the output expected when 14 values are
// cut at the bottom and 15 at the top.
std::vector<double> Ramp(double low, double high)
{
    std::vector<double> values;
    for (int v = 0; v < 100; ++v)
        values.push_back(v < low || v > high ? NAN : v);
    return values;
}

// One row of the table. The outer index of input and output is the band and the inner one the
// pixel; NaN in output means the pixel must be NoData. An empty set leaves the arguments at their
// defaults, and histogram asks for band 0's histogram before the function is bound.
struct ExclusionCase {
    const char* says;
    rstPixelType type;
    Bands input;
    std::function<void(IExcludedAreaFunctionArguments*)> set;
    Bands output;
    bool histogram = false;
};

class ExclusionRule : public testing::TestWithParam<ExclusionCase> {};

TEST_P(ExclusionRule, MarksNoDataWhereTheColourOrHistogramTestsSay)
{
    const ExclusionCase& row = GetParam();
    TestFolder folder;
    auto input = Input(folder, row.input, row.type);
    if (row.histogram)
        GiveHistogram(input.Get());
    auto arguments = Create<IExcludedAreaFunctionArguments>(CLSID_ExcludedAreaFunctionArguments);
    arguments->putref_Raster(input.Get());
    // Calling an empty std::function throws, so the row that tests the defaults has to be skipped
    // here.
    if (row.set)
        row.set(arguments.Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ExcludedAreaFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    // Rows of up to four pixels fit in one block of 8, while the ramp of 100 takes 13, so the cuts
    // are also checked across blocks.
    const auto planes = ReadRaster(raster.Get(), 8);
    ASSERT_EQ(row.output.size(), planes.size());
    for (size_t b = 0; b < planes.size(); ++b)
        for (size_t n = 0; n < row.output[b].size(); ++n) {
            // NaN is not equal to itself, so expected NoData needs a test of its own, and
            // EXPECT_EQ serves the kept values.
            if (std::isnan(row.output[b][n]))
                EXPECT_TRUE(std::isnan(planes[b].values[n])) << "band " << b << " pixel " << n;
            else
                EXPECT_EQ(row.output[b][n], planes[b].values[n]) << "band " << b << " pixel " << n;
        }
}

// Read by pixel, these are (200, 100, 100), with a red excess of 200 - 100 = 100, then the greys
// 100, 252 and 250. Greys have no excess, so a colour threshold reaches the first pixel, and a
// white threshold of 250 reaches the third but not the fourth, which lies exactly on it.
const Bands c_rgb = {{200, 100, 252, 250}, {100, 100, 252, 250}, {100, 100, 252, 250}};

// Thresholds are given on a scale of 0 to 255, with 128 standing for no colour excess, and a pixel
// exactly on its bound is kept. At 16 bits the white threshold 250 becomes 250 x 257 = 64250, so
// 64251 goes and 64250 stays. An excluded pixel becomes NoData in all its bands, not just in the
// one that failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusionRule,
    testing::Values(
        ExclusionCase{"DefaultsKeepEveryPixelButNaN", PT_FLOAT, {{1, NAN, -1e6}, {2, 2, 2}, {3, 3, 3}}, {},
                      {{1, X, -1e6}, {2, X, 2}, {3, X, 3}}},
        ExclusionCase{"ARedExcessBeyondItsThresholdIsExcluded", PT_UCHAR, c_rgb,
                      [](IExcludedAreaFunctionArguments* a) { a->put_RedThreshold(128); },
                      {{X, 100, 252, 250}, {X, 100, 252, 250}, {X, 100, 252, 250}}},
        ExclusionCase{"BrightnessAboveWhiteIsExcluded", PT_UCHAR, c_rgb,
                      [](IExcludedAreaFunctionArguments* a) { a->put_WhiteThreshold(250); },
                      {{200, 100, X, 250}, {100, 100, X, 250}, {100, 100, X, 250}}},
        ExclusionCase{"SixteenBitDepthScalesTheThresholds", PT_USHORT,
                      {{64251, 64250, 40000}, {64251, 64250, 0}, {64251, 64250, 0}},
                      [](IExcludedAreaFunctionArguments* a) {
                          // The depth sets the scale that both thresholds below are brought to.
                          // The third pixel, (40000, 0, 0), has a red excess of 40000, far beyond
                          // the bound, while the two greys have none.
                          a->put_PixelBitDepth(16);
                          a->put_WhiteThreshold(250);   // 64250
                          a->put_RedThreshold(128 + 32);  // excess bound 40863 - 32768 = 8095
                      },
                      {{X, 64250, X}, {X, 64250, X}, {X, 64250, X}}},
        ExclusionCase{"TwoBandsTakeBlueFromTheSecond", PT_UCHAR, {{100, 100}, {100, 200}},
                      // (R + G) / 2 = 150: a blue excess of 50.
                      [](IExcludedAreaFunctionArguments* a) { a->put_BlueThreshold(128 + 40); },
                      {{100, X}, {100, X}}},
        ExclusionCase{"OneBandTestsOnlyItsBrightness", PT_SHORT, {{-6, -5, 7, 8}},
                      [](IExcludedAreaFunctionArguments* a) {
                          // Both bounds belong to the kept range: -5 and 7 stay, and their
                          // neighbours -6 and 8 go.
                          a->put_BlackThreshold(-5);
                          a->put_WhiteThreshold(7);
                          // With the colour tests in force, a red threshold this low would exclude
                          // pixels without any excess, so the two that stay show that a single
                          // band skips those tests.
                          a->put_RedThreshold(-1000);
                      },
                      {{X, -5, 7, X}}},
        // Values 0 .. 99 once each: 14 % lie below the bin that reaches 15 % from the bottom,
        // 15 % at or above the bin that reaches 15 % from the top.
        ExclusionCase{"HistogramCutsAtTheBinsReachingTheShares", PT_UCHAR, {Ramp(0, 99)},
                      [](IExcludedAreaFunctionArguments* a) {
                          // Each value is 1 % of the pixels. From the bottom, bins 0 to 14 add up
                          // to 15 %, so the cut is at 14 and values 0 to 13 go.
                          a->put_LowHistogramThreshold(15);
                          // From the top, bins 99 down to 85 add up to the remaining 15 %. The cut
                          // is at 85, and that bin goes too, which leaves 84 as the highest kept
                          // value.
                          a->put_HighHistogramThreshold(85);
                      },
                      {Ramp(14, 84)}, true},
        ExclusionCase{"HistogramZeroAndHundredChangeNothing", PT_UCHAR, {{5, 250}},
                      [](IExcludedAreaFunctionArguments* a) {
                          a->put_LowHistogramThreshold(0);
                          a->put_HighHistogramThreshold(100);
                          // In colour mode a white threshold of 0 would exclude both pixels. They
                          // stay, so the histogram thresholds switch the brightness test off even
                          // where they cut nothing themselves.
                          a->put_WhiteThreshold(0);
                      },
                      {{5, 250}}},
        ExclusionCase{"ABandWithoutHistogramKeepsTheBitDepthsRange", PT_SHORT, {{-5, 3, 255, 300}},
                      [](IExcludedAreaFunctionArguments* a) {
                          // Band 0 gets no histogram in this row, so there are no shares to count.
                          // The range of the bit depth stands in for the cuts: -5 and 300 fall
                          // outside it, and 3 and 255 stay.
                          a->put_LowHistogramThreshold(2);
                          a->put_HighHistogramThreshold(98);
                      },
                      {{X, 3, 255, X}}},
        ExclusionCase{"ANaNHistogramThresholdLeavesColourMode", PT_UCHAR, c_rgb,
                      [](IExcludedAreaFunctionArguments* a) {
                          // One NaN of the two is enough for colour mode. The white threshold then
                          // applies and excludes 252, as it does in the row that sets no histogram
                          // thresholds.
                          a->put_LowHistogramThreshold(NAN);
                          a->put_HighHistogramThreshold(98);
                          a->put_WhiteThreshold(250);
                      },
                      {{200, 100, X, 250}, {100, 100, X, 250}, {100, 100, X, 250}}},
        ExclusionCase{"ANaNColourThresholdFailsEveryPixel", PT_UCHAR, c_rgb,
                      [](IExcludedAreaFunctionArguments* a) { a->put_CyanThreshold(NAN); },
                      {{X, X, X, X}, {X, X, X, X}, {X, X, X, X}}}),
    [](const testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.says); });

// Every plane is tested in the first plane's type: a caller's block whose later planes are
// narrower is refused before any plane is tested (they would be read past their end).
TEST(ExcludedAreaFunction, RefusesACallersBlockOfNarrowerLaterPlanes)
{
    TestFolder folder;
    auto input = Input(folder, c_rgb, PT_UCHAR);
    auto arguments = Create<IExcludedAreaFunctionArguments>(CLSID_ExcludedAreaFunctionArguments);
    arguments->putref_Raster(input.Get());
    // With a threshold set there is a real test to run on the planes, so the refusal does not come
    // from having nothing to do.
    arguments->put_WhiteThreshold(250);
    auto function = Create<IRasterFunction>(CLSID_ExcludedAreaFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    // Four float pixels take 16 bytes and four 8-bit pixels take 4, so testing the second plane as
    // floats would run 12 bytes past its end.
    auto mixed = MakeBlockOfPlaneTypes(4, 1, {PT_FLOAT, PT_UCHAR, PT_UCHAR});
    EXPECT_EQ(E_NOTIMPL, function->Read(Create<IPnt>(CLSID_Pnt).Get(), helper_test::FullRaster(input.Get()).Get(),
                                        QueryTo<IPixelBlock>(mixed.Get()).Get()));
}

TEST(ExcludedAreaFunction, ARasterOfTheSecondBandAloneCutsByThatBandsHistogram)
{
    TestFolder folder;
    std::vector<double> ramp(100);
    for (int v = 0; v < 100; ++v)
        ramp[v] = v;
    // The first band is a constant 50 and gets no histogram. Cuts looked up under the raster's
    // plane number would therefore be those of the wrong band, and the ramp would come through
    // whole instead of losing its ends.
    auto input = Input(folder, {std::vector<double>(100, 50.0), ramp}, PT_UCHAR);
    ComPtr<IRasterBand> second;
    QueryTo<IRasterBandCollection>(input.Get())->Item(1, second.Put());
    ASSERT_EQ(S_OK, second->ComputeStatsAndHist());
    auto arguments = Create<IExcludedAreaFunctionArguments>(CLSID_ExcludedAreaFunctionArguments);
    arguments->putref_Raster(input.Get());
    arguments->put_LowHistogramThreshold(15);
    arguments->put_HighHistogramThreshold(85);
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ExcludedAreaFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    // From here on plane 0 of the raster is the dataset's second band, which is the case under
    // test.
    ASSERT_EQ(S_OK, raster.As<IRasterBandCollection>()->Remove(0));
    const auto planes = ReadRaster(raster.Get(), 32);
    ASSERT_EQ(1u, planes.size());
    for (int v = 0; v < 100; ++v) {
        // The same cuts as for the ramp in the table above: thresholds 15 and 85 keep 14 to 84.
        if (v < 14 || v > 84)
            EXPECT_TRUE(std::isnan(planes[0].values[v])) << v;
        else
            EXPECT_EQ(v, planes[0].values[v]);
    }
}

// A caller's block the platform reads into through its own storage, whose planes cannot be taken
// through IPixelBlock3: every other question goes to the block it stands for.
class BlockLendingNoPixels final : public PlatformObject<BlockLendingNoPixels, IPixelBlock3> {
public:
    // Differs from the E_POINTER of a failed histogram cut, so the answer tells which of the two
    // steps failed first.
    static constexpr HRESULT c_refusal = E_ACCESSDENIED;
    explicit BlockLendingNoPixels(ComPtr<IPixelBlock3> inner) : m_inner(std::move(inner)) {}

    // The object's own interfaces come first, so a query for IPixelBlock3 stays with this class
    // and meets the refusal below. Interfaces it lacks are passed to the inner block, and a
    // failure other than E_NOINTERFACE is returned as it is.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        const HRESULT hr = PlatformObject::QueryInterface(iid, out);
        return hr == E_NOINTERFACE ? m_inner->QueryInterface(iid, out) : hr;
    }
    HRESULT get_Width(LONG* width) override { return m_inner->get_Width(width); }
    HRESULT get_Height(LONG* height) override { return m_inner->get_Height(height); }
    HRESULT get_Planes(LONG* planes) override { return m_inner->get_Planes(planes); }
    HRESULT get_PixelType(LONG plane, rstPixelType* type) override { return m_inner->get_PixelType(plane, type); }
    HRESULT get_PixelSize(LONG plane, LONG* bytes) override { return m_inner->get_PixelSize(plane, bytes); }
    // The one question about the block that is not passed on. Sizes, types and masks come from the
    // inner block, so a read can get as far as asking for the pixels.
    HRESULT get_PixelData(LONG, VARIANT*) override { return c_refusal; }
    HRESULT get_NoDataMask(LONG plane, VARIANT* mask) override { return m_inner->get_NoDataMask(plane, mask); }

private:
    // Holds a reference, so the inner block lives as long as this object even after the caller
    // drops its own pointer.
    ComPtr<IPixelBlock3> m_inner;
};

// An input that fails the question for its bands otherwise than by refusing is reported in either
// mode: the colour tests go on without its bands, the histogram cuts, which need them, fail. The
// cuts are found before the block's planes are taken, so their failure answers first.
TEST(ExcludedAreaFunction, AnInputThatCannotAnswerForItsBandsIsReportedAndFailsOnlyTheHistogramCuts)
{
    TestFolder folder;
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(Input(folder, {{10, 200}}, PT_UCHAR).Get())->CreateFullRaster(full.Put()));
    auto input = helper_test::Wrap(full.Get());
    input->hidden = &IID_IRasterBandCollection;
    // E_FAIL in place of the ordinary E_NOINTERFACE makes this a failure to answer and not a plain
    // no, and it is the code expected in the debug line.
    input->hiddenAnswer = E_FAIL;
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // A low and high of -1 leave the function in colour mode. The last two rows use the same
    // block: in colour mode the read gets to the planes and returns the block's refusal, while in
    // histogram mode it stops earlier with E_POINTER, which shows the order of the steps.
    struct Case {
        const char* says;
        double low, high;
        HRESULT answer;
        bool lendsPixels = true;
    };
    // Cuts of 0 and 100 change no pixel, yet the bands are still asked for their histograms.
    const Case cases[] = {
        {"colour", -1, -1, S_OK},
        {"histogram 2 and 98", 2, 98, E_POINTER},
        {"histogram 0 and 100", 0, 100, E_POINTER},
        {"colour, a block lending no pixels", -1, -1, BlockLendingNoPixels::c_refusal, false},
        {"histogram 2 and 98, a block lending no pixels", 2, 98, E_POINTER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = Create<IExcludedAreaFunctionArguments>(CLSID_ExcludedAreaFunctionArguments);
        arguments->putref_Raster(input.As<IUnknown>().Get());
        arguments->put_LowHistogramThreshold(c.low);
        arguments->put_HighHistogramThreshold(c.high);
        auto function = Create<IRasterFunction>(CLSID_ExcludedAreaFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        ComPtr<IPixelBlock> block = MakeBlock(1, 2, 1, PT_UCHAR).As<IPixelBlock>();
        // Adopt takes over the reference that new starts with. The new object already holds the
        // inner block when the assignment releases the old pointer, so that block is not freed.
        if (!c.lendsPixels)
            block = ComPtr<IPixelBlock>::Adopt(new BlockLendingNoPixels(block.As<IPixelBlock3>()));
        HRESULT hr = S_OK;
        // With a null output raster the function reads the block from its input, the wrapper whose
        // bands cannot be had.
        const auto lines = CaptureDebugLines([&] { hr = function->Read(topLeft.Get(), nullptr, block.Get()); });
        EXPECT_EQ(c.answer, hr);
        // The same single line is expected in all the rows, including the one that answers S_OK,
        // so a read that succeeds still reports the failed query.
        EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterBandCollection, E_FAIL)}, lines);
    }
}

TEST(ExcludedAreaFunction, RefusesABitDepthOutsideOneToThirtyOne)
{
    TestFolder folder;
    auto arguments = Create<IExcludedAreaFunctionArguments>(CLSID_ExcludedAreaFunctionArguments);
    arguments->putref_Raster(Input(folder, {{1}}, PT_UCHAR).Get());
    auto function = Create<IRasterFunction>(CLSID_ExcludedAreaFunction);
    // 0 and -3 lie below the range, 32 is the first value above it and 64 lies well beyond. The
    // same arguments and function are used throughout, so the final Bind also shows that earlier
    // refusals do not stop a good one.
    for (LONG depth : {0, -3, 32, 64}) {
        arguments->put_PixelBitDepth(depth);
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get())) << depth;
    }
    // The upper end of the range is accepted.
    arguments->put_PixelBitDepth(31);
    EXPECT_EQ(S_OK, function->Bind(arguments.Get()));
}

TEST(ExcludedAreaFunction, ItsArgumentsAndTheFootprintsAreNotResolvedOrUpdatedFromARow)
{
    for (const CLSID* clsid : {&CLSID_ExcludedAreaFunctionArguments, &CLSID_FootprintFunctionArguments}) {
        auto arguments = Create<IRasterFunctionArguments>(*clsid);
        arguments->PutValue(L"Raster", Variant(L"$$"));
        // Both calls answer E_NOTIMPL and not S_OK, so a caller can tell that the arguments were
        // left as they were.
        EXPECT_EQ(E_NOTIMPL, arguments->Resolve(nullptr, nullptr));
        EXPECT_EQ(E_NOTIMPL, arguments->Update(nullptr, nullptr, arguments.Get()));
    }
}

std::string StoredFile(const char* name) { return std::string(TOVI_TEST_DATA_DIR) + "/stored/" + name; }

std::string StoredText(const char* name)
{
    // Binary mode keeps line ends and other bytes as they are stored, which a comparison byte by
    // byte needs. If the file is missing, the check below names it and the function returns an
    // empty string.
    std::ifstream file(StoredFile(name), std::ios::binary);
    EXPECT_TRUE(file) << StoredFile(name);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

template <class T, class I>
ComPtr<I> Made()
{
    ComPtr<I> object;
    EXPECT_EQ(S_OK, ClassFactory<T>().CreateInstance(nullptr, IidOf<I>::value, object.PutVoid()));
    return object;
}

TEST(RedactionFunction, HasNoClassFactoryAndReadsItsInputWithTheInsideOfItsGeometryHidden)
{
    for (const CLSID& clsid : {CLSID_RedactionFunction, CLSID_RedactionFunctionArguments}) {
        ComPtr<IClassFactory> factory;
        // The module's entry point must refuse both classes, so the rest of the test makes them
        // through Made.
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()));
    }
    TestFolder folder;
    auto input = Input(folder, {{1, 2, 3, 4}}, PT_UCHAR);
    auto arguments = Made<RedactionFunctionArguments, IRedactionFunctionArguments>();
    arguments->putref_Raster(input.Get());
    arguments->put_FillColor(Variant(L"red"));
    auto function = Made<RedactionFunction, IRasterFunction>();
    // The raster and the fill colour are set but no geometry, and that alone has Bind refuse the
    // arguments.
    EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    // -1 is not the expected value, so the 0 checked below must have been written by the getter.
    LONG method = -1;
    arguments->get_Method(&method);
    EXPECT_EQ(0, method);
    Variant color;
    ASSERT_EQ(S_OK, arguments->get_FillColor(&color));
    EXPECT_EQ(std::wstring(L"red"), std::wstring(color.bstrVal));

    // Cells 1 and 2 of the row lie inside the exclusion area.
    auto area = Create<IEnvelope>(CLSID_Envelope);
    // With cells one unit wide starting at 0, the centres 1.5 and 2.5 fall between 1.2 and 2.8,
    // while 0.5 and 3.5 do not. The area leaves out a part of both cells, so it is the centre that
    // decides.
    area->PutCoords(1.2, 0.2, 2.8, 0.8);
    arguments->putref_ExcludeGeometry(area.As<IGeometry>().Get());
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));

    // The pixels inside the area read as NoData.
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get(), 4);
    ASSERT_EQ(1u, planes.size());
    EXPECT_EQ(1, planes[0].values[0]);
    // The fill colour red is set on these arguments, yet the hidden pixels come back as NoData and
    // not in a colour.
    EXPECT_TRUE(std::isnan(planes[0].values[1]));
    EXPECT_TRUE(std::isnan(planes[0].values[2]));
    EXPECT_EQ(4, planes[0].values[3]);

    // Only documents from version 6 on hold the function.
    for (LONG version : {5, 6}) {
        VARIANT_BOOL supported = VARIANT_FALSE;
        ASSERT_EQ(S_OK, QueryTo<IDocumentVersionSupport>(function.Get())
                            ->IsSupportedAtVersion(static_cast<toviGravonVersion>(version), &supported));
        // VARIANT_TRUE is -1, so the answer is compared with VARIANT_FALSE and not with true or 1.
        EXPECT_EQ(version == 6, supported != VARIANT_FALSE);
    }
}

// The one row of a function's output read by the function itself into a block the size of the
// input, NaN for an invalid cell; expected is the read's answer, and nothing is given back
// without S_OK.
std::vector<double> FunctionRow(IRasterFunction* function, HRESULT expected)
{
    auto block = MakeBlock(1, 4, 1, PT_UCHAR);
    EXPECT_EQ(expected, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.As<IPixelBlock>().Get()));
    // A read that failed gives an empty row, so whatever the block then holds cannot be taken for
    // output.
    if (expected != S_OK)
        return {};
    const auto values = Read(block.Get(), 0, 4);
    const auto valid = Validity(block.Get(), 0, 4);
    std::vector<double> row;
    for (size_t n = 0; n < values.size(); ++n)
        row.push_back(valid[n] ? values[n] : NAN);
    // Values and mask are joined into one row, so a test can look for NaN in the hidden cells.
    return row;
}

// A geometry the clip filter refuses is refused after the helper took the new input, unfiltered:
// the function is left unbound and reads nothing, where keeping the binding before it would show
// the excluded cells. A Bind refused before that keeps the binding and its hidden cells.
TEST(RedactionFunction, AGeometryTheFilterRefusesLeavesItUnboundWithNothingToRead)
{
    TestFolder folder;
    auto input = Input(folder, {{1, 2, 3, 4}}, PT_UCHAR);
    auto area = Create<IEnvelope>(CLSID_Envelope);
    area->PutCoords(1.2, 0.2, 2.8, 0.8);
    auto line = Create<IPointCollection>(CLSID_Polyline);
    // The line runs through the centres of all four cells, but it has no inside to hide.
    const WKSPoint points[] = {{0.5, 0.5}, {3.5, 0.5}};
    line->AddWKSPoints(2, points);
    auto infinite = Create<IEnvelope>(CLSID_Envelope);
    infinite->PutCoords(1.2, 0.2, INFINITY, 0.8);
    // Makes new arguments for each Bind, alike but for the geometry, so the geometry accounts for
    // the different answers. A null geometry gives the refusal that comes before the helper takes
    // the input.
    auto arguments = [&](IUnknown* geometry) {
        auto made = Made<RedactionFunctionArguments, IRedactionFunctionArguments>();
        made->putref_Raster(input.Get());
        made->putref_ExcludeGeometry(QueryTo<IGeometry>(geometry).Get());
        return made;
    };
    const auto expectHidden = [](const std::vector<double>& row) {
        // FunctionRow returns an empty row when a read fails, so the size is checked before the
        // four cells are indexed.
        ASSERT_EQ(4u, row.size());
        EXPECT_EQ(1, row[0]);
        EXPECT_TRUE(std::isnan(row[1]));
        EXPECT_TRUE(std::isnan(row[2]));
        EXPECT_EQ(4, row[3]);
    };
    // The casts give both pointers one type, which the list in the loop needs. Each geometry
    // starts with a new function, so the first Bind has no earlier binding to fall back on.
    for (IUnknown* refused : {static_cast<IUnknown*>(line.Get()), static_cast<IUnknown*>(infinite.Get())}) {
        auto function = Made<RedactionFunction, IRasterFunction>();
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments(refused).Get()));
        // The row is not used: the E_PENDING is checked inside FunctionRow.
        FunctionRow(function.Get(), E_PENDING);

        ASSERT_EQ(S_OK, function->Bind(arguments(area.Get()).Get()));
        expectHidden(FunctionRow(function.Get(), S_OK));
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments(nullptr).Get()));
        // The Bind without a geometry was refused, and the row still comes back with cells 1 and 2
        // hidden, so the earlier binding and its filter are both in place.
        expectHidden(FunctionRow(function.Get(), S_OK));

        // The function is bound when this refusal comes, unlike at the start of the loop. The read
        // after it must fail with E_PENDING: returning 2 and 3 would show the hidden cells.
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments(refused).Get()));
        FunctionRow(function.Get(), E_PENDING);
        VARIANT_BOOL valid = VARIANT_TRUE;
        function->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid);
    }
}

// Arguments with every value set.
ComPtr<IRedactionFunctionArguments> RedactionArguments()
{
    // The envelope's four numbers differ from one another, so sides stored or loaded in the wrong
    // order would change the saved bytes.
    auto area = Create<IEnvelope>(CLSID_Envelope);
    area->PutCoords(1, 2, 3, 4);
    auto arguments = Made<RedactionFunctionArguments, IRedactionFunctionArguments>();
    // A new object answers 0 for the method, so 2 shows that the value itself was stored.
    arguments->put_Method(2);
    arguments->putref_ExcludeGeometry(area.As<IGeometry>().Get());
    arguments->put_FillColor(Variant(LONG{7}, VT_I4));
    return arguments;
}

// Without a class factory the classes cannot be read back by class identifier from an object
// record: their own stream data are read back into objects made in code.
TEST(RedactionFunction, BothClassesSaveAndLoadTheirStreamDataWithoutAFactory)
{
    auto arguments = RedactionArguments();
    auto function = Made<RedactionFunction, IRasterFunction>();
    function->put_PixelType(PT_SHORT);
    // Each case has the object to save and an empty one of the same class to load into. Both are
    // held as IPersistStream, so one loop serves the two classes.
    struct Case {
        const char* name;
        ComPtr<IPersistStream> object;
        ComPtr<IPersistStream> copy;
    } cases[] = {
        {"arguments", arguments.As<IPersistStream>(), Made<RedactionFunctionArguments, IPersistStream>()},
        {"function", function.As<IPersistStream>(), Made<RedactionFunction, IPersistStream>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = StreamAt(toviGravonVersion6);
        ASSERT_EQ(S_OK, c.object->Save(stream.Get(), FALSE));
        const std::vector<BYTE> saved = BytesOf(stream.Get());
        // The stream stands at its end after Save, so it has to go back to the start before Load.
        // The bytes were copied out first for the comparison.
        ASSERT_EQ(S_OK, c.copy->Load(Rewound(stream.Get())));
        auto again = StreamAt(toviGravonVersion6);
        ASSERT_EQ(S_OK, c.copy->Save(again.Get(), FALSE));
        // Saving the loaded copy and comparing the bytes covers what the stream holds without
        // asking for the values one by one.
        EXPECT_EQ(saved, BytesOf(again.Get()));
    }
    EXPECT_EQ(E_FAIL, function.As<IPersistStream>()->Save(StreamAt(toviGravonVersion5).Get(), FALSE))
        << "documents before version 6 cannot hold the function";
}

// The arguments' data and XML document are the ones an earlier build wrote.
TEST(RedactionFunction, ItsArgumentsStoreTheFormsAnEarlierBuildWrote)
{
    auto arguments = RedactionArguments();
    auto stream = StreamAt(toviGravonVersion6);
    ASSERT_EQ(S_OK, arguments.As<IPersistStream>()->Save(stream.Get(), FALSE));
    const std::vector<BYTE> saved = BytesOf(stream.Get());
    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(arguments.Get(), L"Value", &xml));
    // Each wide character is cut to one byte, which keeps plain ASCII text unchanged. The stored
    // document is compared in that form.
    const std::string xmlText(static_cast<const wchar_t*>(xml), static_cast<const wchar_t*>(xml) + xml.Length());
    const std::string data = StoredText("RedactionFunctionArguments.data");
    // The stored text is turned into unsigned bytes to match the type of the saved data. The
    // comparison is exact, so a change in the order, size or type of a stored value fails here.
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.end()), saved);
    EXPECT_EQ(StoredText("RedactionFunctionArguments.xml"), xmlText);
}

}  // namespace
