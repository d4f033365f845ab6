// The raster core's stretch pieces: the gamma and lookup-table filters over every real pixel
// type (their tables for 8- and 16-bit values against the plain formula), the sigmoid table, the
// gamma from statistics, block statistics, and the failures for ranges, statistics and
// histograms that hold no numbers.
#include "interfaces/stretch.h"
#include "platform/framework/AfStream.h"
#include "platform/raster/LutFilter.h"
#include "platform/raster/RasterStatistics.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Array index stands for band number, so the order of the braces is the order of the bands.
ComPtr<IDoubleArray> Doubles(std::initializer_list<double> values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

// The deviation is fixed at 1, a finite number, so the three arguments alone decide whether the
// statistics hold usable numbers.
ComPtr<IRasterStatistics> Statistics(double minimum, double maximum, double mean)
{
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(minimum);
    statistics->put_Maximum(maximum);
    statistics->put_Mean(mean);
    statistics->put_StandardDeviation(1);
    return statistics;
}

// Values spread over a type's range (and beyond, where the block clamps them).
std::vector<double> Spread(rstPixelType type, size_t count)
{
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    // Wide types are cut to ±70000, so that a few hundred samples still land densely around the
    // ranges the filter is given. Narrower types keep their own limits.
    low = std::max(low, -70000.0);
    high = std::min(high, 70000.0);
    std::vector<double> values;
    // The factor 37 shuffles the steps. With the 287 pixels used here it shares no divisor with
    // the count, so each step from 0 to 286 occurs once and both ends of the range are hit. For 0
    // to 255, n = 1 gives step 37 and the value 33. The count must exceed 1, as count - 1 is the
    // divisor.
    for (size_t n = 0; n < count; ++n)
        values.push_back(std::round(low + (high - low) * static_cast<double>((n * 37) % count) / (count - 1)));
    return values;
}

// The value stored in type after the saturating, rounding store.
double StoredValue(rstPixelType type, double value)
{
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    // A float keeps its fraction but loses precision, so the expected value has to go through the
    // same narrowing before it is compared.
    if (type == PT_FLOAT)
        return static_cast<float>(value);
    if (type == PT_DOUBLE)
        return value;
    // Clamping comes before rounding: for PT_UCHAR 300 becomes 255, and 12.5 becomes 13 because
    // std::round takes halves away from zero.
    return std::round(std::clamp(value, low, high));
}

class GammaFilterTypes : public testing::TestWithParam<rstPixelType> {};

}  // namespace

