// The threshold function: Otsu's threshold of histograms built here, the binary bands of given,
// computed and estimated thresholds through function raster datasets, and the thresholds that a
// saved function keeps.
#include "functions/local/ThresholdFunction.h"

#include "interfaces/json.h"
#include "interfaces/local.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/RasterHistogram.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/model/PyramidDatasetStandIn.h"
#include "tests/support/DebugLines.h"
#include "tests/support/PlatformClassReplaced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A histogram of counts.size() equal bins over [minimum, maximum].
ComPtr<IRasterHistogram> Histogram(double minimum, double maximum, const std::vector<double>& counts)
{
    auto histogram = Create<IRasterHistogramImpl>(CLSID_RasterHistogram);
    Variant array;
    array.vt = VT_ARRAY | VT_R8;
    array.parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(counts.size()));
    for (LONG i = 0; i < static_cast<LONG>(counts.size()); ++i) {
        double count = counts[i];
        SafeArrayPutElement(array.parray, &i, &count);
    }
    EXPECT_EQ(S_OK, histogram->Init(static_cast<LONG>(counts.size()), minimum, maximum, 0, array));
    return histogram.As<IRasterHistogram>();
}

ComPtr<IDoubleArray> Doubles(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double value : values)
        array->Add(value);
    return array;
}

// Pixel values of a two-cluster image: 10 .. 29 on the left, 200 .. 219 on the right, with NoData
// (255) along a diagonal.
double TwoClusters(LONG band, LONG x, LONG y)
{
    if (x == y)
        return 255;
    return x < 12 ? 10 + (x + y + band) % 20 : 200 + (x * y + band) % 20;
}

class ThresholdTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteGeoTiff(m_folder, {L"clusters.tif", 25, 9, 3, PT_UCHAR, 0, 0, 1, 255.0, TwoClusters});
        m_input = OpenGeoTiff(m_folder, L"clusters.tif");
    }

    ComPtr<IThresholdFunctionArguments> Arguments(LONG type = toviThresholdOtsu)
    {
        auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
        arguments->putref_Raster(m_input.Get());
        arguments->put_ThresholdType(static_cast<toviRasterThresholdType>(type));
        return arguments;
    }

    static std::vector<Plane> Output(IRasterFunction* function, IUnknown* arguments)
    {
        auto dataset = BindDataset(function, arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), 8);
    }

    // The reference: 1 where the value is at or above the band's threshold; NaN where invalid.
    static void ExpectBinary(const std::vector<Plane>& planes, const std::vector<double>& thresholds)
    {
        ASSERT_EQ(3u, planes.size());
        for (LONG b = 0; b < 3; ++b)
            ExpectPlane(planes[b], [&](LONG x, LONG y) {
                const double v = TwoClusters(b, x, y);
                return v == 255 ? NAN : (thresholds[std::min<size_t>(b, thresholds.size() - 1)] <= v ? 1.0 : 0.0);
            });
    }

    TestFolder m_folder;
    ComPtr<IRasterDataset> m_input;
};

}  // namespace

TEST_F(ThresholdTest, GivenThresholdsApplyBandByBandTheLastRepeated)
{
    auto arguments = Arguments(toviThresholdGiven);
    arguments->putref_Thresholds(Doubles({25, 15}).Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    const std::vector<Plane> planes = Output(function.Get(), arguments.Get());
    ExpectBinary(planes, {25, 15});
    // Bound alone, a function asked for another pixel type describes unsigned 8-bit all the same
    // (a dataset over it applies the type asked itself).
    auto asked = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, asked->put_PixelType(PT_FLOAT));
    ASSERT_EQ(S_OK, asked->Bind(arguments.Get()));
    for (IRasterFunction* bound : {function.Get(), asked.Get()}) {
        ComPtr<IRasterInfo> info;
        bound->get_RasterInfo(info.Put());
        rstPixelType type = PT_UNKNOWN;
        info->get_PixelType(&type);
        EXPECT_EQ(PT_UCHAR, type);
    }
}

