// The block routines of mosaicking: how each operator code combines one band of a source into a
// target, where the source lands and what is cut off, the mean operator object, the snapping of
// an extent to whole cells and the aggregation of two parts' statistics.
#include "platform/raster/MosaicBlocks.h"

#include "interfaces/geometry.h"
#include "platform/win/ComPtr.h"
#include "platform/win/combase.h"
#include "platform/win/oleauto.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

using platform::MosaicWindow;

namespace {

// Packs one flag per pixel into mask bits, most significant bit first, with any nonzero flag
// meaning valid: {1, 0, 1, 0, 1} becomes the single byte 0xA8. Bits run on from row to row without
// padding, so a row may begin in the middle of a byte.
std::vector<BYTE> MaskBytes(const std::vector<int>& valid)
{
    // The size is rounded up to whole bytes, so 270 pixels take 34. Spare bits after the last
    // pixel stay 0.
    std::vector<BYTE> mask((valid.size() + 7) / 8, 0);
    for (size_t n = 0; n < valid.size(); ++n)
        if (valid[n])
            mask[n / 8] |= static_cast<BYTE>(0x80u >> (n % 8));
    return mask;
}

// Reads a bit in the order MaskBytes writes it. There is no range check: n must be below the
// number of pixels that were packed.
bool Bit(const std::vector<BYTE>& mask, size_t n) { return (mask[n / 8] & (0x80u >> (n % 8))) != 0; }

// Pseudo-random values and masks: long runs of valid and invalid pixels with a few isolated
// flips, so that whole mask bytes of each kind meet.
class Scatter {
public:
    // A linear congruential step modulo 2^32. The upper 16 bits are returned because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t Next() { return m_state = m_state * 1103515245u + 12345u, m_state >> 16; }
    // Starts with a valid run, which changes kind about once in 23 pixels. About one pixel in 17
    // is then stored inverted without ending the run. Each pixel draws two numbers, so the count
    // asked for shifts everything drawn afterwards.
    std::vector<int> Pattern(size_t count)
    {
        std::vector<int> valid(count);
        int current = 1;
        for (size_t n = 0; n < count; ++n) {
            if (Next() % 23 == 0)
                current = 1 - current;
            valid[n] = Next() % 17 == 0 ? 1 - current : current;
        }
        return valid;
    }
    // Values lie in 0 to 199, so they fit a byte, while two of them can add up to 398 and make a
    // byte sum saturate.
    template <class T>
    std::vector<T> Values(size_t count)
    {
        std::vector<T> values(count);
        for (auto& v : values)
            v = static_cast<T>(Next() % 200);
        return values;
    }

private:
    // The fixed seed gives the same data on each run, so a failing case can be repeated.
    std::uint32_t m_state = 12345;
};

// One operator code with the answer and the target it must leave. The values are doubles so that
// NaN can mark an invalid pixel, which a byte could not.
struct CodeCase {
    const char* says;
    LONG code;
    HRESULT answer;
    std::vector<double> values;  // of the target afterwards, NaN where invalid
};

}  // namespace

