// The haze-removal kernels on small work blocks: the worked tiles of the tile method, exact and
// pyramid dark blocks against brute-force window minima, and the dark channel prior's candidate
// count, atmospheric light and transmission floor.
#include "functions/enhance/HazeKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using haze::WorkPlanes;

// A work block of its own: bands of width x height values and one validity (all valid unless
// cleared).
template <class T>
struct Block {
    LONG width;
    LONG height;
    // One vector per band, row by row: cell (x, y) is at y * width + x.
    std::vector<std::vector<T>> bands;
    // One bit per cell in the same order, highest bit first and without padding between rows; a
    // set bit means valid.
    std::vector<BYTE> mask;

    Block(LONG w, LONG h, std::vector<std::vector<T>> values)
        : width(w), height(h), bands(std::move(values)), mask(haze::MaskBytes(w, h), 0xFF)
    {
    }
    // Clears the bit of cell n. For n = 10 that is byte 1 and bit 0x80 >> 2 = 0x20, so the byte is
    // masked with 0xDF.
    void Invalidate(size_t n) { mask[n >> 3] &= static_cast<BYTE>(~(0x80u >> (n & 7))); }
    // The result points into this block's own vectors: kernels change the bands in place, and the
    // block must outlive the planes without its vectors being resized.
    WorkPlanes<T> Planes()
    {
        WorkPlanes<T> planes{width, height, {}, mask.data()};
        for (auto& band : bands)
            planes.bands.push_back(band.data());
        return planes;
    }
};

using U8 = std::vector<std::uint8_t>;

TEST(SubtractDarkPixel, TakesOneDarkValuePerTileOverAllBands)
{
    const struct {
        const char* says;
        bool singleBand;
        bool firstInvalid;
        std::vector<U8> expected;
    } cases[] = {
        {"the least of the three bands, 10, leaves every band", false, false,
         {{0, 10, 20, 30}, {5, 15, 25, 35}, {2, 12, 22, 32}}},
        {"a one-band output shows the dark value", true, false, {{10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}}},
        {"an invalid pixel neither counts nor changes", false, true,
         {{10, 0, 10, 20}, {15, 5, 15, 25}, {12, 2, 12, 22}}},
    };
    for (const auto& row : cases) {
        // With tile size 2 the whole block is one tile. Once cell 0 is invalid, the least
        // remaining value is 20, so 20, 25 and 22 in cell 1 become 0, 5 and 2 while cell 0 keeps
        // its values.
        Block<std::uint8_t> block(2, 2, {{10, 20, 30, 40}, {15, 25, 35, 45}, {12, 22, 32, 42}});
        if (row.firstInvalid)
            block.Invalidate(0);
        auto planes = block.Planes();
        haze::SubtractDarkPixel(planes, 2, row.singleBand);
        EXPECT_EQ(row.expected, block.bands) << row.says;
    }
}

TEST(SubtractDarkPixel, LeavesTilesOfDarkValueZeroAndCellsBeyondTheLastTile)
{
    Block<std::uint8_t> zero(2, 2, {{0, 20, 30, 40}, {15, 25, 35, 45}, {12, 22, 32, 42}});
    const auto before = zero.bands;
    // The single-band form is tried too: a tile whose dark value is 0 stays as it was instead of
    // being filled with that 0.
    for (bool single : {false, true}) {
        auto planes = zero.Planes();
        haze::SubtractDarkPixel(planes, 2, single);
        EXPECT_EQ(before, zero.bands);
    }
    // W = 10, s = 4: two tiles cover columns 0 to 7.
    Block<std::uint8_t> wide(10, 4, {U8(40, 9)});
    auto planes = wide.Planes();
    haze::SubtractDarkPixel(planes, 4, false);
    // The dark value is 9 throughout, so covered columns fall to 0, and columns 8 and 9, which
    // fill no whole tile, keep 9.
    for (LONG x = 0; x < 10; ++x)
        EXPECT_EQ(x < 8 ? 0 : 9, wide.bands[0][x]) << "column " << x;
}

