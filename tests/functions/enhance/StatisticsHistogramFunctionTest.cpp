// The statistics and histogram function: the given per-band statistics and histograms land on
// the output description (the last of a shorter list repeated, JSON text read anew on every
// call), the pixels pass through unchanged, and a raster that does not open fails the bind.
#include "interfaces/stretch.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The band count of the test raster; the pixel test also loops over it.
constexpr LONG c_histogramBands = 3;

// The maximum serves as the mark by which a test recognises the object later; the other values
// only have to form a plausible set.
ComPtr<IRasterStatistics> StatisticsUpTo(double maximum)
{
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(0);
    statistics->put_Maximum(maximum);
    statistics->put_Mean(maximum / 2);
    statistics->put_StandardDeviation(1);
    return statistics;
}

// Like StatisticsUpTo, this makes an object known by its maximum, here the upper end of a single
// bin.
ComPtr<IRasterHistogram> Histogram(double maximum)
{
    auto histogram = Create<IRasterHistogramImpl>(CLSID_RasterHistogram);
    VARIANT counts;
    VariantInit(&counts);
    // The type has to name the array as well as its elements: it tells the reader of the variant
    // what parray holds, and it makes VariantClear destroy the array below.
    counts.vt = VT_ARRAY | VT_R8;
    counts.parray = SafeArrayCreateVector(VT_R8, 0, 1);
    EXPECT_EQ(S_OK, histogram->Init(1, 0, maximum, 0, counts));
    VariantClear(&counts);
    return histogram.As<IRasterHistogram>();
}

// Gives -1 for a null pointer. The tests use only positive maxima, so -1 can stand for a band
// without an entry.
double MaximumOf(IRasterStatistics* statistics)
{
    double maximum = -1;
    if (statistics)
        statistics->get_Maximum(&maximum);
    return maximum;
}

double MaximumOf(IRasterHistogram* histogram)
{
    LONG bins = 0;
    double minimum = 0, maximum = -1;
    // The bin limits are read through IRasterHistogramImpl, so the histogram has to be queried for
    // that interface first.
    if (histogram)
        QueryTo<IRasterHistogramImpl>(histogram)->QueryBinInfo(&bins, &minimum, &maximum);
    return maximum;
}

class StatisticsHistogram : public testing::Test {
protected:
    void SetUp() override
    {
        // Every cell of every band gets its own value: x * 4 + y stays below 20 and the bands lie
        // 50 apart. The largest is 100 + 16 + 3 = 119, which fits an unsigned byte.
        WriteGeoTiff(m_folder, {L"three.tif", 5, 4, c_histogramBands, PT_UCHAR, 0, 0, 1, std::nullopt,
                                [](LONG b, LONG x, LONG y) { return b * 50 + x * 4 + y; }});
    }

    ComPtr<IStatisticsHistogramFunctionArguments> Arguments(std::vector<double> statistics,
                                                             std::vector<double> histograms)
    {
        auto arguments =
            Create<IStatisticsHistogramFunctionArguments>(CLSID_StatisticsHistogramFunctionArguments);
        arguments->putref_Raster(OpenGeoTiff(m_folder, L"three.tif").Get());
        // An empty list leaves the property unset, which is not the same as putting an array
        // without elements.
        if (!statistics.empty()) {
            auto array = Create<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
            for (double maximum : statistics)
                array->Add(StatisticsUpTo(maximum).Get());
            arguments->putref_Statistics(array.Get());
        }
        if (!histograms.empty()) {
            auto array = Create<IRasterHistogramArray>(CLSID_RasterHistogramArray);
            for (double maximum : histograms)
                array->Add(Histogram(maximum).Get());
            arguments->putref_Histograms(array.Get());
        }
        return arguments;
    }