// Target: 10 (valid), 10 (valid), invalid, invalid, 250 (valid); source: 5, invalid, 7, invalid, 9.
TEST(MosaicBlocks, EachCodeCombinesOnlyValidSourcePixelsItsOwnWay)
{
    // The five pixels cover the combinations: 0 is valid on both sides, 1 only in the target, 2
    // only in the source, 3 in neither. Pixel 4 is valid in both and overflows a byte when summed:
    // 250 + 9 = 259 is held at 255. The S_FALSE cases expect both the target and its mask to be
    // unchanged.
    const CodeCase cases[] = {
        {"1 fills only what is still invalid", MT_FIRST, S_OK, {10, 10, 7, NAN, 250}},
        {"2 lets the later value win", MT_LAST, S_OK, {5, 10, 7, NAN, 9}},
        {"3 keeps the minimum", MT_MIN, S_OK, {5, 10, 7, NAN, 9}},
        {"4 keeps the maximum", MT_MAX, S_OK, {10, 10, 7, NAN, 250}},
        {"7 sums, saturating at the type's top", MT_SUM, S_OK, {15, 10, 7, NAN, 255}},
        {"0 combines nothing", MT_NONE, S_FALSE, {10, 10, NAN, NAN, 250}},
        {"8 combines nothing", 8, S_FALSE, {10, 10, NAN, NAN, 250}},
        {"5 needs its operator object", MT_MEAN, S_FALSE, {10, 10, NAN, NAN, 250}},
    };
    // The members are column and row of the source's upper left pixel in the target, then source
    // width and height, then target width and height.
    const MosaicWindow window{0, 0, 5, 1, 5, 1};
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.says);
        const std::vector<std::uint8_t> source = {5, 0, 7, 0, 9};
        const auto sourceMask = MaskBytes({1, 0, 1, 0, 1});
        // Target and mask are rebuilt for each case because Mosaic writes into both, and a
        // leftover from one code would falsify the next.
        std::vector<std::uint8_t> target = {10, 10, 0, 0, 250};
        auto targetMask = MaskBytes({1, 1, 0, 0, 1});
        EXPECT_EQ(c.answer, platform::Mosaic(window, PT_UCHAR, c.code, source.data(), sourceMask.data(),
                                             target.data(), targetMask.data()));
        for (size_t n = 0; n < target.size(); ++n) {
            // Validity is compared for all pixels, the value only where the pixel should be valid.
            // What an invalid pixel holds is left open.
            EXPECT_EQ(!std::isnan(c.values[n]), Bit(targetMask, n)) << "pixel " << n;
            if (!std::isnan(c.values[n])) {
                EXPECT_EQ(c.values[n], target[n]) << "pixel " << n;
            }
        }
    }
}