TEST_F(ThresholdTest, ABandReadWithoutTheBandsBeforeItTakesTheSameThreshold)
{
    auto arguments = Arguments(toviThresholdGiven);
    arguments->putref_Thresholds(Doubles({25, 15}).Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRaster> raster, subset;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Band 3 has no threshold of its own: read first, it still takes the last one given.
    const LONG bands[] = {2, 0};
    const double thresholds[] = {15, 25};
    ASSERT_EQ(S_OK, CreateBandSelection(raster.Get(), bands, 2, subset.Put()));
    auto block = MakeBlock(2, 25, 9, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), subset.Get(), block.Get()));
    for (LONG p = 0; p < 2; ++p) {
        const std::vector<double> values = Read(block.Get(), p, 25 * 9);
        for (LONG n = 0; n < 25 * 9; ++n) {
            const double v = TwoClusters(bands[p], n % 25, n / 25);
            if (v != 255) {
                EXPECT_EQ(thresholds[p] <= v ? 1.0 : 0.0, values[n]) << "band " << bands[p] << ", pixel " << n;
            }
        }
    }
}

TEST_F(ThresholdTest, OtsuSplitsAtTheCentreOfTheLastLowerBin)
{
    // One float row of the values 0, 0.5, .. 8: the first pixel at or above the threshold shows it.
    constexpr LONG width = 17;
    WriteGeoTiff(m_folder, {L"steps.tif", width, 1, 1, PT_FLOAT, 0, 0, 1, std::nullopt,
                            [](LONG, LONG x, LONG) { return x * 0.5; }});
    struct Case {
        const char* sentence;
        std::vector<double> counts;
        double expected;
    };
    // Bins of width 1 over [0, n]: bin k has the centre k + 0.5.
    const Case cases[] = {
        {"two clusters split after the lower one", {5, 9, 0, 0, 0, 0, 8, 6}, 1.5},
        {"a tie takes the lower split", {4, 0, 4}, 0.5},
        {"one bin gives 0", {0, 12, 0}, 0.0},
        {"no counts give 0", {0, 0, 0, 0}, 0.0},
        {"no bins give 0", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"steps.tif").Get());
        auto histograms = Create<IArray>(CLSID_Array);
        histograms->Add(Histogram(0, static_cast<double>(c.counts.size()), c.counts).Get());
        arguments->putref_Histograms(histograms.Get());
        auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
        const std::vector<Plane> planes = Output(function.Get(), arguments.Get());
        std::vector<double> expected;
        for (LONG x = 0; x < width; ++x)
            expected.push_back(c.expected <= x * 0.5 ? 1 : 0);
        EXPECT_EQ(expected, planes[0].values);
    }
}

