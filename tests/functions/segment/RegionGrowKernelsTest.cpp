// Region growing on frame blocks: against OpenCV's floodFill on one band, against a plain
// reference on several, the radius and threshold rules, overlaps and the painting of regions.
#include "functions/segment/RegionCache.h"
#include "functions/segment/RegionGrowKernels.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"
#include "tests/support/ClientObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

using region_grow::Region;
using region_grow::SeedPoint;

namespace {

constexpr LONG c_unlabelled = -1;

// A frame block, and the labels of the regions grown in it as the seeds' positions in the order
// they grew.
struct Blocks {
    ComPtr<IPixelBlock3> frame;
    LONG width;
    LONG height;
    std::vector<Region> regions;
    std::vector<LONG> labels;

    Blocks(LONG bands, LONG w, LONG h, rstPixelType type, const std::function<double(LONG, LONG, LONG)>& value)
        : frame(MakeBlock(bands, w, h, type)), width(w), height(h)
    {
        for (LONG b = 0; b < bands; ++b) {
            std::vector<double> values;
            for (LONG y = 0; y < h; ++y)
                for (LONG x = 0; x < w; ++x)
                    values.push_back(value(b, x, y));
            Fill(frame.Get(), b, values);
        }
        ResetLabels();
    }

    void ResetLabels() { labels.assign(static_cast<size_t>(width) * height, c_unlabelled); }

    HRESULT Grow(const SeedPoint& seed, LONG label)
    {
        Region region;
        const HRESULT hr = region_grow::GrowRegion(seed, seed.column, seed.row, frame.As<IPixelBlock>().Get(), &region);
        for (const auto& run : region.runs)
            for (LONG x = run.first; x <= run.last; ++x)
                labels[run.row * width + x] = label;
        regions.push_back(std::move(region));
        return hr;
    }

    // Paints the regions grown so far, in their order.
    HRESULT Paint()
    {
        std::vector<const Region*> painted;
        for (const Region& region : regions)
            painted.push_back(&region);
        return region_grow::UpdatePixels(painted, 0, 0, frame.As<IPixelBlock>().Get());
    }

    const std::vector<LONG>& Labels() const { return labels; }
};

// A repeatable field of bytes with smooth hills, so that regions have shape.
double Field(LONG band, LONG x, LONG y)
{
    return std::fmod(60 + 40 * std::sin(x * 0.3 + band) + 30 * std::cos(y * 0.25) + ((x * 31 + y * 17) % 7), 256.0);
}

// The region as the text defines it, found by sweeping until nothing changes.
std::vector<LONG> PlainRegion(Blocks& blocks, LONG bands, const SeedPoint& seed)
{
    const LONG w = blocks.width, h = blocks.height;
    const LONG r = static_cast<LONG>(std::trunc(seed.growthRadius + 0.5));
    const LONG left = std::max<LONG>(seed.column - r, 0), right = std::min<LONG>(seed.column + r, w - 1);
    const LONG top = std::max<LONG>(seed.row - r, 0), bottom = std::min<LONG>(seed.row + r, h - 1);
    const std::vector<int> valid = Validity(blocks.frame.Get(), 0, static_cast<size_t>(w) * h);
    std::vector<std::vector<double>> values;
    for (LONG b = 0; b < bands; ++b)
        values.push_back(Read(blocks.frame.Get(), b, static_cast<size_t>(w) * h));
    const LONG s = seed.row * w + seed.column;
    const auto candidate = [&](LONG x, LONG y) {
        if (x <= left || x >= right || y <= top || y >= bottom || !valid[y * w + x])
            return false;
        double d = 0;
        for (LONG b = 0; b < bands; ++b)
            d += std::pow(values[b][y * w + x] - values[b][s], 2);
        return d < seed.similarityThreshold * seed.similarityThreshold;
    };
    std::vector<LONG> region(static_cast<size_t>(w) * h, c_unlabelled);
    region[s] = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                for (LONG dy = -1; dy <= 1 && region[y * w + x] == c_unlabelled; ++dy)
                    for (LONG dx = -1; dx <= 1; ++dx)
                        if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                            region[(y + dy) * w + x + dx] == 0 && candidate(x, y)) {
                            region[y * w + x] = 0;
                            changed = true;
                            break;
                        }
    }
    return region;
}

}  // namespace