TEST(MosaicBlocks, TheSourceLandsAtItsOffsetAndWhatFallsOutsideTheTargetIsLeftOut)
{
    struct Case {
        const char* says;
        LONG column, row;
    };
    // At (-4, -2) source columns 4 to 9 and rows 2 to 4 land on target columns 0 to 5 and rows 0
    // to 2. At (12, 14) only source columns 0 to 3 and rows 0 and 1 fit, on target columns 12 to
    // 15 and rows 14 and 15.
    const Case cases[] = {
        {"inside, at (3, 2)", 3, 2},
        {"over the top-left corner", -4, -2},
        {"over the bottom-right corner", 12, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // A 10 x 5 source, every pixel valid, value 100 * row + column, into a 16 x 16 float target.
        std::vector<float> source(50);
        for (LONG n = 0; n < 50; ++n)
            source[static_cast<size_t>(n)] = static_cast<float>(100 * (n / 10) + n % 10);
        const auto sourceMask = MaskBytes(std::vector<int>(50, 1));
        // The source holds 0 to 409, so -1 shows that a pixel was not written.
        std::vector<float> target(256, -1.0f);
        auto targetMask = MaskBytes(std::vector<int>(256, 0));
        // MT_LAST onto a wholly invalid target makes this a plain copy, so position and clipping
        // alone decide the outcome.
        ASSERT_EQ(S_OK, platform::Mosaic(MosaicWindow{c.column, c.row, 10, 5, 16, 16}, PT_FLOAT, MT_LAST,
                                         source.data(), sourceMask.data(), target.data(), targetMask.data()));
        for (LONG y = 0; y < 16; ++y)
            for (LONG x = 0; x < 16; ++x) {
                // Works back from the target pixel to the source pixel that should cover it. With
                // the source at (-4, -2), target (0, 0) comes from source (4, 2) and must hold
                // 204.
                const LONG sx = x - c.column, sy = y - c.row;
                const bool covered = sx >= 0 && sx < 10 && sy >= 0 && sy < 5;
                const size_t t = static_cast<size_t>(16 * y + x);
                ASSERT_EQ(covered, Bit(targetMask, t)) << x << ", " << y;
                // The pixels outside the source are compared as well, so a write past its edge
                // shows up as a lost -1.
                ASSERT_EQ(covered ? 100.0f * sy + sx : -1.0f, target[t]) << x << ", " << y;
            }
    }
}

// The byte-at-a-time paths must give what the pixel rule gives, wherever the source's and the
// target's mask bytes begin: masks of runs and scattered holes, sources landing off byte bounds.
TEST(MosaicBlocks, EveryCodeEqualsItsPixelRuleAtAnyOffsetAndMaskPattern)
{
    // Neither width is a multiple of 8, so rows begin at changing bit positions: source row 1
    // starts at pixel 45, which is bit 5 of byte 5. The largest offset still fits, as 8 + 45 = 53
    // and 2 + 6 = 8, so nothing is cut off here.
    const LONG sourceWidth = 45, sourceHeight = 6, targetWidth = 53, targetHeight = 9;
    // One generator serves all combinations, so each gets different values and masks. Adding or
    // reordering a combination changes the data of those after it.
    Scatter scatter;
    for (const LONG code : {MT_FIRST, MT_LAST, MT_MIN, MT_MAX, MT_SUM})
        for (const LONG column : {0, 3, 5, 8})
            for (const LONG row : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "code " << code << " at (" << column << ", " << row << ")");
                auto source = scatter.Values<std::uint8_t>(sourceWidth * sourceHeight);
                auto target = scatter.Values<std::uint8_t>(targetWidth * targetHeight);
                const auto sourceValid = scatter.Pattern(source.size()), targetValid = scatter.Pattern(target.size());
                const auto sourceMask = MaskBytes(sourceValid);
                auto targetMask = MaskBytes(targetValid);
                // The expected result starts as a copy of the target and must be taken before
                // Mosaic changes the target in place.
                auto expected = target;
                auto expectedValid = targetValid;
                for (LONG y = 0; y < sourceHeight; ++y)
                    for (LONG x = 0; x < sourceWidth; ++x) {
                        const LONG tx = x + column, ty = y + row;
                        const size_t s = static_cast<size_t>(y * sourceWidth + x);
                        // Only the right and bottom edges are checked because the offsets used are
                        // not negative. A negative one would need a lower check too, or the index
                        // would wrap when cast to size_t.
                        if (tx >= targetWidth || ty >= targetHeight || !sourceValid[s])
                            continue;
                        const size_t t = static_cast<size_t>(ty * targetWidth + tx);
                        // Held as int so that the sum is formed before it is clipped: 199 + 199 =
                        // 398 becomes 255 instead of wrapping to 142.
                        const int a = expected[t], b = source[s];
                        const bool had = expectedValid[t] != 0;
                        // Where the target pixel was invalid, each of the five codes takes the
                        // source value as it is; the codes differ only where both are valid.
                        const int combined = code == MT_FIRST ? (had ? a : b)
                                             : code == MT_LAST ? b
                                             : code == MT_MIN  ? (had ? std::min(a, b) : b)
                                             : code == MT_MAX  ? (had ? std::max(a, b) : b)
                                                               : (had ? std::min(a + b, 255) : b);
                        expected[t] = static_cast<std::uint8_t>(combined);
                        expectedValid[t] = 1;
                    }
                ASSERT_EQ(S_OK, platform::Mosaic(MosaicWindow{column, row, sourceWidth, sourceHeight, targetWidth,
                                                              targetHeight},
                                                 PT_UCHAR, code, source.data(), sourceMask.data(), target.data(),
                                                 targetMask.data()));
                for (size_t t = 0; t < target.size(); ++t) {
                    ASSERT_EQ(expectedValid[t] != 0, Bit(targetMask, t)) << "pixel " << t;
                    // An invalid target pixel may hold anything, so its value is not compared.
                    if (expectedValid[t]) {
                        ASSERT_EQ(expected[t], target[t]) << "pixel " << t;
                    }
                }
            }
}