TEST_F(ThresholdTest, OtsuOfGivenAndEstimatedHistogramsSplitsTheClusters)
{
    // Given: a bimodal histogram whose lower class ends at bin [40, 50): threshold 45.
    auto given = Arguments();
    auto histograms = Create<IArray>(CLSID_Array);
    histograms->Add(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
    given->putref_Histograms(histograms.Get());
    ExpectBinary(Output(Create<IRasterFunction>(CLSID_ThresholdFunction).Get(), given.Get()), {45});

    // Estimated from the input: any split between the clusters gives the same bands.
    ExpectBinary(Output(Create<IRasterFunction>(CLSID_ThresholdFunction).Get(), Arguments().Get()), {100});
}

namespace {

// A statistics calculator whose first pass leaves every band incomplete and without a histogram;
// later passes give each band a histogram split at 45.
class SecondPassCalculator final : public PlatformObject<SecondPassCalculator, IRasterCalcStatsHistogram2> {
public:
    static inline int passes = 0;
    HRESULT Compute(IRaster*, IArray* results) override
    {
        const bool first = passes++ == 0;
        LONG count = 0;
        results->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            results->get_Element(i, element.Put());
            auto result = element.As<IStatsHistogram3>();
            result->put_IsComplete(first ? VARIANT_FALSE : VARIANT_TRUE);
            if (!first)
                result->putref_Histogram(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
        }
        return S_OK;
    }
};

}  // namespace

TEST_F(ThresholdTest, AnEstimateLeftIncompleteIsComputedAgain)
{
    PlatformClassReplaced<CLSID_RasterCalcStatsHistogram> calculator(
        &PlatformClassFactory<SecondPassCalculator>::GetClassObject);
    SecondPassCalculator::passes = 0;
    ExpectBinary(Output(Create<IRasterFunction>(CLSID_ThresholdFunction).Get(), Arguments().Get()), {45});
    // The first band's further pass completes every band: none asks for a third.
    EXPECT_EQ(2, SecondPassCalculator::passes);
}

namespace {

// A calculator that leaves its results as they are.
class IdleCalculator final : public PlatformObject<IdleCalculator, IRasterCalcStatsHistogram2> {
public:
    HRESULT Compute(IRaster*, IArray*) override { return S_OK; }
};

// A statistics result with a histogram split at 45 but no completeness query.
class ResultWithoutCompleteness final : public PlatformObject<ResultWithoutCompleteness, IStatsHistogram> {
public:
    HRESULT get_Statistics(IRasterStatistics** statistics) override
    {
        *statistics = nullptr;
        return S_FALSE;
    }
    HRESULT putref_Statistics(IRasterStatistics*) override { return S_OK; }
    HRESULT get_Histogram(IRasterHistogram** histogram) override
    {
        *histogram = Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Detach();
        return S_OK;
    }
    HRESULT putref_Histogram(IRasterHistogram*) override { return S_OK; }
};

}  // namespace

TEST_F(ThresholdTest, AnEstimateWhoseCompletenessCannotBeAskedFails)
{
    PlatformClassReplaced<CLSID_RasterCalcStatsHistogram> calculator(
        &PlatformClassFactory<IdleCalculator>::GetClassObject);
    PlatformClassReplaced<CLSID_StatsHistogram> results(
        &PlatformClassFactory<ResultWithoutCompleteness>::GetClassObject);
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(Arguments().Get()));
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines(
        [&] { hr = function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, MakeBlock(3, 2, 2, PT_UCHAR).Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ((std::vector<std::wstring>{QueryFailedLine(IID_IStatsHistogram3, E_NOINTERFACE)}), lines);
}

namespace {

// A calculator that notes the frame of the raster it is given and computes nothing.
class FrameNotingCalculator final : public PlatformObject<FrameNotingCalculator, IRasterCalcStatsHistogram2> {
public:
    // Width, height, xmin, ymin, xmax, ymax.
    static inline std::vector<double> noted;

    HRESULT Compute(IRaster* raster, IArray*) override
    {
        auto props = QueryTo<IRasterProps>(raster);
        LONG width = 0, height = 0;
        ComPtr<IEnvelope> extent;
        props->get_Width(&width);
        props->get_Height(&height);
        props->get_Extent(extent.Put());
        noted = {double(width), double(height), 0, 0, 0, 0};
        return extent->QueryCoords(&noted[2], &noted[3], &noted[4], &noted[5]);
    }
};

}  // namespace

// Without pyramid levels the estimate samples a centred window of at most 1000 cells a side at the
// input's cell size; with them, the whole extent with about 1000 cells along the smaller side.
TEST_F(ThresholdTest, HistogramsAreEstimatedFromAWindowOfAboutAThousandCellsASide)
{
    PlatformClassReplaced<CLSID_RasterCalcStatsHistogram> calculator(
        &PlatformClassFactory<FrameNotingCalculator>::GetClassObject);
    // 30 x 20 cells of 100 over (0, 0, 3000, 2000), viewed at as many cells as each case asks for.
    WriteGeoTiff(m_folder, {L"wide.tif", 30, 20, 1, PT_UCHAR, 0, 0, 100, std::nullopt, TwoClusters});
    struct Case {
        LONG width, height;
        bool pyramids;
        std::vector<double> frame;  // width, height, xmin, ymin, xmax, ymax
    };
    const Case cases[] = {
        {3000, 2000, false, {1000, 1000, 1000, 500, 2000, 1500}},
        {1200, 700, false, {1000, 700, 250, 0, 2750, 2000}},
        {800, 600, false, {800, 600, 0, 0, 3000, 2000}},
        {3000, 2000, true, {1500, 1000, 0, 0, 3000, 2000}},
        {800, 600, true, {800, 600, 0, 0, 3000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.pyramids ? " with pyramids" : ""));
        ComPtr<IRaster> full;
        ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"wide.tif").As<IRasterDataset2>()->CreateFullRaster(full.Put()));
        full.As<IRasterProps>()->put_Width(c.width);
        full.As<IRasterProps>()->put_Height(c.height);
        auto input = helper_test::Wrap(full.Get());
        if (c.pyramids)
            FakeInitDataset::CreateInstance(IID_IRasterDataset, input->dataset.PutVoid(), 128, RSP_NearestNeighbor);
        auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
        arguments->putref_Raster(QueryTo<IUnknown>(static_cast<IRaster2*>(input.Get())).Get());
        auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
        ASSERT_EQ(S_OK, function->Bind(arguments.As<IUnknown>().Get()));
        FrameNotingCalculator::noted.clear();
        // The calculator gives no histogram: the estimate, and with it the read, fails.
        EXPECT_EQ(E_FAIL,
                  function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, MakeBlock(1, 2, 2, PT_UCHAR).Get()));
        const std::vector<double>& noted = FrameNotingCalculator::noted;
        ASSERT_EQ(c.frame.size(), noted.size());
        for (size_t i = 0; i < noted.size(); ++i)
            EXPECT_NEAR(c.frame[i], noted[i], 1e-9) << i;
    }
}