// floodFill compares with the seed per channel and with <=, the kernel with < over the Euclidean
// distance: on one band of integers they agree for a tolerance one below an integer threshold. A
// mask fences the ring and the NoData pixels.
TEST(RegionGrowKernelsTest, OneBandRegionsEqualOpenCVsFloodFill)
{
    const LONG w = 47, h = 39;
    Blocks blocks(1, w, h, PT_UCHAR, Field);
    std::vector<int> valid(static_cast<size_t>(w) * h, 1);
    for (LONG n = 0; n < w * h; n += 13)
        valid[n] = 0;
    SetValidity(blocks.frame.Get(), 0, valid);
    cv::Mat image(h, w, CV_8UC1);
    const std::vector<double> values = Read(blocks.frame.Get(), 0, static_cast<size_t>(w) * h);
    for (LONG n = 0; n < w * h; ++n)
        image.data[n] = static_cast<unsigned char>(values[n]);

    for (const SeedPoint& seed : {SeedPoint{20, 20, 6.0, 9.0}, SeedPoint{3, 2, 11.0, 15.0}, SeedPoint{44, 35, 30.0, 6.0},
                                  SeedPoint{10, 30, 2.0, 40.0}}) {
        if (!valid[seed.row * w + seed.column])
            continue;
        ASSERT_EQ(blocks.Grow(seed, 0), S_OK);
        const std::vector<LONG> ours = blocks.Labels();
        blocks.ResetLabels();

        cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
        // The ring is the border of the square of radius r, clipped to the block.
        const LONG r = static_cast<LONG>(std::trunc(seed.growthRadius + 0.5));
        const LONG left = std::max<LONG>(seed.column - r, 0), right = std::min<LONG>(seed.column + r, w - 1);
        const LONG top = std::max<LONG>(seed.row - r, 0), bottom = std::min<LONG>(seed.row + r, h - 1);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                if (!valid[y * w + x] || x <= left || x >= right || y <= top || y >= bottom)
                    mask.at<unsigned char>(y + 1, x + 1) = 1;
        const double tolerance = seed.similarityThreshold - 1;
        cv::floodFill(image, mask, cv::Point(seed.column, seed.row), 0, nullptr, tolerance, tolerance,
                      8 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (2 << 8));
        LONG size = 0;
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                const bool filled = mask.at<unsigned char>(y + 1, x + 1) == 2;
                size += filled;
                EXPECT_EQ(ours[y * w + x] == 0, filled) << seed.column << "," << seed.row << " at " << x << "," << y;
            }
        EXPECT_GT(size, 1);
    }
}

TEST(RegionGrowKernelsTest, SeveralBandsGrowByEuclideanDistance)
{
    const LONG w = 33, h = 28;
    for (rstPixelType type : {PT_UCHAR, PT_SHORT, PT_FLOAT, PT_DOUBLE}) {
        Blocks blocks(3, w, h, type, Field);
        for (const SeedPoint& seed : {SeedPoint{16, 14, 9.0, 20.0}, SeedPoint{2, 25, 12.0, 35.0}}) {
            blocks.ResetLabels();
            ASSERT_EQ(blocks.Grow(seed, 0), S_OK);
            EXPECT_EQ(blocks.Labels(), PlainRegion(blocks, 3, seed)) << type;
        }
    }
}