TEST(MosaicBlocks, Mosaic8FillsOnlyInvalidPixelsAndBadArgumentsAreRefused)
{
    const std::vector<std::uint8_t> source = {1, 2};
    const auto sourceMask = MaskBytes({1, 1});
    std::vector<std::uint8_t> target = {9, 0};
    auto targetMask = MaskBytes({1, 0});
    ASSERT_EQ(S_OK, platform::Mosaic8(MosaicWindow{0, 0, 2, 1, 2, 1}, 3, source.data(), sourceMask.data(),
                                      target.data(), targetMask.data()));
    // Pixel 0 was valid and keeps its 9. Pixel 1 was invalid, so it takes the 2 and has its mask
    // bit set.
    EXPECT_EQ((std::vector<std::uint8_t>{9, 2}), target);
    EXPECT_TRUE(Bit(targetMask, 1));

    // A missing buffer and a negative width both count as invalid arguments.
    EXPECT_EQ(E_INVALIDARG, platform::Mosaic(MosaicWindow{0, 0, 2, 1, 2, 1}, PT_UCHAR, MT_LAST, nullptr,
                                             sourceMask.data(), target.data(), targetMask.data()));
    EXPECT_EQ(E_INVALIDARG, platform::Mosaic(MosaicWindow{0, 0, -2, 1, 2, 1}, PT_UCHAR, MT_LAST, source.data(),
                                             sourceMask.data(), target.data(), targetMask.data()));
    // A pixel type that cannot be combined has an answer of its own, distinct from that for a bad
    // argument.
    EXPECT_EQ(E_NOTIMPL, platform::Mosaic(MosaicWindow{0, 0, 1, 1, 1, 1}, PT_COMPLEX, MT_LAST, source.data(),
                                          sourceMask.data(), target.data(), targetMask.data()));
    // The typed null selects the overload that takes an operator object instead of a code. Its
    // absence is answered with E_POINTER.
    IMosaicOperator* none = nullptr;
    EXPECT_EQ(E_POINTER, platform::Mosaic(MosaicWindow{0, 0, 2, 1, 2, 1}, PT_UCHAR, none, source.data(),
                                          sourceMask.data(), target.data(), targetMask.data()));
}

// Three sources over a row of four 16-bit pixels, each covering a different part: every pixel
// holds the mean of the values that reached it, not a mean counted by source number.
TEST(MosaicBlocks, TheMeanOperatorAveragesWhatReachedEachPixel)
{
    auto mean = Create<IMosaicOperator>(CLSID_MeanMosaicker);
    std::vector<std::uint16_t> target(4, 0);
    auto targetMask = MaskBytes({0, 0, 0, 0});
    const std::vector<std::uint16_t> source(4, 0);
    // Before Init the operator has no size to gather sums for, so it answers E_PENDING. The
    // all-invalid target mask can double as the source mask since only the answer matters.
    EXPECT_EQ(E_PENDING, platform::Mosaic(MosaicWindow{0, 0, 4, 1, 4, 1}, PT_USHORT, mean.Get(), source.data(),
                                          targetMask.data(), target.data(), targetMask.data()));
    ASSERT_EQ(S_OK, mean->Init(1, 4, 1));
    // Pixel 0 gets 1 and 2, pixel 1 only 4, pixel 2 gets 10 and 30, pixel 3 gets 20 and 40. The
    // zeros stand at invalid positions and must not count: dividing pixel 3 by the number of
    // sources would give 60 / 3 = 20 instead of 30.
    const std::vector<std::vector<std::uint16_t>> sources = {{0, 0, 10, 20}, {1, 0, 30, 0}, {2, 4, 0, 40}};
    const std::vector<std::vector<int>> valid = {{0, 0, 1, 1}, {1, 0, 1, 0}, {1, 1, 0, 1}};
    for (size_t k = 0; k < sources.size(); ++k) {
        // The band is chosen before each source here. The next test goes straight from Init to
        // mosaicking, so with one band this call can be left out.
        ASSERT_EQ(S_OK, mean->put_Band(0));
        const auto mask = MaskBytes(valid[k]);
        ASSERT_EQ(S_OK, platform::Mosaic(MosaicWindow{0, 0, 4, 1, 4, 1}, PT_USHORT, mean.Get(), sources[k].data(),
                                         mask.data(), target.data(), targetMask.data()));
    }
    EXPECT_EQ((std::vector<std::uint16_t>{2, 4, 20, 30}), target) << "(1 + 2) / 2 rounds to 2";
    // Bands count from 0, so after an Init for one band only index 0 is accepted.
    EXPECT_EQ(E_INVALIDARG, mean->put_Band(1));
    // The window claims a target five pixels wide while Init was given four. The buffers hold four
    // as well, so the call has to be refused before any pixel is touched.
    EXPECT_EQ(E_INVALIDARG, platform::Mosaic(MosaicWindow{0, 0, 4, 1, 5, 1}, PT_USHORT, mean.Get(), source.data(),
                                             targetMask.data(), target.data(), targetMask.data()));
}