TEST_F(ThresholdTest, ComputedThresholdsArePersistedAndKeptUntilUpdate)
{
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    auto given = Arguments();
    auto histograms = Create<IArray>(CLSID_Array);
    histograms->Add(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
    given->putref_Histograms(histograms.Get());
    Output(function.Get(), given.Get());

    auto stream = StreamAt(toviGravonVersion6);
    ASSERT_EQ(S_OK, QueryTo<IPersistStream>(function.Get())->Save(stream.Get(), FALSE));
    auto loaded = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, QueryTo<IPersistStream>(loaded.Get())->Load(Rewound(stream.Get())));
    // Bound to arguments without thresholds or histograms: the loaded thresholds stand.
    ExpectBinary(Output(loaded.Get(), Arguments().Get()), {45});
    // Update drops them: the next read estimates from the input.
    ASSERT_EQ(S_OK, loaded->Update());
    ExpectBinary(Output(loaded.Get(), Arguments().Get()), {100});
}

namespace {

// A stored double array that loads but then fails the query for its interface.
class UnreachableArray final : public PlatformObject<UnreachableArray, IPersistStream> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IDoubleArray) {
            *out = nullptr;
            return E_UNEXPECTED;
        }
        return PlatformObject::QueryInterface(iid, out);
    }
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_DoubleArray;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // The array's record is the last of the function's stream.
    HRESULT Load(IStream* stream) override
    {
        LARGE_INTEGER none{};
        return stream->Seek(none, STREAM_SEEK_END, nullptr);
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

}  // namespace

TEST_F(ThresholdTest, StoredThresholdsThatCannotBeReachedAreDroppedWithADebugLine)
{
    auto arguments = Arguments(toviThresholdGiven);
    arguments->putref_Thresholds(Doubles({25}).Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto stream = StreamAt(toviGravonVersion6);
    ASSERT_EQ(S_OK, QueryTo<IPersistStream>(function.Get())->Save(stream.Get(), FALSE));

    PlatformClassReplaced<CLSID_DoubleArray> stored(&PlatformClassFactory<UnreachableArray>::GetClassObject);
    auto loaded = Create<IRasterFunction>(CLSID_ThresholdFunction);
    HRESULT hr = E_FAIL;
    const auto lines =
        CaptureDebugLines([&] { hr = QueryTo<IPersistStream>(loaded.Get())->Load(Rewound(stream.Get())); });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ((std::vector<std::wstring>{QueryFailedLine(IID_IDoubleArray, E_UNEXPECTED)}), lines);
    // No thresholds are held: arguments that give none are refused.
    EXPECT_EQ(E_INVALIDARG, loaded->Bind(Arguments(toviThresholdGiven).Get()));
}

TEST_F(ThresholdTest, ComparesEveryPixelAndRefusesWhatItCannot)
{
    WriteGeoTiff(m_folder, {L"floats.tif", 4, 1, 1, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) {
                                const double values[] = {2.5, 2.4999, std::numeric_limits<double>::quiet_NaN(), 1e30};
                                return values[x];
                            }});
    auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"floats.tif").Get());
    arguments->putref_Thresholds(Doubles({2.5}).Get());
    const std::vector<Plane> planes = Output(Create<IRasterFunction>(CLSID_ThresholdFunction).Get(), arguments.Get());
    EXPECT_EQ((std::vector<double>{1, 0, 0, 1}), planes[0].values);

    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(toviThresholdGiven).Get()));
    auto empty = Arguments(toviThresholdGiven);
    empty->putref_Thresholds(Doubles({}).Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(empty.Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    for (rstPixelType type : {PT_CHAR, PT_COMPLEX})
        EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), nullptr, MakeBlock(1, 2, 2, type).Get()));

    ComPtr<IArray> single;
    auto stored = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
    EXPECT_EQ(S_FALSE, stored->get_Histograms(single.Put()));
    EXPECT_FALSE(single);
    // A single histogram comes back in an array of its own.
    stored.As<IRasterFunctionArguments>()->PutValue(L"Histograms", Variant(static_cast<IUnknown*>(Histogram(0, 1, {1}).Get())));
    ASSERT_EQ(S_OK, stored->get_Histograms(single.Put()));
    LONG count = 0;
    single->get_Count(&count);
    EXPECT_EQ(1, count);
}