TEST(SubtractDarkPixel, SubtractsInTheArithmeticOfEachType)
{
    // The dark value is -5, and subtracting it raises the others: 10 - (-5) = 15.
    Block<std::int16_t> shorts(2, 2, {{-5, 10, 10, 10}});
    auto s = shorts.Planes();
    haze::SubtractDarkPixel(s, 2, false);
    EXPECT_EQ((std::vector<std::int16_t>{0, 15, 15, 15}), shorts.bands[0]);

    // These fractions are exact in binary, so the comparison needs no tolerance.
    Block<float> floats(2, 2, {{0.25f, 1.5f, 1.5f, 1.5f}});
    auto f = floats.Planes();
    haze::SubtractDarkPixel(f, 2, false);
    EXPECT_EQ((std::vector<float>{0.0f, 1.25f, 1.25f, 1.25f}), floats.bands[0]);

    // Signed 8-bit: 100 - (-100) keeps its low 8 bits.
    Block<std::int8_t> chars(2, 2, {{-100, 100, 0, 0}});
    auto c = chars.Planes();
    haze::SubtractDarkPixel(c, 2, false);
    // The difference 200 does not fit in a signed byte and wraps to 200 - 256 = -56.
    EXPECT_EQ(-56, chars.bands[0][1]);
}

// The least band value over the valid cells of the window of radius r (NaN when none).
template <class T>
double BruteDark(Block<T>& block, LONG x, LONG y, LONG r)
{
    // Infinity is also the result when the window holds no valid cell.
    double least = std::numeric_limits<double>::infinity();
    // The window is not clipped, so callers must keep the centre at least r cells from every edge.
    for (LONG j = y - r; j <= y + r; ++j)
        for (LONG i = x - r; i <= x + r; ++i) {
            const size_t n = static_cast<size_t>(j) * block.width + i;
            if (haze::IsValid(block.mask.data(), n))
                for (const auto& band : block.bands)
                    least = std::min(least, static_cast<double>(band[n]));
        }
    return least;
}

template <class T = std::uint16_t>
Block<T> Texture(LONG w, LONG h)
{
    std::vector<std::vector<T>> bands(3, std::vector<T>(static_cast<size_t>(w) * h));
    for (size_t b = 0; b < 3; ++b)
        for (size_t n = 0; n < bands[b].size(); ++n)
            bands[b][n] = static_cast<T>((n * 7919 + b * 104729) % 997 + 3);
    Block<T> block(w, h, bands);
    // Cells 5, 42, 79 and so on are invalid, which scatters the gaps over rows and columns.
    for (size_t n = 5; n < bands[0].size(); n += 37)
        block.Invalidate(n);
    return block;
}

// Both the erode path (16-bit) and the scan (32-bit) give the exact minima.
template <class T>
void ExpectExactDarkBlocks()
{
    const struct {
        LONG width, height, r, levelLimit;
    } exact[] = {{9, 8, 0, 1}, {20, 17, 1, 1}, {70, 70, 3, 0}, {64, 80, 3, 1}};
    // Radius 0 reduces the window to the pixel itself. The last two rows mark where exactness must
    // hold: 70 x 70 with level limit 0, and 64 x 80 with level limit 1, whereas 65 x 66 with limit
    // 1 goes to the pyramid in a later test.
    for (const auto& row : exact) {
        Block<T> block = Texture<T>(row.width, row.height);
        std::vector<T> dark(block.bands[0].size(), 0);
        std::vector<BYTE> darkMask(block.mask.size());
        haze::ComputeDarkBlock(block.Planes(), row.r, row.levelLimit, dark.data(), darkMask.data());
        // The validity is passed on for the whole block, including the border cells that get no
        // dark value.
        EXPECT_EQ(block.mask, darkMask);
        // Only cells whose whole window lies inside the block are compared.
        for (LONG y = row.r; y < row.height - row.r; ++y)
            for (LONG x = row.r; x < row.width - row.r; ++x) {
                const size_t n = static_cast<size_t>(y) * row.width + x;
                if (haze::IsValid(block.mask.data(), n)) {
                    // A failed ASSERT returns from this helper only, so the caller still goes on
                    // to the other pixel type.
                    ASSERT_EQ(BruteDark(block, x, y, row.r), dark[n])
                        << row.width << " x " << row.height << ", r " << row.r << ", at " << x << ", " << y;
                }
            }
    }
}