// Sources landing off mask byte bounds over a target that already holds values: every pixel
// holds the mean of the values that reached it, the target's own first value among them, rounded
// half away from zero on both sides of zero.
TEST(MosaicBlocks, TheMeanAtAnyOffsetEqualsTheMeanOfWhatReachedEachPixel)
{
    // The source lies wholly inside at (3, 1) and (9, 2). At (-5, 0) it loses its first five
    // columns, and at (19, 4) its last three columns and its last row.
    const LONG sourceWidth = 21, sourceHeight = 5, targetWidth = 37, targetHeight = 8;
    Scatter scatter;
    // Shifts the values to -100 to 99, so that means fall on both sides of zero.
    const auto signedValues = [&scatter](size_t count) {
        auto values = scatter.Values<std::int16_t>(count);
        for (auto& v : values)
            v = static_cast<std::int16_t>(v - 100);
        return values;
    };
    // Created outside the loop on purpose: only a reused object can show whether Init clears what
    // the previous read gathered.
    auto mean = Create<IMosaicOperator>(CLSID_MeanMosaicker);
    // A second read starts afresh: nothing of the first one's sums and counts is left.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(testing::Message() << "read " << read);
        ASSERT_EQ(S_OK, mean->Init(1, targetWidth, targetHeight));
        auto target = signedValues(targetWidth * targetHeight);
        const auto targetValid = scatter.Pattern(target.size());
        auto targetMask = MaskBytes(targetValid);
        std::vector<double> sums(target.size(), 0.0), counts(target.size(), 0.0);
        // A valid target pixel counts as one value from the start. A 10 that then receives 20 and
        // 33 must end as 63 / 3 = 21.
        for (size_t t = 0; t < target.size(); ++t)
            if (targetValid[t])
                sums[t] = target[t], counts[t] = 1;
        // Marks pixels that at least one valid source pixel landed on. The others have no mean to
        // compare, so only their validity is checked below.
        std::vector<int> reached(target.size(), 0);
        for (const auto& [column, row] : {std::pair<LONG, LONG>{3, 1}, {-5, 0}, {19, 4}, {9, 2}}) {
            const auto source = signedValues(sourceWidth * sourceHeight);
            const auto sourceValid = scatter.Pattern(source.size());
            for (LONG y = 0; y < sourceHeight; ++y)
                for (LONG x = 0; x < sourceWidth; ++x) {
                    const LONG tx = x + column, ty = y + row;
                    const size_t s = static_cast<size_t>(y * sourceWidth + x);
                    // No offset has a negative row, so ty is checked only against the bottom edge.
                    // A negative row would need its own check before the index is formed.
                    if (tx < 0 || tx >= targetWidth || ty >= targetHeight || !sourceValid[s])
                        continue;
                    const size_t t = static_cast<size_t>(ty * targetWidth + tx);
                    sums[t] += source[s];
                    counts[t] += 1;
                    reached[t] = 1;
                }
            // The packed mask is a temporary; it lives until the call has returned, which is as
            // long as its pointer is needed.
            ASSERT_EQ(S_OK,
                      platform::Mosaic(MosaicWindow{column, row, sourceWidth, sourceHeight, targetWidth, targetHeight},
                                       PT_SHORT, mean.Get(), source.data(), MaskBytes(sourceValid).data(),
                                       target.data(), targetMask.data()));
        }
        for (size_t t = 0; t < target.size(); ++t) {
            ASSERT_EQ(targetValid[t] || reached[t], Bit(targetMask, t)) << "pixel " << t;
            if (reached[t]) {
                // std::round takes halves away from zero, 2.5 to 3 and -2.5 to -3. The sums are
                // whole numbers, which a double holds exactly.
                ASSERT_EQ(std::round(sums[t] / counts[t]), target[t]) << "pixel " << t;
            }
        }
    }
}