TEST(RegionGrowKernelsTest, RadiusThresholdAndNoDataRules)
{
    struct Case {
        const char* what;
        double radius;
        double threshold;
        LONG expectedSize;
    };
    // A flat 11 x 11 block: the region is the square inside the ring.
    for (const Case& c : {Case{"radius 2: 3 x 3", 2.0, 1.0, 9}, Case{"radius 1.49: the seed", 1.49, 1.0, 1},
                          Case{"radius 1.5 rounds to 2", 1.5, 1.0, 9}, Case{"radius 2.5 rounds to 3", 2.5, 1.0, 25},
                          Case{"threshold 0: the seed", 4.0, 0.0, 1}, Case{"radius 0: the seed", 0.0, 1.0, 1},
                          Case{"NaN radius: the seed", std::nan(""), 1.0, 1},
                          Case{"huge radius: inside the block's edge", 1e300, 1.0, 81},
                          Case{"negative threshold as its size", 2.0, -1.0, 9}}) {
        Blocks blocks(1, 11, 11, PT_UCHAR, [](LONG, LONG, LONG) { return 5.0; });
        ASSERT_EQ(blocks.Grow(SeedPoint{5, 5, c.radius, c.threshold}, 3), S_OK) << c.what;
        const std::vector<LONG> labels = blocks.Labels();
        EXPECT_EQ(std::count(labels.begin(), labels.end(), 3), c.expectedSize) << c.what;
    }

    // Differences 1, 1, 1 in three bands: distance sqrt(3) joins under 1.8, not under 1.7.
    for (const auto& [threshold, size] : {std::pair{1.8, 9L}, std::pair{1.7, 1L}}) {
        Blocks blocks(3, 5, 5, PT_UCHAR, [](LONG, LONG x, LONG y) { return x == 2 && y == 2 ? 10.0 : 11.0; });
        ASSERT_EQ(blocks.Grow(SeedPoint{2, 2, 2.0, threshold}, 0), S_OK);
        const std::vector<LONG> labels = blocks.Labels();
        EXPECT_EQ(std::count(labels.begin(), labels.end(), 0), size) << threshold;
    }

    // A similar pixel two columns right joins only through a valid pixel beside the NoData one.
    Blocks fenced(1, 7, 5, PT_UCHAR, [](LONG, LONG, LONG) { return 5.0; });
    std::vector<int> valid(35, 0);
    for (LONG n : {2 * 7 + 1, 2 * 7 + 3, 1 * 7 + 2})
        valid[n] = 1;
    SetValidity(fenced.frame.Get(), 0, valid);
    ASSERT_EQ(fenced.Grow(SeedPoint{1, 2, 5.0, 1.0}, 0), S_OK);
    std::vector<LONG> labels = fenced.Labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 0), 3);
    EXPECT_EQ(fenced.Grow(SeedPoint{0, 0, 5.0, 1.0}, 1), S_FALSE);
    EXPECT_EQ(fenced.Grow(SeedPoint{7, 0, 5.0, 1.0}, 1), E_FAIL);
    EXPECT_EQ(region_grow::GrowRegion(SeedPoint{}, 0, 0, nullptr, &fenced.regions.back()), E_POINTER);
    Blocks wide(33, 3, 3, PT_UCHAR, [](LONG, LONG, LONG) { return 1.0; });
    EXPECT_EQ(wide.Grow(SeedPoint{1, 1, 2.0, 1.0}, 0), E_NOTIMPL);
    // The seed's place is checked first: outside the block it is E_FAIL whatever the bands.
    EXPECT_EQ(wide.Grow(SeedPoint{3, 1, 2.0, 1.0}, 0), E_FAIL);
}

// A block that tells its shape but offers no pixel planes: a seed outside it and more than 32
// bands are refused first, as for any block; otherwise both kernels answer E_POINTER and say
// which interface was missing.
TEST(RegionGrowKernelsTest, ABlockWithoutPlanesFailsWithADebugLine)
{
    const std::wstring line = L"QueryInterface on " + GuidToText(IID_IPixelBlock3) + L" failed: 80004003\n";
    const struct {
        const char* what;
        LONG bands;
        LONG seedColumn;
        HRESULT grown;
        HRESULT painted;
    } cases[] = {
        {"seed inside", 1, 1, E_POINTER, E_POINTER},
        {"seed outside", 1, 3, E_FAIL, E_POINTER},
        {"33 bands", 33, 1, E_NOTIMPL, E_NOTIMPL},
        {"33 bands, seed outside", 33, 3, E_FAIL, E_NOTIMPL},
    };
    for (const auto& c : cases) {
        auto block = MakeBlockWithoutPlanes(c.bands, 3, 3, PT_UCHAR);
        Region region{{{0, 0, 0}}, {1.0}};
        HRESULT grown = S_OK, painted = S_OK;
        const auto lines = CaptureDebugLines([&] {
            grown = region_grow::GrowRegion(SeedPoint{}, c.seedColumn, 1, block.Get(), &region);
            EXPECT_TRUE(region.runs.empty()) << c.what;
            painted = region_grow::UpdatePixels({&region}, 0, 0, block.Get());
        });
        EXPECT_EQ(c.grown, grown) << c.what;
        EXPECT_EQ(c.painted, painted) << c.what;
        std::vector<std::wstring> expected;
        for (HRESULT hr : {grown, painted})
            if (hr == E_POINTER)
                expected.push_back(line);
        EXPECT_EQ(expected, lines) << c.what;
    }
}