TEST(ComputeDarkBlock, IsTheExactWindowMinimumUnlessThePyramidIsAllowed)
{
    ExpectExactDarkBlocks<std::uint16_t>();
    ExpectExactDarkBlocks<std::int32_t>();
}

TEST(ComputeDarkBlock, OnThePyramidTakesTheMinimumOfWholeTilesAroundThePixelsTile)
{
    // 65 x 66 with r = 2 and level limit 1: tiles of 2 x 2, shrunk radius 1.
    const LONG w = 65, h = 66, r = 2;
    Block<std::uint16_t> block = Texture(w, h);
    std::vector<std::uint16_t> dark(block.bands[0].size(), 0);
    std::vector<BYTE> darkMask(block.mask.size());
    haze::ComputeDarkBlock(block.Planes(), r, 1, dark.data(), darkMask.data());
    for (LONG y = r; y < h - r; ++y)
        for (LONG x = r; x < w - r; ++x) {
            const size_t n = static_cast<size_t>(y) * w + x;
            if (!haze::IsValid(block.mask.data(), n))
                continue;
            double least = std::numeric_limits<double>::infinity();
            // Covers the pixel's tile and one tile on each side. For y = 10 the tile is 5 and the
            // rows are 8 to 13, where the exact window would end at 12. The range always contains
            // the exact window, so the pyramid value can be lower than the exact minimum but not
            // higher. At the right edge, x = 62 would reach column 65 and is cut to the width.
            for (LONG j = std::max<LONG>(0, (y / 2 - 1) * 2); j < std::min<LONG>(h, (y / 2 + 2) * 2); ++j)
                for (LONG i = std::max<LONG>(0, (x / 2 - 1) * 2); i < std::min<LONG>(w, (x / 2 + 2) * 2); ++i) {
                    const size_t m = static_cast<size_t>(j) * w + i;
                    if (haze::IsValid(block.mask.data(), m))
                        for (const auto& band : block.bands)
                            least = std::min(least, static_cast<double>(band[m]));
                }
            ASSERT_EQ(least, dark[n]) << "at " << x << ", " << y;
        }
}

TEST(ComputeDarkBlock, WritesNothingWithoutADefinedRegionOrAValidCentre)
{
    Block<std::uint16_t> block = Texture(6, 4);
    block.Invalidate(static_cast<size_t>(1) * 6 + 2);
    // 7777 lies outside the texture's range of 3 to 999, so any write shows.
    std::vector<std::uint16_t> dark(block.bands[0].size(), 7777);
    std::vector<BYTE> darkMask(block.mask.size());
    haze::ComputeDarkBlock(block.Planes(), 2, 0, dark.data(), darkMask.data());  // 4 <= 2r: no region
    EXPECT_EQ(block.mask, darkMask);
    EXPECT_EQ(std::vector<std::uint16_t>(24, 7777), dark);
    // Radius 1 leaves rows 1 and 2 and columns 1 to 4 with a full window, which includes both
    // cells checked below.
    haze::ComputeDarkBlock(block.Planes(), 1, 0, dark.data(), darkMask.data());
    EXPECT_EQ(7777, dark[1 * 6 + 2]);  // an invalid centre gets no value
    EXPECT_NE(7777, dark[1 * 6 + 1]);
}

TEST(ComputeDarkBlock, KeepsANaNMetFirstAndIgnoresOneMetLater)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Cell 4 is the only one with a full window, and that window spans all nine cells. A less-than
    // comparison with NaN is false, so a NaN taken first is not replaced, and one met later does
    // not replace the 5.
    Block<float> first(3, 3, {{nan, 5, 5, 5, 5, 5, 5, 5, 5}});
    Block<float> later(3, 3, {{5, 5, 5, 5, 5, 5, 5, 5, nan}});
    std::vector<float> dark(9, 0.0f);
    std::vector<BYTE> mask(2);
    haze::ComputeDarkBlock(first.Planes(), 1, 0, dark.data(), mask.data());
    // NaN is unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(dark[4]));
    haze::ComputeDarkBlock(later.Planes(), 1, 0, dark.data(), mask.data());
    EXPECT_EQ(5.0f, dark[4]);
}