TEST_F(ThresholdTest, AReadOfARasterOfNoSizeHandsOutNoPixelOfTheReadBefore)
{
    auto arguments = Arguments(toviThresholdGiven);
    arguments->putref_Thresholds(Doubles({15}).Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, m_input.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), MakeBlock(3, 25, 9, PT_UCHAR).Get()));

    auto empty = helper_test::Wrap(raster.Get());
    empty->noSize = true;
    auto block = MakeBlock(3, 25, 9, PT_UCHAR);
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), QueryTo<IRaster>(empty.Get()).Get(), block.Get()));
    for (LONG p = 0; p < 3; ++p)
        EXPECT_EQ(std::vector<int>(25 * 9, 0), Validity(block.Get(), p, 25 * 9)) << "band " << p;
}

TEST_F(ThresholdTest, APixelTypeItCannotWriteIsRefusedOnceTheFirstBandTookItsValidity)
{
    auto arguments = Arguments(toviThresholdGiven);
    arguments->putref_Thresholds(Doubles({15}).Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto block = MakeBlock(3, 2, 2, PT_CHAR);
    const std::vector<int> untouched = Validity(block.Get(), 1, 4);
    EXPECT_EQ(E_NOTIMPL, function->Read(Create<IPnt>(CLSID_Pnt).Get(), nullptr, block.Get()));
    // The diagonal holds NoData.
    EXPECT_EQ((std::vector<int>{0, 1, 1, 0}), Validity(block.Get(), 0, 4));
    EXPECT_EQ(untouched, Validity(block.Get(), 1, 4)) << "bands after the refused one are left alone";
}

namespace {

// A histogram without bins to place its counts.
class CountsWithoutBins final : public PlatformObject<CountsWithoutBins, IRasterHistogram> {
public:
    HRESULT get_Counts(VARIANT* counts) override
    {
        VariantInit(counts);
        return S_OK;
    }
    HRESULT put_Counts(VARIANT) override { return S_OK; }
};

}  // namespace

TEST_F(ThresholdTest, AHistogramThatCannotBeSplitFailsEveryReadUntilReplaced)
{
    auto arguments = Arguments();
    auto histograms = Create<IArray>(CLSID_Array);
    histograms->Add(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
    histograms->Add(ComPtr<CountsWithoutBins>::Adopt(new CountsWithoutBins()).Get());
    histograms->Add(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
    arguments->putref_Histograms(histograms.Get());
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(3, 2, 2, PT_UCHAR);
    HRESULT hr = S_OK;
    const auto lines = CaptureDebugLines([&] { hr = function->Read(topLeft.Get(), nullptr, block.Get()); });
    EXPECT_EQ(E_POINTER, hr);
    EXPECT_EQ((std::vector<std::wstring>{QueryFailedLine(IID_IBinFunction, E_NOINTERFACE)}), lines);
    // The threshold of the first histogram is not held alone for the bands after it.
    EXPECT_EQ(E_POINTER, function->Read(topLeft.Get(), nullptr, block.Get()));
}

namespace {

class ThresholdOfEveryType : public testing::TestWithParam<rstPixelType> {};

}  // namespace

TEST_P(ThresholdOfEveryType, OnesAtAndAboveTheThreshold)
{
    const rstPixelType type = GetParam();
    auto value = [](LONG b, LONG x, LONG y) { return static_cast<double>((x * 5 + y * 3 + b) % 40); };
    TestFolder folder;
    WriteGeoTiff(folder, {L"values.tif", 13, 6, 2, type, 0, 0, 1, 39.0, value});
    auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"values.tif").Get());
    arguments->putref_Thresholds(Doubles({20, 7.5}).Get());
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ThresholdFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 4);
    ASSERT_EQ(2u, planes.size());
    for (LONG b = 0; b < 2; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            const double v = value(b, x, y);
            return v == 39 ? NAN : ((b == 0 ? 20 : 7.5) <= v ? 1.0 : 0.0);
        });
}