// Each plane is filled, filtered in place and compared with a direct evaluation of the formula, so
// a filter that uses precomputed tables has to give the same numbers as one that calculates each
// pixel.
TEST_P(GammaFilterTypes, EveryPlaneEqualsTheStretchFormulaOfItsBand)
{
    const rstPixelType type = GetParam();
    constexpr LONG width = 41, height = 7;
    auto block = MakeBlock(3, width, height, type);
    std::vector<std::vector<double>> input;
    for (LONG p = 0; p < 3; ++p) {
        Fill(block.Get(), p, Spread(type, width * height));
        // The input is read back from the block, not taken from Spread, so the expected values
        // start from what the type really stored. It must be kept here because Filter overwrites
        // the block.
        input.push_back(Read(block.Get(), p, width * height));
    }
    double low = 0, high = 0;
    QueryMinMax(type, &low, &high);
    // Band 0 is cut to the type's limits: PT_CHAR gets -128 to 127, PT_SHORT -1000 to 3000. Band 1
    // uses 10 to 100, which fits all the tested types, so many inputs fall outside it and exercise
    // the clamping.
    const double minimums[] = {std::max(low, -1000.0), 10, 0}, maximums[] = {std::min(high, 3000.0), 100, 10};
    const double gammas[] = {1.7, 0.6, 1.0};
    auto filter = Create<IGammaFilter2>(CLSID_GammaFilter);
    // Two bands set: the third plane takes the second band's parameters.
    ASSERT_EQ(S_OK, filter->SetBandRanges(Doubles({minimums[0], minimums[1]}).Get(),
                                          Doubles({maximums[0], maximums[1]}).Get(),
                                          Doubles({gammas[0], gammas[1], 5.0}).Get()));
    ASSERT_EQ(S_OK, filter->put_UseGamma(1));
    // The output range is also kept within the type, 0 to 200 for PT_UCHAR and -20 to 127 for
    // PT_CHAR.
    const double from = std::max(low, -20.0), to = std::min(high, 200.0);
    ASSERT_EQ(S_OK, filter->SetOutputRange(from, to));
    // Three gammas were passed with two minimums and two maximums; the band count follows the
    // ranges. Had the extra gamma 5.0 reached the third plane, the comparison below would fail.
    LONG bands = 0;
    filter->get_BandCount(&bands);
    EXPECT_EQ(2, bands);
    ASSERT_EQ(S_OK, filter.As<IPixelFilter>()->Filter(nullptr, block.As<IPixelBlock>().Get()));
    for (LONG p = 0; p < 3; ++p) {
        const LONG b = std::min<LONG>(p, 1);
        const auto output = Read(block.Get(), p, width * height);
        for (size_t n = 0; n < output.size(); ++n) {
            // Worked example for band 1 and PT_UCHAR: input 55 gives t = 45 / 90 = 0.5, then 0.5
            // to the power 1 / 0.6 is about 0.315, and 200 times that is stored as 63.
            const double t = std::clamp((input[p][n] - minimums[b]) / (maximums[b] - minimums[b]), 0.0, 1.0);
            const double expected = StoredValue(type, from + (to - from) * std::pow(t, 1.0 / gammas[b]));
            // Integer results must match exactly, floating-point ones within 1e-3. The test of the
            // type relies on PT_FLOAT and PT_DOUBLE having higher enum values than the integer
            // types.
            ASSERT_NEAR(expected, output[n], type >= PT_FLOAT ? 1e-3 : 0.0) << "plane " << p << " pixel " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealTypes, GammaFilterTypes,
                         testing::Values(PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE),
                         [](const testing::TestParamInfo<rstPixelType>& info) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // hence the plain enum number.
                             return "Type" + std::to_string(info.param);
                         });

TEST(GammaFilter, RefusesRangesAndGammasThatAreNoNumbersAndFiltersNothingBeforeItsRanges)
{
    auto filter = Create<IGammaFilter>(CLSID_GammaFilter);
    auto block = MakeBlock(1, 4, 4, PT_UCHAR);
    EXPECT_EQ(E_PENDING, filter.As<IPixelFilter>()->Filter(nullptr, block.As<IPixelBlock>().Get()));
    EXPECT_EQ(E_INVALIDARG, filter->SetBandRanges(Doubles({NAN}).Get(), Doubles({1}).Get(), Doubles({1}).Get()));
    // Gammas are looked at only while they are applied.
    ASSERT_EQ(S_OK, filter->SetBandRanges(Doubles({0}).Get(), Doubles({1}).Get(), Doubles({0}).Get()));
    // Switching gamma on checks the gammas already stored. Zero cannot be used, since the exponent
    // is 1 / gamma.
    EXPECT_EQ(E_INVALIDARG, filter->put_UseGamma(1));
    ASSERT_EQ(S_OK, filter->SetBandRanges(Doubles({0}).Get(), Doubles({1}).Get(), Doubles({2}).Get()));
    ASSERT_EQ(S_OK, filter->put_UseGamma(1));
    // With gamma now on, the same zero that was accepted above is refused at once by
    // SetBandRanges.
    EXPECT_EQ(E_INVALIDARG, filter->SetBandRanges(Doubles({0}).Get(), Doubles({1}).Get(), Doubles({0}).Get()));
    EXPECT_EQ(E_INVALIDARG, filter->SetBandRanges(Doubles({0}).Get(), Doubles({1}).Get(), Doubles({NAN}).Get()));
    // Two minimums against one maximum: the ranges must come in pairs.
    EXPECT_EQ(E_INVALIDARG, filter->SetBandRanges(Doubles({0, 1}).Get(), Doubles({1}).Get(), Doubles({1, 1}).Get()));
    EXPECT_EQ(E_INVALIDARG, filter->SetOutputRange(0, INFINITY));
    EXPECT_EQ(E_POINTER, filter->SetBandRanges(nullptr, Doubles({1}).Get(), Doubles({1}).Get()));
}

TEST(LutFilter, ReplacesValuesByTheirEntriesAndClampsBeyondTheTable)
{
    auto filter = Create<ILutFilter>(CLSID_LutFilter);
    ASSERT_EQ(S_OK, filter->put_Size(3));
    for (LONG v = 10; v <= 12; ++v)
        ASSERT_EQ(S_OK, filter->SetEntry(v, v * 100));
    // The table has room for three values and already holds 10 to 12. This refusal and the next
    // must leave it intact, as the filtering below still uses those entries.
    EXPECT_EQ(E_INVALIDARG, filter->SetEntry(13, 0));
    EXPECT_EQ(E_INVALIDARG, filter->put_Size(0));
    for (rstPixelType type : {PT_USHORT, PT_LONG, PT_FLOAT}) {
        auto block = MakeBlock(1, 5, 1, type);
        // 0 lies below the table and takes the entry of 10; 60000 lies above it and takes the
        // entry of 12. The largest input still fits PT_USHORT, the narrowest type here.
        Fill(block.Get(), 0, {0, 10, 11, 12, 60000});
        ASSERT_EQ(S_OK, filter.As<IPixelFilter>()->Filter(nullptr, block.As<IPixelBlock>().Get()));
        EXPECT_EQ((std::vector<double>{1000, 1000, 1100, 1200, 1200}), Read(block.Get(), 0, 5)) << "type " << type;
    }
    auto unfinished = Create<ILutFilter>(CLSID_LutFilter);
    unfinished->put_Size(2);
    unfinished->SetEntry(0, 1);
    auto block = MakeBlock(1, 2, 1, PT_UCHAR);
    // One of two entries is set, and a partly filled table must not be applied.
    EXPECT_EQ(E_PENDING, unfinished.As<IPixelFilter>()->Filter(nullptr, block.As<IPixelBlock>().Get()));
}

TEST(SigmoidTable, RisesFromLowToHighAroundTheMiddleAndRefusesRangesWithoutATable)
{
    ComPtr<ILongArray> table;
    ASSERT_EQ(S_OK, ComputeSigmoidLUT(PT_UCHAR, 0, 10, 20, 0, table.Put()));
    LONG count = 0;
    table->get_Count(&count);
    // One entry for each value from 10 to 20, both ends included.
    ASSERT_EQ(11, count);
    std::vector<LONG> entries(11);
    for (LONG k = 0; k < count; ++k)
        table->get_Element(k, &entries[k]);
    EXPECT_EQ(10, entries.front());
    EXPECT_EQ(20, entries.back());
    EXPECT_EQ(15, entries[5]);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));

    ASSERT_EQ(S_OK, ComputeSigmoidLUT(PT_UCHAR, 3, 0, 255, 0, table.Put()));
    table->get_Count(&count);
    ASSERT_EQ(256, count);
    // Both pairs lie eight entries apart, so their differences compare the slope at the low end
    // with the slope around the middle.
    LONG first = 0, second = 0, middle = 0, next = 0;
    table->get_Element(0, &first);
    table->get_Element(8, &second);
    table->get_Element(124, &middle);
    table->get_Element(132, &next);
    EXPECT_LT(second - first, next - middle);  // flat at the ends, steep in the middle
    EXPECT_EQ(E_INVALIDARG, ComputeSigmoidLUT(PT_UCHAR, 0, 20, 10, 0, table.Put()));
    // This range would need 4,000,000,001 entries, more than a LONG can count.
    EXPECT_EQ(E_INVALIDARG, ComputeSigmoidLUT(PT_UCHAR, 0, -2000000000, 2000000000, 0, table.Put()));
}