TEST(SubtractDarkPixelSlide, MakesTheDarkestBandZeroAtEachPixelWithoutAWindow)
{
    Block<std::uint8_t> block(2, 1, {{9, 40}, {3, 50}, {7, 30}});
    block.Invalidate(1);
    auto planes = block.Planes();
    // Radius 0 compares the bands of one pixel: the least of 9, 3 and 7 is 3, leaving 6, 0 and 4.
    // The invalid second pixel is untouched.
    haze::SubtractDarkPixelSlide(planes, 0, false);
    EXPECT_EQ((std::vector<U8>{{6, 40}, {0, 50}, {4, 30}}), block.bands);
}

TEST(DarkChannelPrior, TakesAThousandthOfTheValidPixelsAndAtLeastAHundredAsCandidates)
{
    // Below 100 valid pixels all of them are candidates. Above that the fraction is cut, not
    // rounded: 100999 gives 100.999 and so 100, and 524288 gives 524.
    const std::pair<size_t, size_t> counts[] = {{1, 1},         {100, 100},       {101, 100},      {99999, 100},
                                                {100000, 100},  {100999, 100},    {101000, 101},   {524288, 524}};
    for (const auto& [valid, candidates] : counts)
        EXPECT_EQ(candidates, haze::CandidateCount(valid, 0.001)) << valid << " valid pixels";
}

TEST(DarkChannelPrior, RestoresRadianceFromTheLightAndAFlooredTransmission)
{
    // Light (190, 190, 190): its own transmission 0.05 is floored at 0.1 and it keeps its value.
    // The other pixel: t = 1 - 0.95 x 100 / 190 = 0.5, so each band moves twice as far from 190.
    Block<std::uint8_t> block(2, 1, {{190, 100}, {190, 110}, {190, 120}});
    auto planes = block.Planes();
    EXPECT_EQ(S_OK, haze::DarkChannelPrior(planes, 0, {}));
    // Second pixel: 190 + (100 - 190) / 0.5 = 10, and likewise 110 becomes 30 and 120 becomes 50.
    EXPECT_EQ((std::vector<U8>{{190, 10}, {190, 30}, {190, 50}}), block.bands);

    // One valid pixel is its own light and stays as it is.
    Block<std::int16_t> single(2, 1, {{0, 40}, {0, 60}, {0, 20}});
    single.Invalidate(0);
    auto one = single.Planes();
    EXPECT_EQ(S_OK, haze::DarkChannelPrior(one, 0, {}));
    // The pixel equals the light, so its difference from it is zero whatever the transmission.
    EXPECT_EQ((std::vector<std::vector<std::int16_t>>{{0, 40}, {0, 60}, {0, 20}}), single.bands);
}

TEST(DarkChannelPrior, AnswersWhenThereIsNoHazeOrNoLight)
{
    Block<std::uint16_t> zero(2, 2, {std::vector<std::uint16_t>(4, 0), std::vector<std::uint16_t>(4, 5),
                                     std::vector<std::uint16_t>(4, 9)});
    auto z = zero.Planes();
    // Band 0 is zero everywhere, so the dark channel is too. S_FALSE is a success code, so a
    // SUCCEEDED check would not tell this from a filtered block.
    EXPECT_EQ(S_FALSE, haze::DarkChannelPrior(z, 0, {}));
    EXPECT_EQ(std::vector<std::uint16_t>(4, 5), zero.bands[1]);

    Block<std::uint16_t> none(2, 1, {{1, 2}, {1, 2}, {1, 2}});
    none.Invalidate(0);
    none.Invalidate(1);
    auto n = none.Planes();
    EXPECT_EQ(E_FAIL, haze::DarkChannelPrior(n, 0, {}));

    // The brightest candidate, pure green, has no red or blue light to divide by.
    Block<std::uint8_t> green(2, 1, {{5, 0}, {5, 200}, {5, 0}});
    auto g = green.Planes();
    EXPECT_EQ(E_FAIL, haze::DarkChannelPrior(g, 0, {}));
}

}  // namespace