INSTANTIATE_TEST_SUITE_P(InputTypes, ThresholdOfEveryType,
                         testing::Values(PT_UCHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE));

TEST_F(ThresholdTest, ThresholdTypeZeroIsRefusedAfterTheInputIsBound)
{
    WriteGeoTiff(m_folder, {L"float.tif", 2, 2, 1, PT_FLOAT, 0, 0, 1, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
    auto function = Create<IRasterFunction>(CLSID_ThresholdFunction);
    // Bound without computing thresholds: none are held for the refused binding to keep.
    ASSERT_EQ(S_OK, function->Bind(Arguments().Get()));

    auto refused = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
    refused->putref_Raster(OpenGeoTiff(m_folder, L"float.tif").Get());
    refused->put_ThresholdType(toviThresholdGiven);
    // Histograms whose split lies at 45.
    auto histograms = Create<IArray>(CLSID_Array);
    histograms->Add(Histogram(0, 100, {0, 3, 5, 0, 4, 0, 0, 0, 7, 2}).Get());
    refused->putref_Histograms(histograms.Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(refused.Get()));
    // The refusal comes after the helper took the new input: the description is the float input's.
    ComPtr<IRasterInfo> info;
    ASSERT_EQ(S_OK, function->get_RasterInfo(info.Put()));
    rstPixelType type = PT_UNKNOWN;
    info->get_PixelType(&type);
    EXPECT_EQ(PT_FLOAT, type);
    // ... and the refused arguments' histograms are held: the pixels 0 and 1 lie below their split
    // (an estimate from the float input itself would split between them).
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, OpenGeoTiff(m_folder, L"float.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto block = MakeBlock(1, 2, 2, PT_UCHAR);
    ASSERT_EQ(S_OK, function->Read(Create<IPnt>(CLSID_Pnt).Get(), raster.Get(), block.Get()));
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), Read(block.Get(), 0, 4));
}

TEST(ThresholdFunctionArguments, JsonWithoutARasterIsNotReadAndHistogramsNeverAre)
{
    struct Case {
        const char* sentence;
        const wchar_t* json;
        HRESULT expected;
        toviRasterThresholdType type;
        HRESULT thresholds;
    };
    const Case cases[] = {
        {"no raster: nothing is read", LR"({"ThresholdType": 0, "Thresholds": [5]})", S_FALSE, toviThresholdOtsu,
         S_FALSE},
        {"a raster: the members are read but the histograms",
         LR"({"Raster": "in.tif", "ThresholdType": 0, "Thresholds": [5], "Histograms": [{"counts": [1]}]})", S_OK,
         toviThresholdGiven, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json));
        auto arguments = Create<IThresholdFunctionArguments>(CLSID_ThresholdFunctionArguments);
        EXPECT_EQ(c.expected, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.As<IJSONObject>().Get(), nullptr));
        toviRasterThresholdType type = toviThresholdOtsu;
        arguments->get_ThresholdType(&type);
        EXPECT_EQ(c.type, type);
        ComPtr<IDoubleArray> thresholds;
        EXPECT_EQ(c.thresholds, arguments->get_Thresholds(thresholds.Put()));
        ComPtr<IArray> histograms;
        EXPECT_EQ(S_FALSE, arguments->get_Histograms(histograms.Put()));
    }
}