TEST(RegionGrowKernelsTest, OverlapsTakeTheLaterSeedAndRegionsArePainted)
{
    Blocks blocks(1, 9, 5, PT_UCHAR, [](LONG, LONG x, LONG) { return 50.0 + x; });
    const std::vector<SeedPoint> seeds{{2, 2, 4.0, 10.0, 10.0}, {5, 2, 4.0, 10.0, 20.0}, {8, 0, 1.0, 1.0, -1.0}};
    for (LONG i = 0; i < 3; ++i)
        ASSERT_EQ(blocks.Grow(seeds[i], i), S_OK);
    ASSERT_EQ(blocks.Paint(), S_OK);
    const std::vector<double> painted = Read(blocks.frame.Get(), 0, 45);
    // Row 2: the first region reaches columns 1..5 (column 0 is its clipped ring), the second
    // 2..7; the overlap is 20.
    EXPECT_EQ(std::vector<double>(painted.begin() + 18, painted.begin() + 27),
              (std::vector<double>{50, 10, 20, 20, 20, 20, 20, 20, 58}));
    EXPECT_EQ(painted[8], 58.0);  // the seed's own value

    struct Case {
        rstPixelType type;
        double fill;
        double stored;
    };
    for (const Case& c : {Case{PT_SHORT, 2.7, 2}, Case{PT_SHORT, -2.7, -2}, Case{PT_SHORT, -1.5, -1},
                          Case{PT_FLOAT, 0.1, static_cast<double>(0.1f)}, Case{PT_UCHAR, 0.0, 0}}) {
        Blocks one(2, 3, 3, c.type, [](LONG, LONG, LONG) { return 7.0; });
        const std::vector<SeedPoint> seed{{1, 1, 2.0, 1.0, c.fill}};
        ASSERT_EQ(one.Grow(seed[0], 0), S_OK);
        ASSERT_EQ(one.Paint(), S_OK);
        for (LONG b = 0; b < 2; ++b)
            EXPECT_EQ(Read(one.frame.Get(), b, 9)[4], c.stored) << c.type << " " << c.fill;
        EXPECT_EQ(Validity(one.frame.Get(), 0, 9), std::vector<int>(9, 1));
    }
    Blocks nan(1, 3, 3, PT_DOUBLE, [](LONG, LONG, LONG) { return 7.0; });
    const std::vector<SeedPoint> nanSeed{{1, 1, 2.0, 1.0, std::numeric_limits<double>::quiet_NaN()}};
    ASSERT_EQ(nan.Grow(nanSeed[0], 0), S_OK);
    ASSERT_EQ(nan.Paint(), S_OK);
    EXPECT_TRUE(std::isnan(Read(nan.frame.Get(), 0, 9)[4]));
    Region colourless = nan.regions[0];
    colourless.colour.clear();
    EXPECT_EQ(region_grow::UpdatePixels({&colourless}, 0, 0, nan.frame.As<IPixelBlock>().Get()), E_INVALIDARG);
}

// The cache lets the least recently used regions go once past its budget, never one that the
// current block has used.
TEST(RegionGrowKernelsTest, TheRegionCacheKeepsWhatTheCurrentBlockUses)
{
    const auto region = [](LONG rows) {
        Region made;
        made.runs.assign(rows, {0, 0, 3});
        made.colour = {1.0};
        return made;
    };
    const size_t one = region(100).Bytes();
    region_grow::RegionCache cache(2 * one + one / 2);
    cache.NextBlock();
    cache.Keep(0, region(100));
    cache.NextBlock();
    cache.Keep(1, region(100));
    cache.NextBlock();
    ASSERT_TRUE(cache.Find(0));
    cache.Keep(2, region(100));  // past the budget: region 1 was used longest ago
    EXPECT_TRUE(cache.Find(0));
    EXPECT_FALSE(cache.Find(1));
    EXPECT_EQ(cache.Find(2)->runs.size(), 100u);

    // One block's regions stay together even past the budget; the next block lets them go.
    cache.NextBlock();
    for (size_t seed = 3; seed < 7; ++seed)
        cache.Keep(seed, region(100));
    for (size_t seed = 3; seed < 7; ++seed)
        EXPECT_TRUE(cache.Find(seed)) << seed;
    EXPECT_FALSE(cache.Find(0));
    cache.NextBlock();
    cache.Keep(7, region(1));
    EXPECT_LE(cache.Bytes(), 2 * one + one / 2);
    cache.Clear();
    EXPECT_FALSE(cache.Find(7));
    EXPECT_EQ(cache.Bytes(), 0u);
}