TEST(ComputeGamma, BringsEachMeanToTheMiddleAndRefusesStatisticsThatAreNoNumbers)
{
    auto results = Create<IArray>(CLSID_Array);
    // Minimum, maximum and mean of each band. The last has no width, so its mean has no relative
    // position and the gamma falls back to 1.0.
    const double means[][3] = {{0, 200, 50}, {0, 200, 100}, {10, 10, 10}};
    for (const auto& m : means) {
        auto result = Create<IStatsHistogram>(CLSID_StatsHistogram);
        result->putref_Statistics(Statistics(m[0], m[1], m[2]).Get());
        results->Add(result.Get());
    }
    results->Add(Create<IStatsHistogram>(CLSID_StatsHistogram).Get());  // no statistics: 1.0
    ComPtr<IDoubleArray> gamma;
    ASSERT_EQ(S_OK, ComputeGamma(results.Get(), PT_UCHAR, gamma.Put()));
    std::vector<double> values(4);
    for (LONG i = 0; i < 4; ++i)
        gamma->get_Element(i, &values[i]);
    // The mean 50 lies at 0.25 of 0 to 200, and 0.25 to the power 1 / 2 is 0.5, the middle. The
    // mean 100 is there already and gets 1.0.
    EXPECT_NEAR(2.0, values[0], 1e-12);
    EXPECT_EQ((std::vector<double>{1.0, 1.0, 1.0}), std::vector<double>(values.begin() + 1, values.end()));

    auto bad = Create<IStatsHistogram>(CLSID_StatsHistogram);
    bad->putref_Statistics(Statistics(0, NAN, 5).Get());
    results->Add(bad.Get());
    EXPECT_EQ(E_INVALIDARG, ComputeGamma(results.Get(), PT_UCHAR, gamma.Put()));
    // One bad band fails the whole call, and the array from the earlier success is no longer held,
    // so a caller cannot mistake it for a new result.
    EXPECT_FALSE(gamma);
    EXPECT_EQ(E_INVALIDARG, ComputeGamma(static_cast<IArray*>(nullptr), PT_UCHAR, gamma.Put()));
}