TEST(MosaicBlocks, SnapToCellSizeMovesEdgesOutwardOntoTheGrid)
{
    struct Case {
        const char* says;
        double xMin, yMin, xMax, yMax;
        bool withOrigin;
        double expected[4];
    };
    // In the second case 25 x 17 needs three columns and two rows. The upper left corner (0, 17)
    // stays, so xMax becomes 30 and yMin 17 - 20 = -3. In the third, 30.000001 / 10 is so close to
    // 3 that no fourth column is added. In the last, 3 moves down to 0 and 27 up to 30.
    const Case cases[] = {
        {"whole cells stay", 0, 0, 30, 20, false, {0, 0, 30, 20}},
        {"a partial cell grows to a whole one from the upper left", 0, 0, 25, 17, false, {0, -3, 30, 17}},
        {"an edge a millionth of a cell off a line is on it", 0, 0, 30.000001, 20, false, {0, 0, 30, 20}},
        {"edges move onto the grid through the origin", 3, 3, 27, 27, true, {0, 0, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto extent = Create<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(c.xMin, c.yMin, c.xMax, c.yMax);
        auto origin = Create<IPnt>(CLSID_Pnt);
        origin->SetCoords(0, 0);
        // The extent is changed in place. Without an origin the cells are counted from the
        // extent's own upper left corner; with one, all four edges move onto its grid.
        ASSERT_EQ(S_OK, platform::SnapToCellSize(extent.Get(), 10.0, 10.0, c.withOrigin ? origin.Get() : nullptr));
        double out[4];
        extent->QueryCoords(&out[0], &out[1], &out[2], &out[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(c.expected[i], out[i]) << i;
    }
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(0, 0, 1, 1);
    EXPECT_EQ(E_INVALIDARG, platform::SnapToCellSize(extent.Get(), 0.0, 1.0, nullptr));
    // NaN compares false with everything, so a check for sizes of zero or less would not catch it
    // by itself.
    EXPECT_EQ(E_INVALIDARG, platform::SnapToCellSize(extent.Get(), NAN, 1.0, nullptr));
    // A missing extent is answered as an invalid argument, not with E_POINTER.
    EXPECT_EQ(E_INVALIDARG, platform::SnapToCellSize(nullptr, 1.0, 1.0, nullptr));
}

namespace {

// The answers of the setters are not checked, so a value that was refused would only show in the
// aggregated figures.
ComPtr<IRasterStatistics> StatisticsOf(double minimum, double maximum, double mean, double deviation)
{
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(minimum);
    statistics->put_Maximum(maximum);
    statistics->put_Mean(mean);
    statistics->put_StandardDeviation(deviation);
    return statistics;
}

// Hands the counts over as a VARIANT holding an array of doubles, one element per bin, so the
// length of the vector sets the number of bins.
ComPtr<IRasterHistogram> Histogram(std::vector<double> counts)
{
    auto histogram = Create<IRasterHistogram>(CLSID_RasterHistogram);
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(counts.size()));
    std::copy(counts.begin(), counts.end(), static_cast<double*>(array->pvData));
    VARIANT value;
    value.vt = VT_ARRAY | VT_R8;
    value.parray = array;
    // This has to be EXPECT_EQ: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(S_OK, histogram.As<IRasterHistogramImpl>()->Init(static_cast<LONG>(counts.size()), 0, 4, 0, value));
    // The array belongs to this function and is destroyed here along with the VARIANT's contents.
    VariantClear(&value);
    return histogram;
}

}  // namespace

// Part a: values 1 and 3 (mean 2, deviation 1); part b: values 4, 4, 4, 4, 4, 4 (mean 4, 0).
// Together: 8 values, mean 3.5, mean square (10 + 96) / 8 = 13.25, deviation sqrt(13.25 - 12.25) = 1.
TEST(MosaicBlocks, AggregationWeighsTwoPartsByTheirHistogramTotals)
{
    // The statistics carry no pixel count, so the weights come from the histograms: 0 + 1 + 0 + 1
    // = 2 and 6. The mean is then (2 * 2 + 6 * 4) / 8 = 3.5, where an unweighted one would be 3.
    auto statistics = Create<IRasterStatisticsArray>(CLSID_RasterStatisticsArray);
    auto histograms = Create<IRasterHistogramArray>(CLSID_RasterHistogramArray);
    statistics->Add(StatisticsOf(1, 3, 2, 1).Get());
    statistics->Add(StatisticsOf(4, 4, 4, 0).Get());
    // Histograms are added in the same order as the statistics, since the two arrays are matched
    // by index.
    histograms->Add(Histogram({0, 1, 0, 1}).Get());
    histograms->Add(Histogram({0, 0, 0, 6}).Get());
    ComPtr<IRasterStatistics> out;
    ComPtr<IRasterHistogram> added;
    ASSERT_EQ(S_OK, platform::AggregateHistogramStatistics(statistics.Get(), histograms.Get(), out.Put(), added.Put()));
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    out->get_Minimum(&minimum);
    out->get_Maximum(&maximum);
    out->get_Mean(&mean);
    out->get_StandardDeviation(&deviation);
    EXPECT_EQ(1.0, minimum);
    EXPECT_EQ(4.0, maximum);
    EXPECT_DOUBLE_EQ(3.5, mean);
    // The deviation comes out of a difference and a square root, so a small rounding error is
    // allowed.
    EXPECT_NEAR(1.0, deviation, 1e-12);
    VARIANT counts;
    VariantInit(&counts);
    ASSERT_EQ(S_OK, added->get_Counts(&counts));
    // Points into the VARIANT's array, so the counts must be read before VariantClear frees it.
    // The bins are added one by one, giving 1 + 6 = 7 in the last.
    const auto* sums = static_cast<const double*>(counts.parray->pvData);
    EXPECT_EQ((std::vector<double>{0, 1, 0, 7}), std::vector<double>(sums, sums + 4));
    VariantClear(&counts);

    // The first histogram has two bins and the second four, so there is no bin-by-bin sum. The
    // answer is S_FALSE, which SUCCEEDED also accepts; a caller has to compare with S_OK to
    // notice.
    auto other = Create<IRasterHistogramArray>(CLSID_RasterHistogramArray);
    other->Add(Histogram({1, 1}).Get());
    other->Add(Histogram({0, 0, 0, 6}).Get());
    EXPECT_EQ(S_FALSE, platform::AggregateHistogramStatistics(statistics.Get(), other.Get(), out.Put(), added.Put()))
        << "histograms of other bins are not added";
    EXPECT_EQ(E_POINTER, platform::AggregateHistogramStatistics(statistics.Get(), histograms.Get(), nullptr, added.Put()));
}