    // The maxima of the statistics and histograms the output description holds, band by band
    // (-1 where it holds none), after a bind that must succeed.
    static std::pair<std::vector<double>, std::vector<double>> Published(IStatisticsHistogramFunctionArguments* args,
                                                                        LONG entries)
    {
        auto function = Create<IRasterFunction>(CLSID_StatisticsHistogramFunction);
        // A function that returns a value cannot use ASSERT_EQ, so a failed bind is recorded here
        // and the reading goes on.
        EXPECT_EQ(S_OK, function->Bind(args));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        auto info2 = info.As<IRasterInfo2>();
        std::vector<double> statistics, histograms;
        // entries may exceed the raster's band count: one case asks for five on three bands.
        for (LONG b = 0; b < entries; ++b) {
            // Declared inside the loop so that both start null for each band. The results of the
            // getters are not checked; a pointer left null turns into -1.
            ComPtr<IRasterStatistics> s;
            ComPtr<IRasterHistogram> h;
            info2->get_Statistics(b, s.Put());
            info2->get_Histogram(b, h.Put());
            statistics.push_back(MaximumOf(s.Get()));
            histograms.push_back(MaximumOf(h.Get()));
        }
        return {statistics, histograms};
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(StatisticsHistogram, TheGivenValuesLandOnTheBandsTheLastOfAShorterListRepeated)
{
    using Values = std::vector<double>;
    struct Case {
        Values statistics, histograms;
        LONG entries;
        Values expectedStatistics, expectedHistograms;
    };
    // The first two rows each shorten one list to a single element, which then has to serve all
    // three bands. The last row gives five statistics for three bands and expects all five to be
    // kept, and no histograms at all.
    const Case cases[] = {
        {{10, 20, 30}, {7}, 3, {10, 20, 30}, {7, 7, 7}},
        {{10}, {7, 8, 9}, 3, {10, 10, 10}, {7, 8, 9}},
        {{10, 20, 30, 40, 50}, {}, 5, {10, 20, 30, 40, 50}, {-1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        const auto [statistics, histograms] = Published(Arguments(c.statistics, c.histograms).Get(), c.entries);
        EXPECT_EQ(c.expectedStatistics, statistics);
        EXPECT_EQ(c.expectedHistograms, histograms);
    }
}

TEST_F(StatisticsHistogram, StatisticsGivenAsJsonTextAreReadAnewOnEveryCall)
{
    auto arguments = Arguments({}, {});
    auto values = arguments.As<IRasterFunctionArguments>();
    // The text shows both accepted forms of an entry: a list, whose second number is the maximum,
    // and an object with named values.
    values->PutValue(L"Statistics", Variant(L"[[0, 11, 5, 1], {\"min\": 1, \"max\": 22, \"mean\": 9, "
                                            L"\"standardDeviation\": 2}]"));
    ComPtr<IRasterStatisticsArray> first, second;
    ASSERT_EQ(S_OK, arguments->get_Statistics(first.Put()));
    ASSERT_EQ(S_OK, arguments->get_Statistics(second.Put()));
    // Both arrays are still held here, so different addresses prove that the text was parsed
    // twice.
    EXPECT_NE(first.Get(), second.Get());
    // Two entries for three bands leave the last at -1: statistics from text are not repeated the
    // way a shorter array of objects is.
    EXPECT_EQ((std::vector<double>{11, 22, -1}), Published(arguments.Get(), 3).first);

    // Given through the JSON form, the text is kept as it stands and read the same way.
    auto json = Create<IJSONObject>(CLSID_JSONObject);
    // The value is a string that contains JSON, not a JSON array, and it replaces the text put
    // before. No raster is given here, and the bind in Published still works with the one already
    // set.
    ASSERT_EQ(S_OK, json->AddString(L"Statistics", L"[[0, 33, 5, 1]]"));
    ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.Get(), nullptr));
    ComPtr<IRasterStatisticsArray> fromJson;
    ASSERT_EQ(S_OK, arguments->get_Statistics(fromJson.Put()));
    EXPECT_EQ((std::vector<double>{33, -1, -1}), Published(arguments.Get(), 3).first);

    values->PutValue(L"Statistics", Variant(L""));
    ComPtr<IRasterStatisticsArray> none;
    EXPECT_EQ(S_OK, arguments->get_Statistics(none.Put()));
    EXPECT_FALSE(none);
    values->PutValue(L"Statistics", Variant(L"{not json"));
    EXPECT_EQ(E_INVALIDARG, arguments->get_Statistics(none.Put()));
    // Text that cannot be parsed makes the getter fail, yet the bind goes through.
    EXPECT_EQ(S_OK, Create<IRasterFunction>(CLSID_StatisticsHistogramFunction)->Bind(arguments.Get()));
}

TEST_F(StatisticsHistogram, PixelsPassThroughAndARasterThatDoesNotOpenFailsTheBind)
{
    // The given maximum of 10 lies far below the highest pixel, 119, so any clamping or stretching
    // by the statistics would show.
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_StatisticsHistogramFunction).Get(),
                               Arguments({10}, {}).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    for (LONG b = 0; b < c_histogramBands; ++b)
        ExpectPlane(planes[b], [b](LONG x, LONG y) { return b * 50 + x * 4 + y; });

    auto unopened = Arguments({10}, {});
    // An array object is not a raster. It replaces the good raster while the statistics stay
    // valid, which leaves the raster as the only cause of the failure.
    unopened->putref_Raster(Create<IUnknown>(CLSID_Array).Get());
    auto function = Create<IRasterFunction>(CLSID_StatisticsHistogramFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(unopened.Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
}