TEST(StatisticsValidity, StatisticsHoldingNaNAreNotValidAndAnEmptyHistogramHasNoPercentClip)
{
    // The flag starts as the opposite of the expected answer, so a call that leaves it untouched
    // fails the test.
    VARIANT_BOOL valid = VARIANT_TRUE;
    Statistics(0, NAN, 1)->get_IsValid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    Statistics(0, 2, 1)->get_IsValid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);

    auto histogram = Create<IRasterHistogramImpl>(CLSID_RasterHistogram);
    double low = 0, high = 0;
    EXPECT_EQ(E_FAIL, histogram->PercentClip(2, 2, &low, &high));
}

TEST(BlockStatistics, CountValidPixelsOfEachPlaneAndPersistWithTheirResults)
{
    auto block = MakeBlock(2, 4, 2, PT_SHORT);
    Fill(block.Get(), 0, {-5, 1, 2, 3, 4, 5, 6, 900});
    Fill(block.Get(), 1, {7, 7, 7, 7, 7, 7, 7, 7});
    SetValidity(block.Get(), 0, {1, 1, 1, 1, 1, 1, 1, 0});
    auto results = Create<IArray>(CLSID_Array);
    auto calculator = Create<IRasterCalcStatsHistogram3>(CLSID_RasterCalcStatsHistogram);
    // The results array must be filled beforehand: the calculator writes into the caller's objects
    // and refuses an empty array.
    EXPECT_EQ(E_INVALIDARG, calculator->ComputeFromPixelBlock(block.As<IPixelBlock>().Get(), results.Get()));
    for (int i = 0; i < 2; ++i)
        results->Add(Create<IUnknown>(CLSID_StatsHistogram).Get());
    ASSERT_EQ(S_OK, calculator->ComputeFromPixelBlock(block.As<IPixelBlock>().Get(), results.Get()));

    ComPtr<IUnknown> first;
    results->get_Element(0, first.Put());
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, CreateMemoryStream(nullptr, stream.Put(), TRUE));
    ASSERT_EQ(S_OK, SaveObject(first.Get(), stream.Get(), FALSE));
    // Saving leaves the position behind the written object, so the stream has to be rewound before
    // loading.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ComPtr<IStatsHistogram> loaded;
    ASSERT_EQ(S_OK, LoadObject(loaded.PutVoid(), IID_IStatsHistogram, stream.Get()));
    ComPtr<IRasterStatistics> statistics;
    ComPtr<IRasterHistogram> histogram;
    loaded->get_Statistics(statistics.Put());
    loaded->get_Histogram(histogram.Put());
    ASSERT_TRUE(statistics && histogram);
    double minimum = 0, maximum = 0, mean = 0;
    statistics->get_Minimum(&minimum);
    statistics->get_Maximum(&maximum);
    statistics->get_Mean(&mean);
    EXPECT_EQ(-5, minimum);
    EXPECT_EQ(6, maximum);  // 900 is invalid
    // The seven valid values sum to 16. Counting the masked 900 would give 916 / 8 = 114.5.
    EXPECT_NEAR(16.0 / 7, mean, 1e-12);
}
